/*
 * Binary writer and reader over a TStream, each of which may own and free that stream. The reader
 * checks once, at construction, whether the stream is a memory stream; if so, it copies straight
 * out of the stream's buffer and moves the position itself, and otherwise it leaves the read to
 * ReadBuffer. ReadBytes checks each request against Remaining. When the stream reports a negative
 * size, it reads in 64 KiB chunks instead, so the buffer grows only as data arrives.
 */
#include "rtl/binary_io.h"

#include <algorithm>

namespace rtl {

RTL_DEFINE_CLASS(TBinaryWriter, "Rtl.BinaryIO")
RTL_DEFINE_CLASS(TBinaryReader, "Rtl.BinaryIO")

namespace {

// Both constructors pass the stream through here in their initializer, so no reader or writer ever
// holds a null stream.
TStream* RequiredIOStream(TStream* AStream) {
  if (!AStream)
    throw EArgumentNilException("A binary reader or writer needs a stream");
  return AStream;
}

} // namespace

// TBinaryWriter

TBinaryWriter::TBinaryWriter(TStream* AStream, bool AOwnsStream)
    : FStream(RequiredIOStream(AStream)), FOwnsStream(AOwnsStream) {}

TBinaryWriter::~TBinaryWriter() {
  if (FOwnsStream)
    FStream->Free();
}

void TBinaryWriter::WriteBytes(std::span<const uint8_t> ABytes) {
  FStream->WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

// TBinaryReader

TBinaryReader::TBinaryReader(TStream* AStream, bool AOwnsStream)
    : FStream(RequiredIOStream(AStream)), FMemory(dynamic_cast<TCustomMemoryStream*>(AStream)),
      FOwnsStream(AOwnsStream) {}

TBinaryReader::~TBinaryReader() {
  if (FOwnsStream)
    FStream->Free();
}

// Returns -1 when the stream reports a negative (unknown) size. A position past the end gives 0,
// not a negative count: size 10 at position 12 leaves 0.
int64_t TBinaryReader::Remaining() const {
  const int64_t size = FStream->GetSize();
  const int64_t position = FStream->GetPosition();
  return size < 0 ? -1 : std::max<int64_t>(0, size - position);
}

void TBinaryReader::ReadRaw(void* ABuffer, int64_t ACount) {
  // A zero-byte read returns before PeekMemory, so it succeeds even on an exhausted memory stream,
  // whose span is empty.
  if (ACount == 0)
    return;
  if (!FMemory) {
    FStream->ReadBuffer(ABuffer, ACount);
    return;
  }
  // The memory is fetched on every read because a growing stream moves it.
  const std::span<const uint8_t> bytes = PeekMemory();
  // A short memory stream raises before copying anything and leaves the position unmoved: asking
  // for 8 bytes with 4 left reads nothing.
  if (static_cast<int64_t>(bytes.size()) < ACount)
    throw EReadError(messages::ReadError);
  std::memcpy(ABuffer, bytes.data(), static_cast<size_t>(ACount));
  FMemory->Seek(ACount, TSeekOrigin::soCurrent);
}

TBytes TBinaryReader::ReadBytes(int64_t ACount) {
  const int64_t remaining = Remaining();
  // A known size is checked before allocating, so a corrupt length larger than the stream never
  // reserves that much memory.
  if (ACount < 0 || (remaining >= 0 && ACount > remaining))
    throw EReadError(messages::ReadError);
  TBytes bytes;
  if (remaining >= 0) {
    bytes.resize(static_cast<size_t>(ACount));
    ReadRaw(bytes.data(), ACount);
    return bytes;
  }
  // A stream of unknown size: grow with what actually arrives.
  constexpr int64_t Chunk = 64 * 1024;
  while (static_cast<int64_t>(bytes.size()) < ACount) {
    // A request of 150000 bytes reads 65536, 65536, then 18928, so at most one chunk is allocated
    // ahead of the data received.
    const int64_t count = std::min(Chunk, ACount - static_cast<int64_t>(bytes.size()));
    const size_t offset = bytes.size();
    bytes.resize(offset + static_cast<size_t>(count));
    FStream->ReadBuffer(bytes.data() + offset, count);
  }
  return bytes;
}

// The span points into the stream's own buffer and is empty for a stream that is not a memory
// stream or whose position is at or past the end.
std::span<const uint8_t> TBinaryReader::PeekMemory() const {
  if (!FMemory)
    return {};
  const int64_t position = FMemory->GetPosition();
  const int64_t size = FMemory->GetSize();
  if (position < 0 || position >= size)
    return {};
  return {FMemory->Memory() + position, static_cast<size_t>(size - position)};
}

} // namespace rtl
