// The I/O handles and the buffered stream under file handles.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "formats/Vantrel.Imaging.IO.h"
#include "rtl/ioutils.h"
#include "support/scratch_folder.h"

namespace {

using namespace vantrel;

// Byte i is (i * 7 + seed) mod 251. Since 7 and 251 share no factor, the sequence repeats only
// every 251 bytes, so data moved by a whole block of a power-of-two size no longer matches.
TBytes Pattern(size_t ASize, int ASeed) {
  TBytes bytes(ASize);
  for (size_t i = 0; i < ASize; ++i)
    bytes[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(ASeed)) % 251);
  return bytes;
}

// A stream whose writes move at most FLimit bytes each.
class TShortWriteStream : public TBytesStream {
public:
  // Each write passes on at most FLimit bytes and reports only what was stored, so a caller that
  // ignores the count loses data.
  explicit TShortWriteStream(int64_t ALimit) : FLimit(ALimit) {}
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    return TBytesStream::Write(ABuffer, std::min(ACount, FLimit));
  }

private:
  int64_t FLimit;
};

// 40000 bytes span several buffer blocks. A read near the end returns only the 10 bytes left and
// then 0. Origin 3 raises with its message, and the rethrow lets EXPECT_THROW see the exception
// after its text is checked.
TEST(BufferedStream, ReadsAcrossBlocksAndStopsAtTheEnd) {
  const vtest::TScratchFolder scratch("image_io");
  const std::string path = scratch.File("read.bin");
  const TBytes content = Pattern(40000, 1);
  TFile::WriteAllBytes(path, content);
  TFileStream stream(path, fmOpenRead);
  TBufferedStream buffered(stream);
  EXPECT_EQ(buffered.Size(), 40000);
  TBytes part(20000);
  EXPECT_EQ(buffered.Seek(10000, SeekFromStart), 10000);
  ASSERT_EQ(buffered.Read(part.data(), 20000), 20000);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), content.begin() + 10000));
  EXPECT_EQ(buffered.Position(), 30000);
  buffered.Seek(-10, SeekFromEnd);
  EXPECT_EQ(buffered.Read(part.data(), 100), 10);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 10, content.begin() + 39990));
  EXPECT_EQ(buffered.Read(part.data(), 100), 0);
  EXPECT_THROW(
      {
        try {
          buffered.Seek(0, 3);
        } catch (const Exception& E) {
          EXPECT_EQ(E.Message(), "TBufferedStream.Seek: invalid origin");
          throw;
        }
      },
      Exception);
}

TEST(BufferedStream, WritesAcrossBlocksReadBackAndReachTheFile) {
  const vtest::TScratchFolder scratch("image_io");
  const std::string path = scratch.File("write.bin");
  TFile::WriteAllBytes(path, Pattern(40000, 2));
  const TBytes written = Pattern(20000, 3);
  {
    // A handle opened for reading reports the file's size.
    TFileIOHandle handle(path, false);
    EXPECT_EQ(handle.Size(), 40000);
  }
  TBytes expected = Pattern(40000, 2);
  {
    TFileStream stream(path, fmOpenReadWrite);
    TBufferedStream buffered(stream);
    buffered.Seek(15000, SeekFromStart); // 15000..35000 spans the blocks at 16384 and 32768
    ASSERT_EQ(buffered.Write(written.data(), 20000), 20000);
    // Writing at 45000 in a 40000-byte file leaves a gap of 5000 bytes that must read as zeros.
    buffered.Seek(45000, SeekFromStart); // past the end: the gap becomes zeros
    ASSERT_EQ(buffered.Write(written.data(), 5), 5);
    TBytes back(20000);
    buffered.Seek(15000, SeekFromStart);
    ASSERT_EQ(buffered.Read(back.data(), 20000), 20000);
    EXPECT_EQ(back, written);
    // The size is 45000 plus the 5 bytes written there.
    EXPECT_EQ(buffered.Size(), 45005);
  }
  // The expected bytes are the old content with 15000..35000 overwritten, zero-filled up to 45000,
  // followed by the 5 bytes.
  std::copy(written.begin(), written.end(), expected.begin() + 15000);
  expected.resize(45000, 0);
  expected.insert(expected.end(), written.begin(), written.begin() + 5);
  EXPECT_EQ(TFile::ReadAllBytes(path), expected);
}

// The 1000 buffered bytes meet a stream that takes 100 per write. Commit must report the short
// write-back rather than drop the rest.
TEST(BufferedStream, ShortWriteBackRaises) {
  TShortWriteStream stream(100);
  TBufferedStream buffered(stream);
  const TBytes bytes = Pattern(1000, 4);
  buffered.Write(bytes.data(), 1000);
  try {
    buffered.Commit();
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "TBufferedStream.WriteBuffer: write failed");
  }
}

// A written file replaces its target only when committed: a save abandoned half-way (closed or
// freed without a commit) leaves no file behind.
TEST(FileIOHandle, WritesReachTheFileOnCommit) {
  const vtest::TScratchFolder scratch("image_io");
  const std::string path = scratch.File("handle.bin");
  const TBytes bytes = Pattern(50000, 5);
  {
    TFileIOHandle abandoned(path, true);
    EXPECT_EQ(abandoned.Write(bytes.data(), 50000), 50000);
    // Close without Commit discards the written data, so no file appears.
    abandoned.Close();
  }
  EXPECT_FALSE(TFile::Exists(path));
  TFileIOHandle handle(path, true);
  EXPECT_EQ(handle.Write(bytes.data(), 50000), 50000);
  EXPECT_TRUE(handle.AtEnd());
  handle.Close();
  // Close alone publishes nothing; a later Commit still writes the file.
  EXPECT_FALSE(std::filesystem::exists(path));
  handle.Commit();
  EXPECT_EQ(TFile::ReadAllBytes(path), bytes);
  // Opening a missing file for reading raises EFOpenError from the constructor.
  EXPECT_THROW(TFileIOHandle(path + ".missing", false), EFOpenError);
}

// Seeks may leave the block, to 26 or to -4, but reads and writes there move nothing. Transfers
// are cut at the block's end: 4 of 32 bytes read from 12, and 2 of 8 bytes written from 14. After
// that write the position is 16, which an unknown origin leaves unchanged.
TEST(MemoryIOHandle, NeverMovesBytesOutsideTheBlock) {
  TBytes block = Pattern(16, 6);
  TMemoryIOHandle handle(block.data(), 16);
  uint8_t buffer[32] = {};
  EXPECT_EQ(handle.Seek(10, SeekFromEnd), 26);
  EXPECT_EQ(handle.Read(buffer, 4), 0);
  EXPECT_EQ(handle.Write(buffer, 4), 0);
  EXPECT_EQ(handle.Seek(-30, SeekFromCurrent), -4);
  EXPECT_EQ(handle.Read(buffer, 4), 0);
  handle.Seek(12, SeekFromStart);
  EXPECT_EQ(handle.Read(buffer, 32), 4);
  EXPECT_TRUE(handle.AtEnd());
  handle.Seek(14, SeekFromStart);
  EXPECT_EQ(handle.Write(buffer, 8), 2);
  EXPECT_EQ(handle.HighestWritten(), 16);
  EXPECT_EQ(handle.Seek(1, 7), 16); // other origins leave the position
}

// Position and size pass through to the wrapped stream, so reading 3 bytes from 5 also leaves the
// stream itself at 8.
TEST(StreamIOHandle, PassesThroughAndEndsAtTheSize) {
  TBytesStream stream(Pattern(8, 7));
  TStreamIOHandle handle(stream);
  uint8_t buffer[8];
  EXPECT_FALSE(handle.AtEnd());
  EXPECT_EQ(handle.Size(), 8);
  EXPECT_EQ(handle.Seek(5, SeekFromStart), 5);
  EXPECT_EQ(handle.Read(buffer, 8), 3);
  EXPECT_TRUE(handle.AtEnd());
  EXPECT_EQ(stream.GetPosition(), 8);
}

} // namespace
