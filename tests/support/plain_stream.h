#pragma once
// A stream over bytes that is not a memory stream, so readers and decompressors take their
// general path (reading through their own buffers) instead of the memory stream's shortcut.

#include "rtl/streams.h"

namespace vtest {

class TPlainStream : public rtl::TStream {
  RTL_CLASS(TPlainStream, rtl::TStream)
public:
  explicit TPlainStream(rtl::TBytes AData) : FInner(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override { return FInner.Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return FInner.Write(ABuffer, ACount); }
  int64_t Seek(int64_t AOffset, rtl::TSeekOrigin AOrigin) override { return FInner.Seek(AOffset, AOrigin); }

private:
  rtl::TBytesStream FInner;
};

} // namespace vtest
