// zlib streams: TZCompressionStream at levels 1 and -1 and TZDecompressionStream, written and read in
// 1 MiB chunks, against plain deflate/inflate loops with the same parameters (window bits 15, memory
// level 8, default strategy), on 32 MB of generated definition-like JSON text (fixed seed). Both
// sides hand their output to a sink that only counts it. Prints the ratio of our throughput to the
// plain loop's from alternating rounds of the same run, and fails when a side's output is not what
// it should be: both compressions the same size on every call, each decompression the whole text.

#include "support/definition_text.h"
#include "support/bench_setup.h"
#include "support/paired_rounds.h"
#include <zlib.h>

#include <charconv>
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

const std::string& Text() {
  static const std::string text = vbench::MakeDefinitionText(32 << 20);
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

// One compression of the whole text at ALevel; returns the compressed bytes.
int64_t CompressOurs(int ALevel) {
  const std::string& text = Text();
  TCountingStream sink;
  rtl::TZCompressionStream compressor(&sink, ALevel);
  for (size_t offset = 0; offset < text.size(); offset += Chunk)
    compressor.WriteBuffer(text.data() + offset, static_cast<int64_t>(std::min(Chunk, text.size() - offset)));
  compressor.Finish();
  return sink.Count();
}

// Output goes through a buffer of the size our stream uses, and is counted.
int64_t CompressPlain(int ALevel) {
  const std::string& text = Text();
  static std::vector<Bytef> out(64 * 1024);
  z_stream z{};
  deflateInit2(&z, ALevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  int64_t count = 0;
  for (size_t offset = 0; offset <= text.size(); offset += Chunk) {
    const bool last = offset + Chunk >= text.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
    z.avail_in = static_cast<uInt>(std::min(Chunk, text.size() - offset));
    int code;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      code = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      count += static_cast<int64_t>(out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && code != Z_STREAM_END));
    if (last)
      break;
  }
  deflateEnd(&z);
  return count;
}

// One decompression of the whole compressed text; returns the bytes it gave.
int64_t DecompressOurs() {
  rtl::TBytesStream source(Compressed());
  static std::vector<uint8_t> out(Chunk);
  rtl::TZDecompressionStream decompressor(&source);
  int64_t count = 0;
  for (int64_t got; (got = decompressor.Read(out.data(), static_cast<int64_t>(out.size()))) > 0;)
    count += got;
  return count;
}

// The compressed data lies in memory as a whole; output comes in 1 MiB chunks. -1 when inflate
// fails.
int64_t DecompressPlain() {
  const rtl::TBytes& compressed = Compressed();
  static std::vector<uint8_t> out(Chunk);
  z_stream z{};
  inflateInit2(&z, 15);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  int64_t count = 0;
  int code;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    code = inflate(&z, Z_NO_FLUSH);
    count += static_cast<int64_t>(out.size() - z.avail_out);
  } while (code == Z_OK);
  inflateEnd(&z);
  return code == Z_STREAM_END ? count : -1;
}

// Both sides call the same zlib with the same parameters, so the ratio tells what our streams add.
// Measured as separate runs of each side (five repetitions, ratio of the medians), level 1 gave
// 0.84x to 1.17x and decompression 0.93x to 1.26x from one run to the next of the same build on this
// shared virtual machine, pinned to one core or not: the load, not the code. Alternating rounds
// (support/paired_rounds.h) judge each round's ratio, which the load moves far less.
// Each round is one pass over the 32 MB text; level -1 takes seconds per pass and gets fewer.
constexpr int Rounds = 9;
constexpr int DefaultLevelRounds = 7;

} // namespace

int main(int, char**) {
  vbench::SetAllocatorRegime();
  std::printf("Text: %zu bytes, compressed at the default level: %zu bytes\n", Text().size(), Compressed().size());
  bool met = true;
  for (const auto& [level, rounds, what, peer] :
       {std::tuple{1, Rounds, "zlib compression, level 1", "deflate level 1"},
        std::tuple{-1, DefaultLevelRounds, "zlib compression, level -1", "deflate level -1"}}) {
    int64_t ours = -1, plain = -1;
    bool same = true;
    const vbench::TPairedRounds result = vbench::RunPairedRounds(
        rounds,
        [&, level = level] {
          const int64_t count = CompressOurs(level);
          same = same && (ours < 0 || count == ours);
          ours = count;
        },
        [&, level = level] {
          const int64_t count = CompressPlain(level);
          same = same && (plain < 0 || count == plain);
          plain = count;
        });
    met &= result.Print(what, peer, 0.95);
    if (!same || ours <= 0 || ours != plain) {
      std::printf("FAILED: %s: compressed sizes ours %lld, plain loop %lld%s\n", what, static_cast<long long>(ours),
                  static_cast<long long>(plain), same ? "" : ", not the same on every call");
      met = false;
    }
  }
  bool whole = true;
  const vbench::TPairedRounds decompression = vbench::RunPairedRounds(
      Rounds, [&] { whole = whole && DecompressOurs() == int64_t(Text().size()); },
      [&] { whole = whole && DecompressPlain() == int64_t(Text().size()); });
  met &= decompression.Print("zlib decompression", "inflate", 0.95);
  if (!whole) {
    std::printf("FAILED: zlib decompression: a call did not give the whole text back\n");
    met = false;
  }
  return met ? 0 : 1;
}
