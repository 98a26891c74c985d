// zlib streams: TZCompressionStream at levels 1 and -1 and TZDecompressionStream, written and read in
// 1 MiB chunks, against plain deflate/inflate loops with the same parameters (window bits 15, memory
// level 8, default strategy), on 32 MB of generated definition-like JSON text (fixed seed). Both
// sides hand their output to a sink that only counts it. Prints the ratio of our throughput to the
// plain loop's from alternating rounds of the same run, for scale, and fails when a side's output
// is not what it should be: both compressions the same size on every call, each decompression the
// whole text. The goals (at least 0.95 of the plain loop's speed) are judged on instruction counts
// by tools/bench-instructions (--count=<side> runs one pass of a side): both sides run the same
// zlib, so what the ratio should show is the little our streams add, and the rounds' ratios of one
// run still ranged from 0.82x to 1.09x on an idle machine.

#include "support/bench_setup.h"
#include "support/definition_text.h"
#include "support/instruction_count.h"
#include "support/paired_rounds.h"
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "rtl/streams.h"
#include "rtl/zlib_streams.h"

namespace {

constexpr size_t Chunk = 1 << 20;

// The text's size: 32 MB for the timed rounds; a counted pass takes 8 MB, whose instructions per
// byte are those of the whole text (callgrind runs some fifty times slower than the processor).
size_t GTextBytes = 32 << 20;

const std::string& Text() {
  static const std::string text = vbench::MakeDefinitionText(GTextBytes);
  return text;
}

const rtl::TBytes& Compressed() {
  static const rtl::TBytes bytes = rtl::ZCompress(
      {reinterpret_cast<const uint8_t*>(Text().data()), Text().size()}, rtl::TZCompressionLevel::clDefault);
  return bytes;
}

// Takes what is written and only counts it.
class TCountingStream : public rtl::TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    FCount += ACount;
    return ACount;
  }
  int64_t Seek(int64_t, rtl::TSeekOrigin) override { return FCount; }
  int64_t Count() const { return FCount; }

private:
  int64_t FCount = 0;
};

// The sides work in steps for RunInterleavedRounds: a call does the next 1 MiB chunk (the first
// also sets up, the last also finishes) and returns whether more remain. Each side adds what it
// produced to AOut when it finishes.

// TZCompressionStream at ALevel; adds the compressed size.
class TOursCompression {
public:
  TOursCompression(int ALevel, std::vector<int64_t>& AOut) : FLevel(ALevel), FOut(AOut) {}
  bool operator()() {
    const std::string& text = Text();
    if (!FCompressor) {
      FSink = std::make_unique<TCountingStream>();
      FCompressor = std::make_unique<rtl::TZCompressionStream>(FSink.get(), FLevel);
    }
    if (FOffset < text.size()) {
      FCompressor->WriteBuffer(text.data() + FOffset,
                               static_cast<int64_t>(std::min(Chunk, text.size() - FOffset)));
      FOffset += Chunk;
      return true;
    }
    FCompressor->Finish();
    FOut.push_back(FSink->Count());
    return false;
  }

private:
  int FLevel;
  std::vector<int64_t>& FOut;
  std::unique_ptr<TCountingStream> FSink;
  std::unique_ptr<rtl::TZCompressionStream> FCompressor;
  size_t FOffset = 0;
};

// A plain deflate loop with the same parameters; output goes through a buffer of the size our
// stream uses, and is counted. Adds the compressed size.
class TPlainCompression {
public:
  TPlainCompression(int ALevel, std::vector<int64_t>& AOut) : FLevel(ALevel), FOut(AOut), FBuffer(64 * 1024) {}
  TPlainCompression(const TPlainCompression&) = delete;
  TPlainCompression& operator=(const TPlainCompression&) = delete;
  ~TPlainCompression() {
    if (FStarted)
      deflateEnd(&FZ);
  }
  bool operator()() {
    const std::string& text = Text();
    if (!FStarted) {
      deflateInit2(&FZ, FLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
      FStarted = true;
    }
    const bool last = FOffset + Chunk >= text.size();
    FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + FOffset));
    FZ.avail_in = static_cast<uInt>(std::min(Chunk, text.size() - FOffset));
    int code;
    do {
      FZ.next_out = FBuffer.data();
      FZ.avail_out = static_cast<uInt>(FBuffer.size());
      code = deflate(&FZ, last ? Z_FINISH : Z_NO_FLUSH);
      FCount += static_cast<int64_t>(FBuffer.size() - FZ.avail_out);
    } while (FZ.avail_out == 0 || (last && code != Z_STREAM_END));
    FOffset += Chunk;
    if (last)
      FOut.push_back(FCount);
    return !last;
  }

private:
  int FLevel;
  std::vector<int64_t>& FOut;
  std::vector<Bytef> FBuffer;
  z_stream FZ{};
  bool FStarted = false;
  size_t FOffset = 0;
  int64_t FCount = 0;
};

// TZDecompressionStream over the compressed text in a memory stream, read 1 MiB at a time. Adds
// the bytes it gave.
class TOursDecompression {
public:
  explicit TOursDecompression(std::vector<int64_t>& AOut) : FOut(AOut), FBuffer(Chunk) {}
  bool operator()() {
    if (!FDecompressor) {
      FSource = std::make_unique<rtl::TBytesStream>(Compressed());
      FDecompressor = std::make_unique<rtl::TZDecompressionStream>(FSource.get());
    }
    const int64_t got = FDecompressor->Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
    FCount += got;
    if (got > 0)
      return true;
    FOut.push_back(FCount);
    return false;
  }

private:
  std::vector<int64_t>& FOut;
  std::vector<uint8_t> FBuffer;
  std::unique_ptr<rtl::TBytesStream> FSource;
  std::unique_ptr<rtl::TZDecompressionStream> FDecompressor;
  int64_t FCount = 0;
};

// A plain inflate loop: the compressed data lies in memory as a whole, output comes in 1 MiB
// chunks. Adds the bytes it gave, or -1 when inflate fails.
class TPlainDecompression {
public:
  explicit TPlainDecompression(std::vector<int64_t>& AOut) : FOut(AOut), FBuffer(Chunk) {}
  TPlainDecompression(const TPlainDecompression&) = delete;
  TPlainDecompression& operator=(const TPlainDecompression&) = delete;
  ~TPlainDecompression() {
    if (FStarted)
      inflateEnd(&FZ);
  }
  bool operator()() {
    if (!FStarted) {
      inflateInit2(&FZ, 15);
      FZ.next_in = const_cast<Bytef*>(Compressed().data());
      FZ.avail_in = static_cast<uInt>(Compressed().size());
      FStarted = true;
    }
    FZ.next_out = FBuffer.data();
    FZ.avail_out = static_cast<uInt>(FBuffer.size());
    const int code = inflate(&FZ, Z_NO_FLUSH);
    FCount += static_cast<int64_t>(FBuffer.size() - FZ.avail_out);
    if (code == Z_OK)
      return true;
    FOut.push_back(code == Z_STREAM_END ? FCount : -1);
    return false;
  }

private:
  std::vector<int64_t>& FOut;
  std::vector<uint8_t> FBuffer;
  z_stream FZ{};
  bool FStarted = false;
  int64_t FCount = 0;
};

// Both sides call the same zlib with the same parameters, so the ratio tells what our streams add.
// Measured as separate runs of each side (five repetitions, ratio of the medians), level 1 gave
// 0.84x to 1.17x and decompression 0.93x to 1.26x from one run to the next of the same build on
// this shared virtual machine, pinned to one core or not: the load, not the code. Whole passes of
// each side in alternating rounds still let single rounds range from 0.77x to 1.2x, and chunk by
// chunk (support/paired_rounds.h, RunInterleavedRounds) 0.82x to 1.09x. The timed figures are
// printed for scale; each round is one pass over the 32 MB text per side; level -1 takes seconds
// per pass and gets fewer rounds.
constexpr int Rounds = 9;
constexpr int DefaultLevelRounds = 5;

// One whole pass of a side made from AArguments: the bytes it put out (the compressed size, or the
// text given back), -1 when it failed.
template <class TSide, class... TArguments> int64_t OnePass(TArguments... AArguments) {
  std::vector<int64_t> out;
  TSide side(AArguments..., out);
  while (side())
    ;
  return out.empty() ? -1 : out.back();
}

// The sides tools/bench-instructions counts, one pass each: a compression must shrink the text (the
// timed rounds check that both sides give the same size), a decompression give it all back.
std::map<std::string, vbench::TCountedSide> CountedSides() {
  const auto shrunk = [](int64_t ASize) { return ASize > 0 && ASize < std::ssize(Text()); };
  const auto whole = [](int64_t ASize) { return ASize == std::ssize(Text()); };
  return {{"ours-1", [=] { return shrunk(OnePass<TOursCompression>(1)); }},
          {"plain-1", [=] { return shrunk(OnePass<TPlainCompression>(1)); }},
          {"ours-default", [=] { return shrunk(OnePass<TOursCompression>(-1)); }},
          {"plain-default", [=] { return shrunk(OnePass<TPlainCompression>(-1)); }},
          {"ours-inflate", [=] { return whole(OnePass<TOursDecompression>()); }},
          {"plain-inflate", [=] { return whole(OnePass<TPlainDecompression>()); }}};
}

} // namespace

int main(int argc, char** argv) {
  if (const std::string side = vbench::CountedSideName(argc, argv); !side.empty()) {
    GTextBytes = 8 << 20;
    return vbench::RunCountedSide(side, CountedSides());
  }
  vbench::SetAllocatorRegime();
  std::printf("Text: %zu bytes, compressed at the default level: %zu bytes\n", Text().size(), Compressed().size());
  bool met = true;
  for (const auto& [level, rounds, what, peer] :
       {std::tuple{1, Rounds, "zlib compression, level 1", "deflate level 1"},
        std::tuple{-1, DefaultLevelRounds, "zlib compression, level -1", "deflate level -1"}}) {
    // Every pass of a side gives the same size, and both sides the same (the same zlib with the
    // same input and parameters).
    std::vector<int64_t> ours, plain;
    const vbench::TPairedRounds result = vbench::RunInterleavedRounds(
        rounds, [&, level = level] { return TOursCompression(level, ours); },
        [&, level = level] { return TPlainCompression(level, plain); });
    result.PrintFigure(what, peer);
    const size_t passes = size_t(rounds) + 1;
    const bool same = ours.size() == passes && plain.size() == passes && ours[0] > 0 &&
                      std::ranges::count(ours, ours[0]) == std::ssize(ours) &&
                      std::ranges::count(plain, ours[0]) == std::ssize(plain);
    if (!same) {
      std::printf("FAILED: %s: the compressed sizes differ between passes or sides, or a pass did not finish\n",
                  what);
      met = false;
    }
  }
  // Every pass of each side gives the whole text back.
  std::vector<int64_t> ours, plain;
  const vbench::TPairedRounds decompression = vbench::RunInterleavedRounds(
      Rounds, [&] { return TOursDecompression(ours); }, [&] { return TPlainDecompression(plain); });
  decompression.PrintFigure("zlib decompression", "inflate");
  const auto text = static_cast<int64_t>(Text().size());
  if (ours.size() != size_t(Rounds) + 1 || plain.size() != size_t(Rounds) + 1 ||
      std::ranges::count(ours, text) != std::ssize(ours) || std::ranges::count(plain, text) != std::ssize(plain)) {
    std::printf("FAILED: zlib decompression: a pass did not give the whole text back\n");
    met = false;
  }
  return met ? 0 : 1;
}
