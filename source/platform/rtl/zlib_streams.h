#pragma once
// zlib on streams: a write-only compressor, a read-only decompressor, CRC-32 and one-shot
// helpers. The compressor calls zlib itself, so its output is byte for byte what zlib makes with
// the same parameters.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

struct z_stream_s;

namespace rtl {

// Failures of zlib. They are not stream errors: a caller that treats a short stream as the end of
// the data must still see corrupt compressed data.
RTL_DECLARE_EXCEPTION(EZLibError, Exception);
RTL_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
RTL_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

enum class TZCompressionLevel { clNone = 0, clFastest = 1, clDefault = -1, clMax = 9 };
// zlib's strategies, with zlib's values.
enum class TZStrategy { zsDefault = 0, zsFiltered = 1, zsHuffmanOnly = 2, zsRLE = 3, zsFixed = 4 };

// Window bits as zlib takes them: 8..15 for the zlib format, -8..-15 for raw deflate (zip
// entries), 16 + 8..15 for gzip; the decompressor also takes 32 (+ 8..15), which accepts a zlib or
// a gzip header.
inline constexpr int ZRawDeflate = -15;
inline constexpr int ZGzip = 31;
inline constexpr int ZAutoDetect = 32;

// The text a reader's refusal gives for its size cap: "the 512 MiB limit for a zip entry; raise it
// with rtl::SetMaxZipEntrySize". Readers of untrusted data bound what they inflate by such caps,
// never by a compression ratio: deflate packs a run of one byte at about 1,030:1, so a ratio cannot
// tell a bomb from legitimate zeros.
std::string SizeLimitText(int64_t ALimit, std::string_view AWhat, std::string_view ARaiseWith);

// Compresses what is written to it into ADest, which it does not own. Finish() ends the zlib
// stream; the destructor finishes it when Finish() was not called, without ever throwing.
class TZCompressionStream : public TStream {
  RTL_CLASS(TZCompressionStream, TStream)
public:
  TZCompressionStream(TStream* ADest, TZCompressionLevel ALevel = TZCompressionLevel::clDefault,
                      int AWindowBits = 15, int AMemLevel = 8, TZStrategy AStrategy = TZStrategy::zsDefault);
  // ALevel as zlib takes it: -1 or 0..9.
  TZCompressionStream(TStream* ADest, int ALevel, int AWindowBits = 15, int AMemLevel = 8,
                      TZStrategy AStrategy = TZStrategy::zsDefault);
  ~TZCompressionStream() override;

  // Raises: the stream is write-only.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // Only reports the position (the uncompressed bytes written); moving it raises.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t GetSize() override;

  // Flushes the rest of the compressed data and the trailer into the destination. Writing after
  // it raises; calling it again does nothing.
  void Finish();

private:
  void Deflate(int AFlush);

  TStream* FDest;
  std::unique_ptr<z_stream_s> FZStream;
  TBytes FBuffer;
  bool FFinished = false;
};

// Decompresses from ASource, starting at its position. Reading stops at the end of the compressed
// data (Read returns 0) and gives the unread input back by seeking, so the source stands right
// after the compressed data. Corrupt data, a preset dictionary or input that ends early raise
// EZDecompressionError. The size is unknown (-1); TStream::CopyFrom(source, 0) copies it all.
// The stream bounds nothing itself: a reader of untrusted data reads it in pieces and stops at its
// own size cap.
class TZDecompressionStream : public TStream {
  RTL_CLASS(TZDecompressionStream, TStream)
public:
  explicit TZDecompressionStream(TStream* ASource, int AWindowBits = 15, bool AOwnsSource = false);
  ~TZDecompressionStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  // Raises: the stream is read-only.
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // Seeking to 0 restarts from where the source stood at creation; seeking forward reads and
  // drops data (stopping at the end of the data); seeking backward elsewhere and from the end
  // raise.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t GetSize() override { return -1; }

private:
  void Restart();
  void Skip(int64_t ACount);
  // Inflates into the buffer until it is full or the data ends; returns the bytes produced.
  int64_t Inflate(uint8_t* ABuffer, uint32_t ACount);
  // Gives inflate the next input; raises "ends early" when the source has none left.
  void Refill();
  void GiveBackInput();
  // Before the first output: a zlib-wrapped stream's Adler-32 is taken over from zlib (see
  // FOwnCheck). Input of fewer than two bytes, or a gzip header, leaves zlib its own check.
  void DecideCheck();
  // Adds the input inflate consumed since AFrom and the output it produced before AOutEnd to the
  // stream's own check.
  void FollowCheck(const uint8_t* AFrom, const uint8_t* AOutEnd, uint32_t AProduced);
  // At the end of the data: raises zlib's own words when the trailer differs from the check.
  void VerifyCheck() const;

  TStream* FSource;
  // The same object as FSource when that is a memory stream, whose bytes are then inflated in
  // place rather than copied into the buffer first.
  TCustomMemoryStream* FSourceMemory;
  // The source memory the input points into; a source that grew may have moved it.
  const uint8_t* FInputBase = nullptr;
  bool FOwnsSource;
  int64_t FSourceStart;
  int64_t FPosition = 0;
  std::unique_ptr<z_stream_s> FZStream;
  TBytes FBuffer;
  bool FEnded = false;
  // Inflate stopped with room left in its output, so it has used up its input. Only then is more
  // asked for: with its input used up inflate may still hold output (a full output buffer stopped
  // it), and a source at its end is no fault until inflate itself wants more.
  bool FNeedsInput = true;
  int FWindowBits;
  // The stream checks the zlib trailer's Adler-32 itself, with the vector sum: zlib's check reads a
  // byte a step and was a seventh of a large body's inflation. FAdler is the sum of the output so
  // far; FTrailer the last four input bytes inflate consumed, which at the data's end are the
  // trailer (inflate stops right after it).
  bool FCheckDecided = false;
  bool FOwnCheck = false;
  uint32_t FAdler = 1;
  uint32_t FTrailer = 0;
};

// zlib's CRC-32 of ALength bytes, continuing from ACrc (0 to start). Lengths beyond what one zlib
// call takes are fed in pieces.
uint32_t Crc32(uint32_t ACrc, const void* AData, size_t ALength);
inline uint32_t Crc32(uint32_t ACrc, std::span<const uint8_t> AData) {
  return Crc32(ACrc, AData.data(), AData.size());
}

// zlib's Adler-32 of ALength bytes, continuing from AAdler (1 to start).
uint32_t Adler32(uint32_t AAdler, const void* AData, size_t ALength);

// One-shot forms of the two streams.
TBytes ZCompress(std::span<const uint8_t> AData, TZCompressionLevel ALevel = TZCompressionLevel::clDefault,
                 int AWindowBits = 15);
// The output is gathered in pieces as it is produced and joined once, so memory follows what the
// data gives, never a size it claims, and is not held twice over. With AMaxSize >= 0 (a declared
// size or a cap), more output than that raises EZDecompressionError as soon as it is produced.
// Data after the end of the compressed stream is ignored.
TBytes ZDecompress(std::span<const uint8_t> AData, int AWindowBits = 15, int64_t AMaxSize = -1);
// The output of data whose size a header declares and the caller has checked against its cap: one
// buffer, so the data is held once with no pieces to join, grown with the data that arrives. A
// declared size is only a claim: the buffer reserves at most 1 MiB (address space, no pages) until
// the data has filled that, then the whole declared size; its pages are made present a step at a
// time as the data reaches them (64 KiB at first, then as much as has arrived, 8 MiB more at most),
// each step in one call rather than faulted in one by one.
class TDeclaredOutput {
public:
  explicit TDeclaredOutput(int64_t ADeclaredSize);
  // Where the next data goes, made present; empty once the declared size has arrived.
  std::span<uint8_t> Room();
  // ACount bytes were written at the start of Room().
  void Arrived(int64_t ACount) { FSize += ACount; }
  int64_t Size() const { return FSize; }
  // The bytes made present and the bytes reserved so far, arrived or not.
  int64_t Present() const { return static_cast<int64_t>(FOutput.size()); }
  int64_t Reserved() const { return static_cast<int64_t>(FOutput.capacity()); }
  // The data that arrived, exactly Size() bytes.
  TBytes Take();

private:
  int64_t FDeclared;
  int64_t FSize = 0;
  TBytes FOutput;
};

// Inflates data of a declared size into a TDeclaredOutput, from AData or from ASource's position
// (read in 64 KiB pieces, so the compressed bytes are never held whole). More output than declared
// raises EZDecompressionError as ZDecompress does; less gives the shorter bytes.
TBytes ZDecompressDeclared(std::span<const uint8_t> AData, int AWindowBits, int64_t ADeclaredSize);
TBytes ZDecompressDeclared(TStream& ASource, int AWindowBits, int64_t ADeclaredSize);

} // namespace rtl
