#include "rtl/zlib_streams.h"

#include <algorithm>
#include <climits>
#include <vector>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "rtl/json_pool.h"
#include "rtl/sysutils.h"

namespace rtl {

RTL_DEFINE_CLASS(TZCompressionStream, "Rtl.ZLib")
RTL_DEFINE_CLASS(TZDecompressionStream, "Rtl.ZLib")

namespace {

// Large enough that the per-call overhead disappears against deflate's own work.
constexpr size_t BufferSize = 64 * 1024;
// The pieces ZDecompress gathers its output in: small first, so that small data costs little,
// then up to 1 MiB, so that joining them is one copy of large data.
constexpr int64_t FirstOutputPiece = 64 * 1024;
constexpr int64_t LargestOutputPiece = 1024 * 1024;
// TDeclaredOutput's reservation before the data has filled it, and the least and the most its pages
// made present grow by in one step.
constexpr int64_t FirstDeclaredReservation = 1024 * 1024;
constexpr int64_t FirstDeclaredStep = 64 * 1024;
constexpr int64_t DeclaredFillStep = 8 * 1024 * 1024;

std::string ZMessage(const z_stream& AStream, int ACode) {
  return AStream.msg ? AStream.msg : zError(ACode);
}

// Reads a caller's bytes in place, for the one-shot decompressor.
class TSpanStream : public TCustomMemoryStream {
  RTL_CLASS(TSpanStream, TCustomMemoryStream)
public:
  explicit TSpanStream(std::span<const uint8_t> AData) {
    SetPointer(const_cast<uint8_t*>(AData.data()), static_cast<int64_t>(AData.size()));
  }
  int64_t Write(const void*, int64_t) override { return 0; }
};
RTL_DEFINE_CLASS(TSpanStream, "Rtl.ZLib")

TStream* RequiredZlibStream(TStream* AStream) {
  if (!AStream)
    throw EArgumentNilException("A zlib stream needs a stream to work on");
  return AStream;
}

} // namespace

// TZCompressionStream

TZCompressionStream::TZCompressionStream(TStream* ADest, TZCompressionLevel ALevel, int AWindowBits,
                                         int AMemLevel, TZStrategy AStrategy)
    : TZCompressionStream(ADest, static_cast<int>(ALevel), AWindowBits, AMemLevel, AStrategy) {}

TZCompressionStream::TZCompressionStream(TStream* ADest, int ALevel, int AWindowBits, int AMemLevel,
                                         TZStrategy AStrategy)
    : FDest(RequiredZlibStream(ADest)), FZStream(std::make_unique<z_stream>()), FBuffer(BufferSize) {
  const int code =
      deflateInit2(FZStream.get(), ALevel, Z_DEFLATED, AWindowBits, AMemLevel, static_cast<int>(AStrategy));
  if (code != Z_OK) {
    const std::string message = ZMessage(*FZStream, code);
    FZStream.reset();
    throw EZCompressionError(message);
  }
  FZStream->next_out = FBuffer.data();
  FZStream->avail_out = static_cast<uInt>(FBuffer.size());
}

TZCompressionStream::~TZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; callers who need the error call Finish() themselves.
  }
  if (FZStream)
    deflateEnd(FZStream.get());
}

int64_t TZCompressionStream::Read(void*, int64_t) {
  throw EZCompressionError("A compression stream cannot be read");
}

int64_t TZCompressionStream::Write(const void* ABuffer, int64_t ACount) {
  if (FFinished)
    throw EZCompressionError("The compression stream is already finished");
  const auto* bytes = static_cast<const uint8_t*>(ABuffer);
  for (int64_t left = ACount; left > 0;) {
    const auto count = static_cast<uInt>(std::min<int64_t>(left, UINT_MAX));
    FZStream->next_in = const_cast<Bytef*>(bytes + (ACount - left));
    FZStream->avail_in = count;
    Deflate(Z_NO_FLUSH);
    left -= count;
  }
  return std::max<int64_t>(ACount, 0);
}

int64_t TZCompressionStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const auto position = static_cast<int64_t>(FZStream->total_in);
  const bool stays = AOrigin == TSeekOrigin::soBeginning ? AOffset == position : AOffset == 0;
  if (!stays)
    throw EZCompressionError("A compression stream cannot seek");
  return position;
}

int64_t TZCompressionStream::GetSize() {
  return static_cast<int64_t>(FZStream->total_in);
}

void TZCompressionStream::Finish() {
  if (FFinished)
    return;
  FFinished = true;
  FZStream->avail_in = 0;
  Deflate(Z_FINISH);
  const auto pending = static_cast<int64_t>(FBuffer.size() - FZStream->avail_out);
  FDest->WriteBuffer(FBuffer.data(), pending);
}

// Runs deflate until it has taken all input (and, for Z_FINISH, written the end), handing every
// full output buffer to the destination.
void TZCompressionStream::Deflate(int AFlush) {
  for (;;) {
    const int code = deflate(FZStream.get(), AFlush);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
      throw EZCompressionError(ZMessage(*FZStream, code));
    if (FZStream->avail_out == 0) {
      FDest->WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
      FZStream->next_out = FBuffer.data();
      FZStream->avail_out = static_cast<uInt>(FBuffer.size());
      continue;
    }
    if (AFlush == Z_FINISH ? code == Z_STREAM_END : FZStream->avail_in == 0)
      return;
  }
}

// Size caps

std::string SizeLimitText(int64_t ALimit, std::string_view AWhat, std::string_view ARaiseWith) {
  constexpr int64_t KiB = 1024, MiB = 1024 * KiB;
  std::string size = Format("%d-byte", {ALimit});
  if (ALimit > 0 && ALimit % MiB == 0)
    size = Format("%d MiB", {ALimit / MiB});
  else if (ALimit > 0 && ALimit % KiB == 0)
    size = Format("%d KiB", {ALimit / KiB});
  return Format("the %s limit for %s; raise it with %s", {size, std::string(AWhat), std::string(ARaiseWith)});
}

// TZDecompressionStream

TZDecompressionStream::TZDecompressionStream(TStream* ASource, int AWindowBits, bool AOwnsSource)
    : FSource(RequiredZlibStream(ASource)), FSourceMemory(dynamic_cast<TCustomMemoryStream*>(ASource)),
      FOwnsSource(AOwnsSource), FSourceStart(ASource->GetPosition()), FZStream(std::make_unique<z_stream>()),
      FBuffer(BufferSize), FWindowBits(AWindowBits) {
  const int code = inflateInit2(FZStream.get(), AWindowBits);
  if (code != Z_OK) {
    const std::string message = ZMessage(*FZStream, code);
    FZStream.reset();
    if (AOwnsSource)
      ASource->Free();
    throw EZDecompressionError(message);
  }
}

TZDecompressionStream::~TZDecompressionStream() {
  if (FZStream)
    inflateEnd(FZStream.get());
  if (FOwnsSource)
    FSource->Free();
}

int64_t TZDecompressionStream::Read(void* ABuffer, int64_t ACount) {
  auto* bytes = static_cast<uint8_t*>(ABuffer);
  int64_t total = 0;
  while (total < ACount && !FEnded) {
    const auto count = static_cast<uint32_t>(std::min<int64_t>(ACount - total, UINT_MAX));
    total += Inflate(bytes + total, count);
  }
  FPosition += total;
  return total;
}

int64_t TZDecompressionStream::Inflate(uint8_t* ABuffer, uint32_t ACount) {
  z_stream& z = *FZStream;
  if (FSourceMemory && z.avail_in > 0 && FSourceMemory->Memory() != FInputBase) {
    z.next_in = FSourceMemory->Memory() + (z.next_in - FInputBase);
    FInputBase = FSourceMemory->Memory();
  }
  z.next_out = ABuffer;
  z.avail_out = ACount;
  while (z.avail_out > 0) {
    if (FNeedsInput && z.avail_in == 0)
      Refill();
    if (!FCheckDecided)
      DecideCheck();
    const uInt before = z.avail_out;
    const uint8_t* input = z.next_in;
    const int code = inflate(&z, Z_NO_FLUSH);
    if (FOwnCheck)
      FollowCheck(input, z.next_out, before - z.avail_out);
    if (code == Z_STREAM_END) {
      if (FOwnCheck)
        VerifyCheck();
      FEnded = true;
      GiveBackInput();
      break;
    }
    if (code == Z_NEED_DICT)
      throw EZDecompressionError("The compressed data needs a preset dictionary");
    // Z_BUF_ERROR: no progress was possible, which with room for output means no input was left.
    if (code != Z_OK && !(code == Z_BUF_ERROR && z.avail_in == 0 && z.avail_out == before))
      throw EZDecompressionError(ZMessage(z, code));
    FNeedsInput = z.avail_out > 0;
  }
  return ACount - z.avail_out;
}

void TZDecompressionStream::DecideCheck() {
  z_stream& z = *FZStream;
  // Window bits 8 to 15 (or 0) take a zlib stream only, 32 and up a zlib or gzip stream, told
  // apart by the gzip magic as inflate tells them; raw deflate and gzip-only have no Adler-32. The
  // first input of fewer than two bytes leaves zlib its check: the choice is made before output.
  const bool zlibPossible = (FWindowBits >= 0 && FWindowBits <= 15) || FWindowBits >= 32;
  FCheckDecided = true;
  if (!zlibPossible || z.avail_in < 2)
    return;
  const bool gzip = FWindowBits >= 32 && z.next_in[0] == 0x1F && z.next_in[1] == 0x8B;
  FOwnCheck = !gzip && inflateValidate(&z, 0) == Z_OK;
}

void TZDecompressionStream::FollowCheck(const uint8_t* AFrom, const uint8_t* AOutEnd, uint32_t AProduced) {
  FAdler = Adler32(FAdler, AOutEnd - AProduced, AProduced);
  const uint8_t* consumed = FZStream->next_in;
  for (const uint8_t* at = consumed - std::min<ptrdiff_t>(consumed - AFrom, 4); at < consumed; ++at)
    FTrailer = FTrailer << 8 | *at;
}

void TZDecompressionStream::VerifyCheck() const {
  if (FTrailer != FAdler)
    throw EZDecompressionError("incorrect data check");
}

// A memory source hands over all its remaining bytes at once, as a read of them would; the
// unused rest goes back at the end of the data like any buffered input.
void TZDecompressionStream::Refill() {
  if (FSourceMemory) {
    const int64_t position = FSourceMemory->GetPosition();
    const int64_t left = FSourceMemory->GetSize() - position;
    if (position < 0 || left <= 0)
      throw EZDecompressionError("The compressed data ends early");
    const auto count = static_cast<uInt>(std::min<int64_t>(left, UINT_MAX));
    FInputBase = FSourceMemory->Memory();
    FZStream->next_in = const_cast<Bytef*>(FInputBase + position);
    FZStream->avail_in = count;
    FSourceMemory->Seek(count, TSeekOrigin::soCurrent);
    return;
  }
  const int64_t count = FSource->Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  if (count <= 0)
    throw EZDecompressionError("The compressed data ends early");
  FZStream->next_in = FBuffer.data();
  FZStream->avail_in = static_cast<uInt>(count);
}

void TZDecompressionStream::GiveBackInput() {
  if (FZStream->avail_in > 0)
    FSource->Seek(-static_cast<int64_t>(FZStream->avail_in), TSeekOrigin::soCurrent);
  FZStream->avail_in = 0;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) {
  throw EZDecompressionError("A decompression stream cannot be written");
}

int64_t TZDecompressionStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOrigin == TSeekOrigin::soEnd)
    throw EZDecompressionError("A decompression stream cannot seek from its end");
  const int64_t base = AOrigin == TSeekOrigin::soCurrent ? FPosition : 0;
  int64_t target;
  if (__builtin_add_overflow(base, AOffset, &target) || (target < FPosition && target != 0))
    throw EZDecompressionError("A decompression stream cannot seek backward");
  if (target == 0)
    Restart();
  else
    Skip(target - FPosition);
  return FPosition;
}

void TZDecompressionStream::Restart() {
  if (FPosition == 0 && FZStream->total_in == 0)
    return;
  FSource->SetPosition(FSourceStart);
  inflateReset(FZStream.get());
  inflateValidate(FZStream.get(), 1);
  FCheckDecided = FOwnCheck = false;
  FAdler = 1;
  FTrailer = 0;
  FZStream->avail_in = 0;
  FPosition = 0;
  FEnded = false;
  FNeedsInput = true;
}

void TZDecompressionStream::Skip(int64_t ACount) {
  TBytes scratch(static_cast<size_t>(std::min<int64_t>(ACount, BufferSize)));
  while (ACount > 0) {
    const int64_t count =
        Read(scratch.data(), std::min<int64_t>(ACount, static_cast<int64_t>(scratch.size())));
    if (count == 0)
      return;
    ACount -= count;
  }
}

namespace {

// zlib's checksum AChecksum (crc32 or adler32) of ALength bytes from AValue, fed in pieces of what
// one zlib call takes.
uint32_t ZlibChecksum(uLong (*AChecksum)(uLong, const Bytef*, uInt), uint32_t AValue, const Bytef* ABytes,
                      size_t ALength) {
  uLong value = AValue;
  while (ALength > 0) {
    const auto count = static_cast<uInt>(std::min<size_t>(ALength, UINT_MAX));
    value = AChecksum(value, ABytes, count);
    ABytes += count;
    ALength -= count;
  }
  return static_cast<uint32_t>(value);
}

uint32_t ZlibCrc32(uint32_t ACrc, const Bytef* ABytes, size_t ALength) {
  return ZlibChecksum(crc32, ACrc, ABytes, ALength);
}

#if defined(__x86_64__)
// The CRC-32 of long data by carry-less multiplication: 64 bytes are folded into four 128-bit
// remainders per step, which are then folded into one and reduced to 32 bits (Barrett reduction).
// Every stored payload and every zip entry read or written passes through the CRC, and zlib's table
// method reads about 2.4 GB/s here where the folding is bound by memory (500 MiB: 0.05 s against
// 0.21 s). The constants are x^n mod P for the reflected polynomial 0xEDB88320: x^(4*128+32) and
// x^(4*128-32) for the four-way fold, x^(128+32) and x^(128-32) for the one-way fold, x^64 for
// the 64-bit step, then P itself and floor(x^64 / P) for the reduction.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i AValue, __m128i AConstants, __m128i ANext) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(AValue, AConstants, 0x00),
                                     _mm_clmulepi64_si128(AValue, AConstants, 0x11)),
                       ANext);
}

inline __m128i Load16(const uint8_t* AAt) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt));
}

// At least 64 bytes.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(uint32_t ACrc, const uint8_t* AAt, size_t ALength) {
  const __m128i fourWay = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i oneWay = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i sixtyFour = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i reduction = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x0 = _mm_xor_si128(Load16(AAt), _mm_cvtsi32_si128(static_cast<int>(~ACrc)));
  __m128i x1 = Load16(AAt + 16), x2 = Load16(AAt + 32), x3 = Load16(AAt + 48);
  AAt += 64;
  ALength -= 64;
  for (; ALength >= 64; AAt += 64, ALength -= 64) {
    x0 = Fold(x0, fourWay, Load16(AAt));
    x1 = Fold(x1, fourWay, Load16(AAt + 16));
    x2 = Fold(x2, fourWay, Load16(AAt + 32));
    x3 = Fold(x3, fourWay, Load16(AAt + 48));
  }
  x1 = Fold(x0, oneWay, x1);
  x2 = Fold(x1, oneWay, x2);
  x1 = Fold(x2, oneWay, x3);
  for (; ALength >= 16; AAt += 16, ALength -= 16)
    x1 = Fold(x1, oneWay, Load16(AAt));
  // 128 bits to 64, 64 to 32, then the remainder by Barrett reduction.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, oneWay, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), sixtyFour, 0x00), _mm_srli_si128(x1, 4));
  __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), reduction, 0x10);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), reduction, 0x00));
  const auto folded = static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
  // The last bytes short of 16 continue from the folded CRC.
  return ZlibCrc32(~folded, AAt, ALength);
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}
#endif

uint32_t ZlibAdler32(uint32_t AAdler, const Bytef* ABytes, size_t ALength) {
  return ZlibChecksum(adler32, AAdler, ABytes, ALength);
}

#if defined(__x86_64__)
constexpr uint32_t AdlerBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced, in whole 32-byte steps.
constexpr size_t AdlerStretch = 5552 / 32 * 32;

__attribute__((target("avx2"))) inline uint32_t LaneSum(__m256i AValue) {
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(AValue), _mm256_extracti128_si256(AValue, 1));
  const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xB1))));
}

// Adler-32 thirty-two bytes a step. In a step the byte at i adds itself to the first sum and 32 - i
// times itself to the second; the first sum as it stood before the step adds 32 times itself to
// the second. Inflating a .v3d body spent a seventh of its time in zlib's byte-wise loop (a 250 MiB
// body: 0.06 s); this one is bound by memory.
__attribute__((target("avx2"))) uint32_t VectorAdler32(uint32_t AAdler, const uint8_t* AAt, size_t ALength) {
  uint32_t first = AAdler & 0xFFFF, second = AAdler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (ALength >= 32) {
    const size_t stretch = std::min(ALength, AdlerStretch) & ~size_t(31);
    __m256i firsts = zero, seconds = zero, firstsBefore = zero;
    for (const uint8_t* end = AAt + stretch; AAt < end; AAt += 32) {
      const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AAt));
      firstsBefore = _mm256_add_epi32(firstsBefore, firsts);
      firsts = _mm256_add_epi32(firsts, _mm256_sad_epu8(block, zero));
      seconds = _mm256_add_epi32(seconds, _mm256_madd_epi16(_mm256_maddubs_epi16(block, weights), ones));
    }
    seconds = _mm256_add_epi32(seconds, _mm256_slli_epi32(firstsBefore, 5));
    second = static_cast<uint32_t>((second + uint64_t(first) * stretch + LaneSum(seconds)) % AdlerBase);
    first = (first + LaneSum(firsts)) % AdlerBase;
    ALength -= stretch;
  }
  return ZlibAdler32(second << 16 | first, AAt, ALength);
}

bool CanVectorAdler() {
  static const bool can = __builtin_cpu_supports("avx2");
  return can;
}
#endif

} // namespace

// Functions

uint32_t Crc32(uint32_t ACrc, const void* AData, size_t ALength) {
  const auto* bytes = static_cast<const Bytef*>(AData);
#if defined(__x86_64__)
  if (ALength >= 64 && CanFold())
    return FoldedCrc32(ACrc, bytes, ALength);
#endif
  return ZlibCrc32(ACrc, bytes, ALength);
}

uint32_t Adler32(uint32_t AAdler, const void* AData, size_t ALength) {
  const auto* bytes = static_cast<const Bytef*>(AData);
#if defined(__x86_64__)
  if (ALength >= 64 && CanVectorAdler())
    return VectorAdler32(AAdler, bytes, ALength);
#endif
  return ZlibAdler32(AAdler, bytes, ALength);
}

TBytes ZCompress(std::span<const uint8_t> AData, TZCompressionLevel ALevel, int AWindowBits) {
  TBytesStream output;
  {
    TZCompressionStream compressor(&output, ALevel, AWindowBits);
    compressor.WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
    compressor.Finish();
  }
  return output.Bytes();
}

TBytes ZDecompress(std::span<const uint8_t> AData, int AWindowBits, int64_t AMaxSize) {
  TSpanStream input(AData);
  TZDecompressionStream decompressor(&input, AWindowBits);
  std::vector<TBytes> pieces;
  int64_t size = 0;
  for (int64_t piece = FirstOutputPiece;; piece = std::min(piece * 2, LargestOutputPiece)) {
    // With a maximum, one byte beyond it is asked for, so that output just over it is seen.
    const int64_t left = AMaxSize - size;
    const int64_t count = AMaxSize >= 0 && left < piece ? left + 1 : piece;
    TBytes& bytes = pieces.emplace_back(static_cast<size_t>(count));
    const int64_t read = decompressor.Read(bytes.data(), count);
    bytes.resize(static_cast<size_t>(read));
    size += read;
    if (AMaxSize >= 0 && size > AMaxSize)
      throw EZDecompressionError(Format("The decompressed data is larger than its %d bytes", {AMaxSize}));
    if (read < count)
      break;
  }
  if (pieces.size() == 1)
    return std::move(pieces.front());
  TBytes output;
  output.reserve(static_cast<size_t>(size));
  for (TBytes& bytes : pieces) {
    output.insert(output.end(), bytes.begin(), bytes.end());
    TBytes().swap(bytes);
  }
  return output;
}

TDeclaredOutput::TDeclaredOutput(int64_t ADeclaredSize) : FDeclared(std::max<int64_t>(ADeclaredSize, 0)) {
  FOutput.reserve(static_cast<size_t>(std::min(FDeclared, FirstDeclaredStep)));
}

std::span<uint8_t> TDeclaredOutput::Room() {
  if (FSize == Present() && FSize < FDeclared) {
    if (Reserved() == Present())
      FOutput.reserve(static_cast<size_t>(
          FSize < FirstDeclaredReservation ? std::min(FDeclared, FirstDeclaredReservation) : FDeclared));
    // Each step at most doubles what has arrived, so the memory present follows the data.
    const int64_t next =
        std::min({FDeclared, Reserved(), FSize + std::clamp(FSize, FirstDeclaredStep, DeclaredFillStep)});
    json_pool::Populate(FOutput.data() + FSize, static_cast<size_t>(next - FSize));
    FOutput.resize(static_cast<size_t>(next));
  }
  return {FOutput.data() + FSize, static_cast<size_t>(Present() - FSize)};
}

TBytes TDeclaredOutput::Take() {
  FOutput.resize(static_cast<size_t>(FSize));
  return std::move(FOutput);
}

TBytes ZDecompressDeclared(std::span<const uint8_t> AData, int AWindowBits, int64_t ADeclaredSize) {
  TSpanStream input(AData);
  return ZDecompressDeclared(input, AWindowBits, ADeclaredSize);
}

TBytes ZDecompressDeclared(TStream& ASource, int AWindowBits, int64_t ADeclaredSize) {
  TZDecompressionStream decompressor(&ASource, AWindowBits);
  TDeclaredOutput output(ADeclaredSize);
  for (std::span<uint8_t> room; !(room = output.Room()).empty();) {
    const int64_t read = decompressor.Read(room.data(), static_cast<int64_t>(room.size()));
    if (read <= 0)
      break;
    output.Arrived(read);
  }
  uint8_t beyond;
  if (output.Size() == ADeclaredSize && decompressor.Read(&beyond, 1) > 0)
    throw EZDecompressionError(Format("The decompressed data is larger than its %d bytes", {ADeclaredSize}));
  return output.Take();
}

} // namespace rtl
