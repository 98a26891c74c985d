// Refusing inflation bombs: a zipped .v3d (JSON body) of about 1 MB whose body would inflate to
// 1 GiB of zeros, and a zip archive whose one entry holds the same deflate data and declares its
// true size.
//
// The .v3d reader must refuse the bomb at its body size cap (256 MiB unless set), which it reaches
// after inflating that much: zeros are deflate's densest data, so nothing about the compressed
// bytes tells the bomb from a legitimate body. It is timed against plain zlib inflating the same
// bytes, into one reused 1 MiB buffer, to exactly as many bytes as the reader had inflated when it
// refused: the least a refusal by counting can cost. The ratio printed is the peer's time over
// ours. The zip entry is refused by its declared size before anything is inflated; it is timed
// alone.
//
// Goals: a .v3d refusal under 2 s (median, CPU time) with a peak resident set under 600 MB at the
// default cap, and under the cap plus 64 MiB with a cap of 16 MiB set by the caller, measured in
// forked children (peak reset before the read, read from VmHWM after it), and a ratio of at least
// 0.5 (CPU time).
// Memory: the allocator regime of bench_setup.h. Each case checks that the refusal named the cap;
// the run fails at the end when a check or goal missed.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "definitions/Vantrel.V3D.Loader.h"
#include "rtl/streams.h"
#include "rtl/zip.h"
#include "rtl/zlib_streams.h"
#include "support/bench_setup.h"
#include "support/ratio_reporter.h"

namespace {

using namespace vantrel;

constexpr int64_t BombSize = int64_t{1} << 30; // what the bomb would inflate to
constexpr double TimeGoalMs = 2000;
constexpr double MemoryGoalMB = 600;
constexpr int64_t CallerCap = int64_t{16} << 20;
constexpr double CallerCapSlackMiB = 64;
constexpr double RatioGoal = 0.5;

bool Failed = false;

void Fail(const std::string& AWhat) {
  std::printf("FAILED: %s\n", AWhat.c_str());
  Failed = true;
}

// BombSize zero bytes deflated with run-length matches (as dense as deflate gets, and fast to
// make), in zlib form (AWindowBits 15) or raw (-15).
rtl::TBytes DeflatedZeros(int AWindowBits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, AWindowBits, 9, Z_RLE);
  const std::vector<Bytef> zeros(1 << 20, 0);
  rtl::TBytes out;
  std::vector<Bytef> buffer(1 << 16);
  for (int64_t done = 0; done < BombSize; done += static_cast<int64_t>(zeros.size())) {
    const bool last = done + static_cast<int64_t>(zeros.size()) >= BombSize;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

const rtl::TBytes& V3DBomb() {
  static const rtl::TBytes bytes = [] {
    rtl::TBytesStream stream;
    TVantrelV3DHeader::Create(true, TVantrelV3DFormat::JSONFormat).WriteTo(stream);
    const rtl::TBytes body = DeflatedZeros(15);
    stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    return stream.Bytes();
  }();
  return bytes;
}

void Put(rtl::TBytes& ABytes, uint32_t AValue, int ASize) {
  for (int i = 0; i < ASize; ++i)
    ABytes.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// One deflated entry "bomb.bin" with its true sizes and CRC, then the directory and end record.
const rtl::TBytes& ZipBomb() {
  static const rtl::TBytes bytes = [] {
    const rtl::TBytes data = DeflatedZeros(-15);
    const std::vector<uint8_t> zeros(1 << 20, 0);
    uint32_t crc = 0;
    for (int64_t done = 0; done < BombSize; done += static_cast<int64_t>(zeros.size()))
      crc = rtl::Crc32(crc, zeros);
    const std::string name = "bomb.bin";
    const auto size = static_cast<uint32_t>(BombSize);
    rtl::TBytes zip;
    for (const bool central : {false, true}) {
      Put(zip, central ? 0x02014B50 : 0x04034B50, 4);
      if (central)
        Put(zip, 20, 2);
      Put(zip, 20, 2); // version needed
      Put(zip, 0, 2);  // flags
      Put(zip, 8, 2);  // deflate
      Put(zip, 0, 4);  // time and date
      Put(zip, crc, 4);
      Put(zip, static_cast<uint32_t>(data.size()), 4);
      Put(zip, size, 4);
      Put(zip, static_cast<uint32_t>(name.size()), 2);
      Put(zip, 0, 2); // extra field
      if (central) {
        Put(zip, 0, 2); // comment
        Put(zip, 0, 2); // disk
        Put(zip, 0, 2); // internal attributes
        Put(zip, 0, 4); // external attributes
        Put(zip, 0, 4); // local header offset
      }
      zip.insert(zip.end(), name.begin(), name.end());
      if (!central)
        zip.insert(zip.end(), data.begin(), data.end());
    }
    const auto directory = static_cast<uint32_t>(30 + name.size() + data.size());
    const auto directorySize = static_cast<uint32_t>(zip.size() - directory);
    Put(zip, 0x06054B50, 4);
    Put(zip, 0, 4);
    Put(zip, 1, 2);
    Put(zip, 1, 2);
    Put(zip, directorySize, 4);
    Put(zip, directory, 4);
    Put(zip, 0, 2);
    return zip;
  }();
  return bytes;
}

// The reader's refusal message, or "" when it did not refuse with its body cap.
std::string RefuseV3D() {
  rtl::TBytesStream stream(V3DBomb());
  try {
    ReadV3DModelJSON(stream, nullptr, "bomb.v3d");
  } catch (const rtl::EZDecompressionError& error) {
    const std::string cap =
        rtl::SizeLimitText(GetV3DMaxBodySize(), "a .v3d body", "SetV3DMaxBodySize");
    if (error.Message() == "V3D body of \"bomb.v3d\" exceeds " + cap)
      return error.Message();
  } catch (const rtl::Exception&) {
  }
  return {};
}

// The bytes inflated when the reader refused: one byte beyond the cap.
int64_t InflatedAtRefusal() {
  return GetV3DMaxBodySize() + 1;
}

void BM_V3DBomb_Ours(benchmark::State& AState) {
  for (auto _ : AState)
    if (RefuseV3D().empty()) {
      AState.SkipWithError("the bomb was not refused by the body cap");
      break;
    }
}
BENCHMARK(BM_V3DBomb_Ours)->Unit(benchmark::kMillisecond);

void BM_V3DBomb_PlainInflate(benchmark::State& AState) {
  const rtl::TBytes& file = V3DBomb();
  const int64_t target = InflatedAtRefusal();
  std::vector<Bytef> out(1 << 20);
  for (auto _ : AState) {
    z_stream z{};
    inflateInit2(&z, 15);
    z.next_in = const_cast<Bytef*>(file.data() + 32);
    z.avail_in = static_cast<uInt>(file.size() - 32);
    while (static_cast<int64_t>(z.total_out) < target) {
      z.next_out = out.data();
      z.avail_out =
          static_cast<uInt>(std::min<int64_t>(static_cast<int64_t>(out.size()), target - z.total_out));
      if (inflate(&z, Z_NO_FLUSH) != Z_OK)
        break;
    }
    const bool reached = static_cast<int64_t>(z.total_out) == target;
    inflateEnd(&z);
    if (!reached) {
      AState.SkipWithError("plain inflate did not reach the refusal's output");
      break;
    }
  }
}
BENCHMARK(BM_V3DBomb_PlainInflate)->Unit(benchmark::kMillisecond);

void BM_ZipBomb_Ours(benchmark::State& AState) {
  rtl::TBytesStream stream(ZipBomb());
  rtl::TZipFile zip;
  try {
    zip.Open(&stream, rtl::TZipMode::zmRead);
  } catch (const rtl::Exception& error) {
    AState.SkipWithError(error.Message().c_str());
    return;
  }
  for (auto _ : AState) {
    rtl::TBytes content;
    try {
      zip.Read(0, content);
      AState.SkipWithError("the zip entry was inflated");
      break;
    } catch (const rtl::EZipException& error) {
      if (!error.Message().starts_with("Zip entry 'bomb.bin' of 1073741824 bytes exceeds the 512 MiB limit")) {
        AState.SkipWithError(error.Message().c_str());
        break;
      }
    }
  }
}
BENCHMARK(BM_ZipBomb_Ours)->Unit(benchmark::kMicrosecond);

double StatusMiB(const char* AField) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(AField))
      return std::atof(line.c_str() + std::string(AField).size()) / 1024;
  return -1;
}

// In a forked child with the body cap ACap: resets the peak resident set, refuses the bomb once
// and reports the peak against AGoalMiB.
void MeasurePeakMemory(int64_t ACap, double AGoalMiB) {
  int pipes[2];
  if (pipe(pipes) != 0) {
    Fail("no pipe for the memory measure");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    SetV3DMaxBodySize(ACap);
    std::ofstream("/proc/self/clear_refs") << "5";
    double values[3] = {StatusMiB("VmRSS:"), 0, 0};
    values[2] = RefuseV3D().empty() ? 0 : 1;
    values[1] = StatusMiB("VmHWM:");
    const ssize_t written = write(pipes[1], values, sizeof values);
    _exit(written == sizeof values ? 0 : 1);
  }
  close(pipes[1]);
  double values[3] = {};
  const bool read = ::read(pipes[0], values, sizeof values) == sizeof values;
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read || values[2] != 1) {
    Fail("the child did not refuse the bomb at its cap");
    return;
  }
  std::printf(".v3d bomb refusal at a cap of %lld MiB: peak resident set %.1f MiB (before the read %.1f MiB, "
              "goal < %.0f MiB)%s\n",
              static_cast<long long>(ACap >> 20), values[1], values[0], AGoalMiB,
              values[1] < AGoalMiB ? "" : "  ABOVE GOAL");
  if (values[1] >= AGoalMiB)
    Fail("peak memory of the refusal");
}

} // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions: both sides of a ratio see the same machine (see bench_setup.h).
  vbench::Initialize(&argc, argv, true);
  std::printf(".v3d bomb: %zu bytes, would inflate to %lld bytes; zip bomb: %zu bytes\n", V3DBomb().size(),
              static_cast<long long>(BombSize), ZipBomb().size());
  // Memory first, while this process holds nothing of a refusal: the children start from its pages.
  MeasurePeakMemory(GetV3DMaxBodySize(), MemoryGoalMB * 1e6 / (1 << 20));
  MeasurePeakMemory(CallerCap, static_cast<double>(CallerCap >> 20) + CallerCapSlackMiB);
  const std::string refusal = RefuseV3D();
  std::printf("the reader refused after %lld inflated bytes: %s\n", static_cast<long long>(InflatedAtRefusal()),
              refusal.c_str());
  if (refusal.empty())
    Fail("the reader did not refuse the bomb at its body cap");
  vbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both judged on CPU time: each side is one thread, and the real time of a loaded machine also
  // counts the time other processes held the core (2,219 ms real, ratio 0.30, at a load of 21 on 8
  // cores).
  if (!reporter.PrintRatio("BM_V3DBomb_Ours", "BM_V3DBomb_PlainInflate", ".v3d bomb refusal", RatioGoal,
                           true))
    Fail("ratio of the .v3d refusal");
  if (const auto median = reporter.MedianCpuTime("BM_V3DBomb_Ours")) {
    std::printf(
        ".v3d bomb refusal: median %.2f ms of CPU time (%.2f ms real, min %.2f ms), goal < %.0f ms%s\n",
        *median, *reporter.MedianTime("BM_V3DBomb_Ours"), *reporter.MinTime("BM_V3DBomb_Ours"), TimeGoalMs,
        *median < TimeGoalMs ? "" : "  ABOVE GOAL");
    if (*median >= TimeGoalMs)
      Fail("time of the .v3d refusal");
  }
  if (const auto median = reporter.MedianTime("BM_ZipBomb_Ours"))
    std::printf("zip bomb refusal: median %.2f us (min %.2f us)\n", *median,
                *reporter.MinTime("BM_ZipBomb_Ours"));
  else
    Fail("the zip bomb was not refused by its declared sizes");
  benchmark::Shutdown();
  return Failed ? 1 : 0;
}
