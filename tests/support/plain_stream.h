#pragma once
// A stream over bytes that is not a memory stream, so readers and decompressors take their
// general path (reading through their own buffers) instead of the memory stream's shortcut. It
// keeps the largest single read asked of it, so a test sees whether a reader takes its input in
// pieces or whole; with APiece it gives at most that many bytes a read, so input arrives split.

#include <algorithm>

#include "rtl/streams.h"

namespace vtest {

class TPlainStream : public rtl::TStream {
  RTL_CLASS(TPlainStream, rtl::TStream)
public:
  explicit TPlainStream(rtl::TBytes AData, int64_t APiece = 0) : FInner(std::move(AData)), FPiece(APiece) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    FLargestRead = std::max(FLargestRead, ACount);
    return FInner.Read(ABuffer, FPiece > 0 ? std::min(ACount, FPiece) : ACount);
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return FInner.Write(ABuffer, ACount); }
  int64_t Seek(int64_t AOffset, rtl::TSeekOrigin AOrigin) override { return FInner.Seek(AOffset, AOrigin); }
  int64_t LargestRead() const { return FLargestRead; }

private:
  rtl::TBytesStream FInner;
  int64_t FPiece;
  int64_t FLargestRead = 0;
};

} // namespace vtest
