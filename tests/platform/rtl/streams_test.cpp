/*
 * Exercises the rtl stream classes (bytes, memory, string and file streams) through their shared
 * read, write, seek and size calls, checking the positions, sizes, bytes and exception classes and
 * messages each operation produces. TTrickleStream stands in for a source of unknown size that
 * yields at most three bytes per Read and refuses to seek, so copying code can be checked against
 * it. The StreamFiles fixture owns a scratch folder, and its File helper builds the paths that the
 * file tests create, reopen, make read-only and expect in error messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "rtl/ioutils.h"
#include "rtl/streams.h"
#include "support/device_node.h"
#include "support/scratch_folder.h"

namespace {

using rtl::TSeekOrigin;

// A source that cannot tell its size and hands out its data a few bytes at a time, as a
// decompressor or a pipe does.
class TTrickleStream : public rtl::TStream {
  RTL_CLASS(TTrickleStream, rtl::TStream)
public:
  explicit TTrickleStream(std::string AData) : FData(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    // Takes the smallest of the request, three and what is left; for 200000 bytes a copy needs
    // 66667 calls, and once FPosition reaches the end the count is 0, which is the only end signal
    // this stream gives.
    const int64_t count = std::min<int64_t>({ACount, 3, static_cast<int64_t>(FData.size()) - FPosition});
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(count));
    FPosition += count;
    return count;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Because Seek raises and GetSize answers -1, the copies below pass only if the stream code
  // reads until Read returns 0 instead of seeking or trusting a size.
  int64_t Seek(int64_t, TSeekOrigin) override { throw rtl::EStreamError("not seekable"); }
  int64_t GetSize() override { return -1; }

private:
  std::string FData;
  int64_t FPosition = 0;
};
RTL_DEFINE_CLASS(TTrickleStream, "Test.Streams")

class StreamFiles : public ::testing::Test {
protected:
  std::string File(const std::string& AName) const { return FScratch.File(AName); }

  vtest::TScratchFolder FScratch{"streams"};
};

TEST(Streams, ShortTransfersRaise) {
  rtl::TBytesStream stream({1, 2});
  uint8_t buffer[4];
  try {
    stream.ReadBuffer(buffer, 3);
    FAIL() << "a short read passed";
  } catch (const rtl::EReadError& error) {
    EXPECT_EQ(error.Message(), "Stream read error");
  }
  // From position 1 only one byte remains, so a two-byte read cannot be satisfied and must raise.
  stream.SetPosition(1);
  EXPECT_THROW(stream.ReadData<uint16_t>(), rtl::EReadError);
  // The failed read left the position at 2, the end, so a plain Read returns 0 instead of raising.
  EXPECT_EQ(stream.Read(buffer, 4), 0) << "the failed read still consumed the last byte";

  // SetPosition accepts -1 here; the fault only surfaces when the write is attempted.
  stream.SetPosition(-1);
  try {
    stream.WriteBuffer(buffer, 1);
    FAIL() << "a write before the start passed";
  } catch (const rtl::EWriteError& error) {
    EXPECT_EQ(error.Message(), "Stream write error");
  }
  EXPECT_THROW(stream.SetSize(-1), rtl::EArgumentOutOfRangeException);
}

TEST(Streams, MemoryStreamGrowsSeeksAndFillsGapsWithZeros) {
  rtl::TMemoryStream stream;
  std::string block(1000, 'x');
  for (int i = 0; i < 100; ++i)
    stream.WriteBuffer(block.data(), 1000);
  EXPECT_EQ(stream.GetSize(), 100000);
  EXPECT_EQ(stream.GetPosition(), 100000);
  EXPECT_GE(stream.GetCapacity(), 100000);

  // Size 100000 minus 4 gives 99996; soCurrent then adds 2 for 99998, and soBeginning may land
  // past the end.
  EXPECT_EQ(stream.Seek(-4, TSeekOrigin::soEnd), 99996);
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::soCurrent), 99998);
  EXPECT_EQ(stream.Seek(100010, TSeekOrigin::soBeginning), 100010);
  // Writing one byte at 100010 extends the size to 100011, and the ten bytes 100000 to 100009 that
  // were never written must read as zero.
  stream.WriteData<uint8_t>(7);
  EXPECT_EQ(stream.GetSize(), 100011);
  for (int i = 100000; i < 100010; ++i)
    EXPECT_EQ(stream.Memory()[i], 0) << "gap byte " << i;
  EXPECT_EQ(stream.Memory()[100010], 7);

  stream.SetSize(10);
  EXPECT_EQ(stream.GetPosition(), 10) << "shrinking moves a position past the end to the end";
  // Raising the capacity must leave both the size and the retained bytes unchanged.
  stream.SetCapacity(1 << 20);
  EXPECT_EQ(stream.GetSize(), 10);
  EXPECT_EQ(stream.Memory()[9], 'x');
  stream.Clear();
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.GetPosition(), 0);
  // Adding 1 to INT64_MAX would overflow, so the seek raises instead of wrapping to a negative
  // position.
  stream.Seek(INT64_MAX, TSeekOrigin::soBeginning);
  EXPECT_THROW(stream.Seek(1, TSeekOrigin::soCurrent), rtl::EArgumentOutOfRangeException);
}

TEST(Streams, TypedDataIsLittleEndian) {
  rtl::TBytesStream stream;
  // Written low byte first: 04 03 02 01; the int16_t -2 becomes FE FF, and the float 1.5,
  // 0x3FC00000, becomes 00 00 C0 3F.
  stream.WriteData<uint32_t>(0x01020304);
  stream.WriteData<int16_t>(-2);
  stream.WriteData(1.5f);
  EXPECT_EQ(stream.Bytes(), (rtl::TBytes{4, 3, 2, 1, 0xFE, 0xFF, 0, 0, 0xC0, 0x3F}));
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadData<uint32_t>(), 0x01020304u);
  EXPECT_EQ(stream.ReadData<int16_t>(), -2);
  EXPECT_EQ(stream.ReadData<float>(), 1.5f);
}

TEST(Streams, CopyFrom) {
  rtl::TStringStream source("0123456789");
  struct Case {
    int64_t StartPosition, Count;
    std::string Copied;
  } cases[] = {
      {7, 0, "0123456789"}, // 0: the whole source, from its start
      {2, 5, "23456"},      // n: from the source's position
  };
  for (const Case& c : cases) {
    rtl::TStringStream target;
    // A count of 0 ignores the starting position 7 and copies from offset 0, while a count of 5
    // starts at position 2.
    source.SetPosition(c.StartPosition);
    EXPECT_EQ(target.CopyFrom(source, c.Count), static_cast<int64_t>(c.Copied.size()));
    EXPECT_EQ(target.DataString(), c.Copied);
  }
  rtl::TStringStream target;
  // Only two bytes remain after position 8, so asking for five raises instead of copying a short
  // tail.
  source.SetPosition(8);
  EXPECT_THROW(target.CopyFrom(source, 5), rtl::EReadError);

  const std::string text(200000, 'q');
  TTrickleStream unknownSize(text);
  rtl::TStringStream whole;
  EXPECT_EQ(whole.CopyFrom(unknownSize, 0), 200000);
  EXPECT_TRUE(whole.DataString() == text);

  rtl::TMemoryStream loaded;
  TTrickleStream again("abc");
  loaded.LoadFromStream(again);
  EXPECT_EQ(loaded.GetSize(), 3);
  // LoadFromStream rewinds the loaded stream to 0 after filling it.
  EXPECT_EQ(loaded.GetPosition(), 0);
}

TEST(Streams, StringAndBytesStreams) {
  rtl::TStringStream stream("h\xC3\xA9llo");
  // ReadString counts bytes, not characters: three bytes take the h and the two-byte sequence
  // after it.
  EXPECT_EQ(stream.ReadString(3), "h\xC3\xA9");
  // Writing at position 3 overwrites the last three bytes, so the size stays 6.
  stream.WriteString("LO!");
  EXPECT_EQ(stream.DataString(), "h\xC3\xA9LO!");
  EXPECT_EQ(stream.ReadString(10), "");
  EXPECT_EQ(stream.Bytes().size(), 6u) << "Bytes() is the content, not the capacity";
}

TEST_F(StreamFiles, OpenModes) {
  const std::string name = File("data.bin");
  {
    rtl::TFileStream created(name, rtl::fmCreate | rtl::fmShareExclusive);
    created.WriteBuffer("abcdef", 6);
    created.SetPosition(0);
    char head[2];
    created.ReadBuffer(head, 2);
    EXPECT_EQ(std::string(head, 2), "ab") << "fmCreate opens for reading too";
  }
  {
    rtl::TFileStream readWrite(name, rtl::fmOpenReadWrite);
    readWrite.Seek(2, TSeekOrigin::soBeginning);
    readWrite.WriteBuffer("CD", 2);
  }
  {
    // fmOpenWrite grants no read access, so the read below must raise.
    rtl::TFileStream writeOnly(name, rtl::fmOpenWrite | rtl::fmShareDenyNone);
    writeOnly.Seek(0, TSeekOrigin::soEnd);
    writeOnly.WriteBuffer("g", 1);
    char c;
    writeOnly.SetPosition(0);
    EXPECT_THROW(writeOnly.ReadBuffer(&c, 1), rtl::EReadError);
  }
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  rtl::TFileStream reader(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  // Seven bytes: the six written at creation, with "CD" replacing offsets 2 and 3, plus the
  // appended "g".
  EXPECT_EQ(reader.GetSize(), 7);
  std::string content(7, '\0');
  reader.ReadBuffer(content.data(), 7);
  EXPECT_EQ(content, "abCDefg");
  EXPECT_THROW(reader.ReadBuffer(content.data(), 1), rtl::EReadError);
  EXPECT_THROW(reader.WriteBuffer("x", 1), rtl::EWriteError);
  // Root ignores the 0444 mode, so the read-write open is only expected to fail for other users.
  if (::geteuid() != 0) {
    EXPECT_THROW(rtl::TFileStream(name, rtl::fmOpenReadWrite), rtl::EFOpenError);
  }
}

TEST_F(StreamFiles, OpenFailuresNameTheFileAndTheReason) {
  struct Case {
    std::string FileName;
    rtl::TFileMode Mode;
    std::string Message;
  } cases[] = {
      {File("missing.bin"), rtl::fmOpenRead,
       "Cannot open file \"" + File("missing.bin") + "\". No such file or directory"},
      {File("no/such/dir.bin"), rtl::fmCreate,
       "Cannot create file \"" + File("no/such/dir.bin") + "\". No such file or directory"},
      {FScratch.Path(), rtl::fmOpenRead, "Cannot open file \"" + FScratch.Path() + "\". Is a directory"},
      {File("./sub/../missing.bin"), rtl::fmOpenReadWrite,
       "Cannot open file \"" + File("missing.bin") + "\". No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      rtl::TFileStream stream(c.FileName, c.Mode);
      ADD_FAILURE() << c.FileName << " opened";
    } catch (const rtl::EStreamError& error) {
      EXPECT_EQ(error.Message(), c.Message);
      // Only fmCreate failures are EFCreateError; every other mode reports EFOpenError.
      EXPECT_STREQ(error.ClassName(), c.Mode == rtl::fmCreate ? "EFCreateError" : "EFOpenError");
    }
  }
}

// A full disk said only "Stream write error": a failing read or write names the file and the
// system's reason, as a failing open does.
TEST_F(StreamFiles, ReadAndWriteFailuresNameTheFileAndTheReason) {
  const std::string name = File("data.bin");
  // The temporary stream is destroyed at the end of the statement, closing the file before the
  // rows reopen it.
  rtl::TFileStream(name, rtl::fmCreate).WriteBuffer("abc", 3);
  // A full disk is a node of the full device in the scratch folder, never the machine's own.
  const std::string full = File("full");
  // An empty result means the node was made; otherwise the string gives the reason, and only the
  // full-device row is skipped.
  const std::string noDevice = vtest::MakeDeviceNode(full, vtest::FullDevice);
  struct Case {
    std::string FileName;
    rtl::TFileMode Mode;
    bool Write;
    std::string Message;
  } cases[] = {
      {full, rtl::fmOpenWrite, true, "Cannot write to file \"" + full + "\". No space left on device"},
      {name, rtl::fmOpenRead, true, "Cannot write to file \"" + name + "\". Bad file descriptor"},
      {name, rtl::fmOpenWrite, false, "Cannot read from file \"" + name + "\". Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    if (c.FileName == full && !noDevice.empty()) {
      std::cout << "[  SKIPPED ] the full device row: " << noDevice << "\n";
      continue;
    }
    rtl::TFileStream stream(c.FileName, c.Mode);
    char buffer[3] = {'x', 'y', 'z'};
    try {
      if (c.Write)
        stream.WriteBuffer(buffer, 3);
      else
        stream.ReadBuffer(buffer, 3);
      ADD_FAILURE() << "the transfer passed";
    } catch (const rtl::EFilerError& error) {
      EXPECT_EQ(error.Message(), c.Message);
      EXPECT_STREQ(error.ClassName(), c.Write ? "EWriteError" : "EReadError");
    }
  }
}

TEST_F(StreamFiles, MemoryStreamFileRoundTripAndResize) {
  rtl::TMemoryStream stream;
  stream.WriteData<uint64_t>(0x1122334455667788);
  stream.SaveToFile(File("m.bin"));
  rtl::TMemoryStream loaded;
  loaded.LoadFromFile(File("m.bin"));
  EXPECT_EQ(loaded.ReadData<uint64_t>(), 0x1122334455667788u);

  rtl::TFileStream file(File("m.bin"), rtl::fmOpenReadWrite);
  file.Seek(0, TSeekOrigin::soEnd);
  // The position was 8, past the new size, so shrinking to 3 moves it back to 3.
  file.SetSize(3);
  EXPECT_EQ(file.GetSize(), 3);
  EXPECT_EQ(file.GetPosition(), 3);
  // Unlike the bytes stream above, a file stream rejects a negative position as soon as it is set.
  EXPECT_THROW(file.SetPosition(-1), rtl::EStreamError);
}

} // namespace
