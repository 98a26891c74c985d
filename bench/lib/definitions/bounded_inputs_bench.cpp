// What hostile and large inputs cost the readers: each is built in code, read in rounds, each read
// in a forked child (peak resident set reset before the read, VmHWM after it), and must end within
// its goals, refused with the message of its limit or read whole.
//
// Time goals are judged against a yardstick measured in the same run, so that the verdict holds on
// a core of any speed: the legitimate file below, read first. A hostile input may take at most
// HostileTimeGoal times the yardstick's CPU time: each of nine rounds (TimedRounds) reads the case
// and the yardstick back to back, and the lowest CPU time of the case over the lowest of the
// yardstick is judged (the median of the rounds' ratios printed beside it, and the wall time, which
// a loaded machine stretches). Memory goals are absolute: 600 MB unless the case names the cap its
// caller set and 64 MiB, judged on the highest peak of the rounds.
//
// - Legitimate: the text of the benchmark's 1M-triangle grid written as values parses within the
//   tree's default limit; its CPU time is the yardstick, without goals of its own.
// - JSON tree: zipped .v3d files (JSON body) of empty lists, {"Z":[[],[],...]}, with bodies of
//   60 MiB and 200 MiB deflated at the fastest level; the tree's limit refuses them.
// - Zero fill: zipped .v3d files of 1,000 and 4,000 meshes, each claiming "VertexCount" 87381 and
//   "IndexCount" 262144 with one value; the model's zero-fill limit refuses them.
// - Lights: a model whose "Lights" list holds 4,000 elements without Id; it reads whole.
// - Bitmap: a PNG of 16384 x 16384 one-bit pixels (some 35 KB); the pixel limit refuses it.
// - Octree: a mesh of 174,762 point-sized triangles in one point (the most a 1 MiB zero fill of
//   16-bit indices makes); the tree builds.
// - Huge strings: a model whose "Filename" is 250 MiB of "a", as a zipped .v3d with a BSON body and
//   with a JSON body (wrapped in escaped line breaks, so the text needs decoding); each reads, held
//   once in the tree and once in the model, within the tree's limit and 64 MiB; the JSON body's read
//   also within TextOverBinaryGoal times the BSON body's, read in the same rounds.
// - Package: one stream asset of 500 MiB of zeros, saved by the project; it opens holding the entry
//   once, within the zip entry cap and 64 MiB.
// - Random entry: a package holding one stream asset of 300 MiB of random bytes (deflate stores
//   them as they are): its zip entry read alone, and the package opened, each within the entry's
//   size and 64 MiB (the compressed bytes are inflated as they are read, never held whole).
// - Imports: a 300 MiB stream asset of random bytes imported into a package in memory costs at most
//   its data, its compressed bytes and 64 MiB above what the process held before (its input); one
//   of 520 MiB is refused by the zip entry cap before it is copied, within 64 MiB and a tenth of the
//   yardstick. The 300 MiB import is no hostile input: deflating its random bytes is its time, and
//   it has no time goal.
// - Changes: a package file holding an 8x8 texture and a 300 MiB random entry, opened (the peer of
//   the next two), its entry replaced in place (peer: the in-memory import above), its texture
//   re-imported and the package saved to its own file; each costs what changes (see main). The
//   re-import and the save cost about what the open does.
// - Picture: a 10000 x 10000 one-bit PNG (below the pixel limit) decodes into the bitmap, the
//   decoder's surface handed back as it is converted: within the limit's BGRA bytes and 64 MiB.
// - Textures: a 32-bit RLE TGA and a DXT1 DDS of 16384 x 16384 are refused from their headers by
//   the bitmap's pixel limit, within the pixel limit's BGRA bytes and 64 MiB.
//
// Each input is made in the child before its peak is reset, so "before" includes the input.
//
// Memory: the allocator regime of bench_setup.h. The run fails at its end when a case misses its
// outcome or a goal.

#include <algorithm>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Vantrel.Units.h"
#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "definitions/Vantrel.V3D.Loader.h"
#include "rtl/ioutils.h"
#include "rtl/json.h"
#include "rtl/streams.h"
#include "rtl/zip.h"
#include "rtl/zlib_streams.h"
#include "support/bench_setup.h"
#include "support/black_png.h"
#include "ui/bitmap.h"
#include "utils/Vantrel.Utils.BVH.h"

namespace {

using namespace vantrel;

// A hostile input's CPU time over the yardstick's, in rounds that read both back to back. The goal
// keeps the strictness of the 2 s it replaces: on the machine where that held, the 60 MiB body of
// empty lists took 1.72 s, so 2 s was 1.16 times that case, which measures 2.0 yardsticks (median
// 2.02, lowest 1.95 in the rounds of one run); 1.16 x 2.0 = 2.3, rounded up to 2.5.
constexpr double HostileTimeGoal = 2.5;
// The refused 520 MiB import: refused from the source's size, before any copy.
constexpr double RefusalTimeGoal = 0.1;
constexpr double MemoryGoalMB = 600;
// Changes of a package holding a 300 MiB entry, in CPU time of their peers (see main).
constexpr double ReplaceTimeGoal = 1.5;
constexpr double SmallChangeTimeGoal = 1.5;
constexpr double SaveTimeGoal = 2.5;
// The huge string of a JSON body against the same string in a BSON body, in the same rounds. Both
// inflate the same bytes and copy the string into the tree and the model; the JSON read also finds
// its escapes and decodes it, which may cost half as much again. The yardstick, a parse of many
// small values, weighs the copies' page faults and memory traffic differently from the reads of one
// long string, so the two bodies are held against each other too.
constexpr double TextOverBinaryGoal = 1.5;
bool Failed = false;

constexpr int64_t MiB = int64_t{1} << 20;

// Hands a body's text to deflate, piece by piece; the last piece finishes the stream.
using TFeed = std::function<void(const std::string&, bool)>;

// A zipped .v3d of AFormat whose body AWrite streams through deflate at ALevel as zlib data.
rtl::TBytes DeflatedV3D(TVantrelV3DFormat AFormat, int ALevel,
                        const std::function<void(const TFeed&)>& AWrite) {
  rtl::TBytesStream stream;
  TVantrelV3DHeader::Create(true, AFormat).WriteTo(stream);
  z_stream z{};
  deflateInit(&z, ALevel);
  std::vector<Bytef> buffer(1 << 16);
  AWrite([&](const std::string& AText, bool ALast) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    z.avail_in = static_cast<uInt>(AText.size());
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, ALast ? Z_FINISH : Z_NO_FLUSH);
      stream.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  });
  deflateEnd(&z);
  return stream.Bytes();
}

// ACount copies of AElement, comma-separated, streamed through deflate at ALevel as zlib data
// behind a zipped JSON .v3d header.
rtl::TBytes ZippedV3D(const std::string& AHead, const std::string& AElement, int64_t ACount,
                      const std::string& ATail, int ALevel = 9) {
  return DeflatedV3D(TVantrelV3DFormat::JSONFormat, ALevel, [&](const TFeed& feed) {
    feed(AHead, false);
    std::string block;
    for (int i = 0; i < 4096; ++i)
      block += "," + AElement;
    int64_t done = 0;
    if (ACount > 0) {
      feed(AElement, false);
      done = 1;
    }
    for (; done + 4096 <= ACount; done += 4096)
      feed(block, false);
    for (; done < ACount; ++done)
      feed("," + AElement, false);
    feed(ATail, true);
  });
}

// AHead, ACount bytes of 'a', ATail, deflated at the fastest level.
void FeedRun(const TFeed& AFeed, const std::string& AHead, int64_t ACount, const std::string& ATail) {
  AFeed(AHead, false);
  const std::string block(MiB, 'a');
  for (int64_t done = 0; done < ACount; done += MiB)
    AFeed(done + MiB <= ACount ? block : block.substr(0, size_t(ACount - done)), false);
  AFeed(ATail, true);
}

// A model whose "Filename" is ACount bytes of 'a', as a zipped .v3d: a BSON body, or a JSON body
// whose string starts and ends with an escaped line break.
rtl::TBytes HugeFilenameV3D(TVantrelV3DFormat AFormat, int64_t ACount) {
  return DeflatedV3D(AFormat, 1, [&](const TFeed& AFeed) {
    if (AFormat == TVantrelV3DFormat::JSONFormat) {
      FeedRun(AFeed, R"({"Filename":"\n)", ACount - 2, R"(\n"})");
      return;
    }
    // {"Filename": string}: the document's size, the element (type, name, size with its NUL), NULs.
    const int32_t textBytes = int32_t(ACount) + 1;
    const int32_t documentBytes = 4 + 1 + 9 + 4 + textBytes + 1;
    std::string head(4, '\0');
    std::memcpy(head.data(), &documentBytes, 4);
    head += '\x02';
    head += std::string("Filename", 9);
    head.append(reinterpret_cast<const char*>(&textBytes), 4);
    FeedRun(AFeed, head, ACount, std::string(2, '\0'));
  });
}

// The name of the file AWrite wrote, as the case's input.
rtl::TBytes FileInput(const std::string& AName, const std::function<void(rtl::TStream&)>& AWrite) {
  const std::string file = rtl::TPath::Combine(rtl::TPath::GetTempPath(), AName);
  {
    rtl::TFileStream stream(file, rtl::fmCreate);
    AWrite(stream);
  }
  return rtl::TBytes(file.begin(), file.end());
}

std::string FileOf(const rtl::TBytes& AInput) {
  return std::string(AInput.begin(), AInput.end());
}

void WriteLE(rtl::TStream& AStream, uint32_t AValue, int ABytes) {
  AStream.WriteBuffer(&AValue, ABytes);
}

// A 32-bit RLE TGA of ASide x ASide black pixels: a run packet per 128 pixels.
void WriteRleTga(rtl::TStream& AStream, int32_t ASide) {
  const uint8_t head[12] = {0, 0, 10};
  AStream.WriteBuffer(head, sizeof head);
  WriteLE(AStream, uint32_t(ASide), 2);
  WriteLE(AStream, uint32_t(ASide), 2);
  const uint8_t depth[2] = {32, 8};
  AStream.WriteBuffer(depth, 2);
  const uint8_t packet[5] = {0xFF, 0, 0, 0, 0};
  std::string packets;
  for (int i = 0; i < 4096; ++i)
    packets.append(reinterpret_cast<const char*>(packet), sizeof packet);
  for (int64_t left = int64_t(ASide) * ASide / 128; left > 0; left -= 4096)
    AStream.WriteBuffer(packets.data(), std::min<int64_t>(left, 4096) * 5);
}

// A DXT1 DDS of ASide x ASide zero blocks, one level.
void WriteDxt1Dds(rtl::TStream& AStream, int32_t ASide) {
  const uint32_t linearSize = uint32_t(ASide) * uint32_t(ASide) / 2;
  uint32_t header[32] = {};
  std::memcpy(header, "DDS ", 4);
  header[1] = 124;
  header[2] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000;
  header[3] = uint32_t(ASide);
  header[4] = uint32_t(ASide);
  header[5] = linearSize;
  header[19] = 32;
  header[20] = 0x4;
  std::memcpy(&header[21], "DXT1", 4);
  header[27] = 0x1000;
  AStream.WriteBuffer(header, sizeof header);
  const std::string zeros(MiB, '\0');
  for (int64_t left = linearSize; left > 0; left -= MiB)
    AStream.WriteBuffer(zeros.data(), std::min<int64_t>(left, MiB));
}

// Decodes the picture file named by AInput as a texture asset does.
std::string DecodeTexture(const rtl::TBytes& AInput) {
  rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* package = manager->AddEmptyPackage("textures");
  auto* texture =
      dynamic_cast<TVantrelTextureAsset*>(package->GetGroup(1)->GetAssetFromFile(FileOf(AInput), false));
  ui::TBitmap* bitmap = texture ? texture->Bitmap() : nullptr;
  return bitmap ? "read" : "no bitmap";
}

// The text of the benchmark's 1M-triangle grid written as values: 708 x 708 vertices with
// position, normal and one texture coordinate, and 999,698 triangles of 32-bit indices.
std::string GridMeshText() {
  constexpr int Side = 708;
  std::string positions, normals, texCoords, indices;
  char number[32];
  const auto add = [&](std::string& AList, double AValue) {
    std::snprintf(number, sizeof number, "%.9g", AValue);
    if (!AList.empty())
      AList += ',';
    AList += number;
  };
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      const double jitter = ((x * 7919 + y * 104729) % 1000) / 1e5;
      add(positions, x / double(Side) + jitter);
      add(positions, y / double(Side) - jitter);
      add(positions, jitter * 3);
      add(normals, jitter);
      add(normals, -jitter);
      add(normals, 1 - jitter);
      add(texCoords, x / double(Side - 1));
      add(texCoords, y / double(Side - 1));
    }
  for (int y = 0; y + 1 < Side; ++y)
    for (int x = 0; x + 1 < Side; ++x) {
      const int a = y * Side + x;
      for (const int index : {a, a + 1, a + Side, a + 1, a + Side + 1, a + Side})
        add(indices, index);
    }
  return R"({"Type":"Vantrel.DefTypes.TModelDef","Children":[{"Type":"Vantrel.DefTypes.TMeshDef",)"
         R"("VertexFormat":"Vertex,Normal,TexCoord0","VertexCount":501264,"VerticesDataType":"Values",)"
         R"("Vertices":{"Positions":[)" +
         positions + R"(],"Normals":[)" + normals + R"(],"TexCoord0":[)" + texCoords +
         R"(]},"IndexFormat":1,"IndexCount":2999094,"IndicesDataType":"Values","Indices":[)" + indices +
         "]}]}";
}

std::string LoadV3D(const rtl::TBytes& AFile) {
  rtl::TBytesStream stream(AFile);
  TVantrelLoader* loader = TVantrelLoader::GetLoaderByExtension(".v3d");
  const TOwned<TModelDef> model(
      loader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("m.v3d")));
  return "read";
}

double StatusMB(const char* AField) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(AField))
      return std::atof(line.c_str() + std::string(AField).size()) / 1024;
  return -1;
}

struct TCase {
  std::string Name;
  // Makes the input, in the child before its peak is reset.
  std::function<rtl::TBytes()> Make;
  // Reads the input; returns what happened: "read", or the refusal's message.
  std::function<std::string(const rtl::TBytes&)> Run;
  // What the outcome contains.
  std::string Expected;
  // Whether the time and memory goals apply (not to the legitimate file, which is the yardstick).
  bool Goals = true;
  // The memory goal: the cap the reader's caller set and 64 MiB, where the case names one.
  double MemoryGoal = MemoryGoalMB;
  // The CPU time goal as a multiple of the yardstick's; 0: none.
  double TimeGoal = HostileTimeGoal;
  // The memory goal is judged on the peak above the resident set before the read (an input held
  // in memory), not on the peak itself.
  bool MemoryAboveBefore = false;
  // The case whose CPU time the time goal is a multiple of, read in the same rounds; empty: the
  // yardstick.
  std::string Peer = {};
};

// The process's CPU time (user and system, all threads) in seconds.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What one read of a case gave, as its child reports it.
struct TRead {
  size_t InputBytes = 0;
  double Seconds = 0, Cpu = 0, Before = 0, Peak = 0;
  std::string Outcome;
  bool Reported = false;
  int Status = 0;
};

// Makes and reads the case's input once in a forked child.
TRead ReadInChild(const TCase& ACase) {
  int pipes[2];
  if (pipe(pipes) != 0)
    std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    const rtl::TBytes input = ACase.Make();
    // What making the input freed goes back, so that the peak is the read's own.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = StatusMB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    std::string outcome;
    try {
      outcome = ACase.Run(input);
    } catch (const rtl::Exception& E) {
      outcome = E.Message();
    } catch (const std::exception& E) {
      outcome = std::string("foreign exception: ") + E.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    const double peak = StatusMB("VmHWM:");
    char line[1024];
    std::snprintf(line, sizeof line, "%zu %.3f %.3f %.1f %.1f %s", input.size(), seconds, cpu, before, peak,
                  outcome.substr(0, 900).c_str());
    const ssize_t written = write(pipes[1], line, std::strlen(line));
    _exit(written > 0 ? 0 : 1);
  }
  close(pipes[1]);
  std::string report;
  char buffer[1024];
  for (ssize_t count; (count = ::read(pipes[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, size_t(count));
  close(pipes[0]);
  TRead read;
  waitpid(child, &read.Status, 0);
  int used = 0;
  read.Reported = std::sscanf(report.c_str(), "%zu %lf %lf %lf %lf %n", &read.InputBytes, &read.Seconds, &read.Cpu,
                              &read.Before, &read.Peak, &used) == 5;
  if (read.Reported)
    read.Outcome = report.substr(size_t(used));
  return read;
}

// Reads of the yardstick alone, each in a child of its own: its figures printed for scale.
constexpr int ReadsPerCase = 3;
// Rounds of a case with a time goal and its peer. The CPU time of a read that holds hundreds of MiB
// is in good part the kernel clearing fresh pages, and on this virtual machine that part alone
// spreads sixfold from one child to the next: the 250 MiB string of a BSON body read in ten
// children took 0.19 to 0.25 s of user time each, and 0.13 to 1.20 s of system time (15 Dec 2026,
// its user time the same in every child). The large buffers ask for huge pages, and the machine
// gives a process its free 2 MiB blocks back from the host as it first writes them, some at once
// and some after a wait: 250 MiB so written took from 0.04 to 0.65 s, where page by page it took
// 0.10 to 0.15 s. Judged on the median of three rounds' ratios, one run read 4.2 yardsticks and
// the next 7.4, while its fastest round read 1.2. The work of each side is the same in every read
// and the machine only ever adds to its time, so each side reads in nine rounds and the lowest CPU
// time of the case is judged over the lowest of its peer (the median of the rounds' ratios printed
// beside it). A case without a time goal reads three.
constexpr int TimedRounds = 9;

// The legitimate read whose CPU time the time goals are multiples of.
const TCase* Yardstick = nullptr;
// Every case, for finding a case's peer by its name.
const std::vector<TCase>* AllCases = nullptr;

const TCase* PeerOf(const TCase& ACase) {
  if (ACase.Peer.empty() || !AllCases)
    return Yardstick;
  for (const TCase& c : *AllCases)
    if (c.Name == ACase.Peer)
      return &c;
  std::printf("%s: no peer named \"%s\"\n", ACase.Name.c_str(), ACase.Peer.c_str());
  std::abort();
}

// A case's reads, each paired with a read of the yardstick right before or after it (the order
// swapping from one round to the next), so that both sides of a round share the machine's load.
struct TRounds {
  std::vector<TRead> Reads;
  std::vector<double> Ratios;
  // The peer's CPU time in each round.
  std::vector<double> PeerCpus;
  bool Reported = true;
};

TRounds ReadRounds(const TCase& ACase, const TCase* APeer) {
  TRounds rounds;
  const int count = APeer && ACase.TimeGoal > 0 ? TimedRounds : ReadsPerCase;
  for (int i = 0; i < count && rounds.Reported; ++i) {
    TRead peer;
    if (APeer && i % 2 == 1)
      peer = ReadInChild(*APeer);
    rounds.Reads.push_back(ReadInChild(ACase));
    if (APeer && i % 2 == 0)
      peer = ReadInChild(*APeer);
    const TRead& read = rounds.Reads.back();
    if (!read.Reported)
      std::printf("%s: the child reported nothing (status %d)\n", ACase.Name.c_str(), read.Status);
    rounds.Reported = read.Reported && (!APeer || peer.Reported);
    rounds.Ratios.push_back(APeer && peer.Cpu > 0 ? read.Cpu / peer.Cpu : 1);
    if (APeer)
      rounds.PeerCpus.push_back(peer.Cpu);
  }
  return rounds;
}

// Runs the case in its rounds; prints the median CPU time with the reads' range, the ratio of the
// lowest CPU times of the case and its peer with the median of the rounds' ratios beside it (see
// TimedRounds), the highest peak resident set and the outcome, and judges them.
void Measure(const TCase& ACase) {
  const TCase* peer = ACase.Goals ? PeerOf(ACase) : nullptr;
  TRounds rounds = ReadRounds(ACase, peer);
  if (!rounds.Reported) {
    Failed = true;
    return;
  }
  std::vector<double> cpus;
  double seconds = 0, peak = 0, above = 0;
  bool expected = true;
  for (const TRead& read : rounds.Reads) {
    cpus.push_back(read.Cpu);
    seconds = std::max(seconds, read.Seconds);
    peak = std::max(peak, read.Peak);
    above = std::max(above, read.Peak - read.Before);
    expected = expected && read.Outcome.find(ACase.Expected) != std::string::npos;
  }
  std::sort(cpus.begin(), cpus.end());
  std::sort(rounds.Ratios.begin(), rounds.Ratios.end());
  const double cpu = cpus[cpus.size() / 2], median = rounds.Ratios[rounds.Ratios.size() / 2];
  // Judged on the lowest CPU time of each side (TimedRounds) where the case has a peer.
  const bool onLowest = !rounds.PeerCpus.empty();
  const double lowestPeer = onLowest ? *std::min_element(rounds.PeerCpus.begin(), rounds.PeerCpus.end()) : 0;
  const double ratio = onLowest && lowestPeer > 0 ? cpus.front() / lowestPeer : median;
  char judged[160];
  if (onLowest)
    std::snprintf(judged, sizeof judged, "lowest of %zu rounds each, %.3f s over %.3f s; the rounds' median %.3f",
                  cpus.size(), cpus.front(), lowestPeer, median);
  else
    std::snprintf(judged, sizeof judged, "median of the rounds, lowest %.3f", rounds.Ratios.front());
  const TRead& first = rounds.Reads.front();
  // The time goal is judged on the read's CPU time: it bounds the work a hostile input makes, which
  // the wall time of a loaded machine does not show (the 60 MiB body of empty lists took 18.7 s of
  // wall time at a load of 21 on 8 cores); and against the yardstick's in the same round, which a
  // slower core or a busier machine slows alike.
  const bool inTime = !ACase.Goals || ACase.TimeGoal <= 0 || ratio <= ACase.TimeGoal;
  const double memory = ACase.MemoryAboveBefore ? above : peak;
  const bool inMemory = !ACase.Goals || memory < ACase.MemoryGoal;
  char timeGoal[64] = "no time goal";
  if (ACase.Goals && ACase.TimeGoal > 0)
    std::snprintf(timeGoal, sizeof timeGoal, "goal %.2f", ACase.TimeGoal);
  std::printf("%s (%zu bytes): %.3f s of CPU time (median of %zu reads, %.3f-%.3f; at most %.3f s wall)\n"
              "  %.3f of %s (%s; %s)%s\n"
              "  peak resident set %.1f MB (%.1f MB before; %s %.1f MB, goal %.0f MB)%s\n"
              "  -> %s\n",
              ACase.Name.c_str(), first.InputBytes, cpu, cpus.size(), cpus.front(), cpus.back(), seconds,
              ratio, ACase.Peer.empty() ? "the yardstick" : ("\"" + ACase.Peer + "\"").c_str(), judged, timeGoal,
              inTime ? "" : "  ABOVE GOAL", peak, first.Before,
              ACase.MemoryAboveBefore ? "judged above before" : "judged", memory, ACase.MemoryGoal,
              inMemory ? "" : "  ABOVE GOAL", first.Outcome.c_str());
  if (!expected || !inTime || !inMemory) {
    std::printf("FAILED: %s\n", expected ? "goal" : ("expected \"" + ACase.Expected + "\"").c_str());
    Failed = true;
  }
  if (!ACase.Goals)
    Yardstick = &ACase;
}

// Random bytes from a fixed seed: deflate finds nothing to pack in them.
rtl::TBytes RandomBytes(int64_t ACount, uint64_t ASeed = 0x9E3779B97F4A7C15ull) {
  rtl::TBytes bytes(static_cast<size_t>(ACount));
  uint64_t state = ASeed;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, 8);
  }
  return bytes;
}

// A caller's bytes read in place, so that a case reads its input without a copy of it.
class TInputStream : public rtl::TCustomMemoryStream {
public:
  explicit TInputStream(const rtl::TBytes& ABytes) {
    SetPointer(const_cast<uint8_t*>(ABytes.data()), static_cast<int64_t>(ABytes.size()));
  }
  int64_t Write(const void*, int64_t) override { return 0; }
};

constexpr int64_t RandomAssetBytes = 300 * MiB;

// The package of one stream asset of 500 MiB of zeros, saved by the project once: the rounds read
// the same file, and none makes its 500 MiB again right before its read.
rtl::TBytes ZerosPackage() {
  const std::string file = rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bounded-zeros.pak");
  if (!rtl::TFile::Exists(file)) {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("zeros");
    {
      rtl::TBytesStream zeros(rtl::TBytes(size_t(500 * MiB), 0));
      package->GetAssetFromStream(4, "zeros.txt", &zeros);
    }
    package->SaveToFile(file);
  }
  return rtl::TBytes(file.begin(), file.end());
}

// The package of one stream asset of RandomAssetBytes random bytes, saved once and read by the
// cases that follow.
rtl::TBytes RandomPackage() {
  const std::string file = rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bounded-random.pak");
  if (!rtl::TFile::Exists(file)) {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("random");
    {
      const rtl::TBytes random = RandomBytes(RandomAssetBytes);
      TInputStream input(random);
      package->GetAssetFromStream(4, "random.txt", &input);
    }
    package->SaveToFile(file);
  }
  return rtl::TBytes(file.begin(), file.end());
}

// Opens the package file named by the input and checks that its stream asset AName holds ASize bytes.
std::function<std::string(const rtl::TBytes&)> OpensStreamAsset(const std::string& AName, int64_t ASize) {
  return [=](const rtl::TBytes& AInput) {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->LoadPackageFromFile(FileOf(AInput));
    TVantrelAssetsGroup* group = package->GetGroup(4);
    auto* asset =
        group ? dynamic_cast<TVantrelStreamAsset*>(group->FindAssetByFilename(AName, false)) : nullptr;
    return std::string(asset && asset->Stream()->GetSize() == ASize ? "read" : "no asset");
  };
}

// Imports AInput as a stream asset of a new package in memory.
std::string ImportStreamAsset(const rtl::TBytes& AInput) {
  rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
  TVantrelAssetsPackage* package = manager->AddEmptyPackage("imports");
  TInputStream input(AInput);
  auto* asset = dynamic_cast<TVantrelStreamAsset*>(package->GetAssetFromStream(4, "import.txt", &input));
  return asset && asset->Stream()->GetSize() == int64_t(AInput.size()) ? "read" : "no asset";
}

rtl::TBytes TinyPicture(uint32_t AColor) {
  ui::TBitmap picture(8, 8);
  picture.Clear(AColor);
  rtl::TBytesStream png;
  picture.SaveToStream(png);
  return rtl::TBytes(png.Bytes().begin(), png.Bytes().begin() + png.GetSize());
}

// The package of an 8x8 texture followed by a stream asset of RandomAssetBytes random bytes, saved
// once; each change case works on a copy of it (ChangedPackageFile), made before its peak is reset.
std::string BigPackageFile() {
  const std::string file = rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bounded-big.pak");
  if (!rtl::TFile::Exists(file)) {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = manager->AddEmptyPackage("big");
    rtl::TBytesStream png(TinyPicture(0xFF336699));
    package->GetAssetFromStream(1, "tiny.png", &png);
    {
      const rtl::TBytes random = RandomBytes(RandomAssetBytes);
      TInputStream input(random);
      package->GetAssetFromStream(4, "random.txt", &input);
    }
    package->SaveToFile(file);
  }
  return file;
}

std::string ChangedPackageFile() {
  return rtl::TPath::Combine(rtl::TPath::GetTempPath(), "bounded-changed.pak");
}

// A fresh copy of the big package to change; the input is the copy's name.
rtl::TBytes CopyOfBigPackage() {
  std::filesystem::copy_file(BigPackageFile(), ChangedPackageFile(), std::filesystem::copy_options::overwrite_existing);
  const std::string file = ChangedPackageFile();
  return rtl::TBytes(file.begin(), file.end());
}

// Opens the package file of AFile, runs AChange on it and checks that the file then opens with
// its stream asset of AStreamSize bytes.
std::string ChangePackage(const std::string& AFile, int64_t AStreamSize,
                          const std::function<void(TVantrelAssetsPackage&)>& AChange) {
  {
    rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
    AChange(*manager->LoadPackageFromFile(AFile));
  }
  rtl::TZipFile zip;
  zip.Open(AFile, rtl::TZipMode::zmRead);
  for (int i = 0; i < zip.GetFileCount(); ++i)
    if (zip.GetFileName(i).ends_with("random.txt"))
      return zip.GetFileInfo(i).UncompressedSize == AStreamSize ? "read" : "wrong size";
  return "no stream asset";
}

TVantrelAsset* FindAsset(TVantrelAssetsPackage& APackage, int AGroup, const std::string& AName) {
  TVantrelAssetsGroup* group = APackage.GetGroup(AGroup);
  TVantrelAsset* asset = group ? group->FindAssetByFilename(AName, false) : nullptr;
  if (!asset)
    throw rtl::Exception("no asset " + AName);
  return asset;
}

} // namespace

int main(int argc, char** argv) {
  // --only=<text>: only the cases whose name holds the text (the yardstick always runs).
  std::string only;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--only="))
      only = argv[i] + 7;
  vbench::Initialize(&argc, argv);
  InitializeUnits();
  std::printf("limits: JSON tree %lld bytes, model zero fill %lld bytes, decoded picture %llu pixels\n",
              static_cast<long long>(rtl::TJSONValue::GetMaxTreeBytes()),
              static_cast<long long>(TModelDef::GetMaxZeroFillBytes()),
              static_cast<unsigned long long>(ui::TBitmap::GetMaxDecodedPixels()));
  const std::string treeLimit = "limit for a JSON tree";
  const std::string mesh =
      R"({"Type":"Vantrel.DefTypes.TMeshDef","VertexFormat":"Vertex","VertexCount":87381,)"
      R"("VerticesDataType":"Values","Vertices":{"Positions":[0,0,0]},"IndexFormat":1,)"
      R"("IndexCount":262144,"IndicesDataType":"Values","Indices":[0]})";
  const std::string model = R"({"Type":"Vantrel.DefTypes.TModelDef","Children":[)";
  std::vector<TCase> cases;
  const auto loadV3D = [](const rtl::TBytes& AFile) { return LoadV3D(AFile); };
  // The yardstick goes first: the time goals of the cases after it are multiples of its time.
  cases.push_back({"legitimate: the 1M-triangle grid as values, parsed",
                   [] {
                     const std::string text = GridMeshText();
                     return rtl::TBytes(text.begin(), text.end());
                   },
                   [](const rtl::TBytes& AText) {
                     const auto tree = rtl::TJSONValue::ParseJSONValue(
                         std::string_view(reinterpret_cast<const char*>(AText.data()), AText.size()), true);
                     return std::string(tree ? "read" : "no tree");
                   },
                   "read", false});
  for (const int64_t mib : {60, 200})
    // The fastest level deflates these lists some 230 times; both bodies lie within the .v3d body
    // cap (256 MiB unless set), so what refuses them is the JSON tree's limit.
    cases.push_back({"JSON tree, " + std::to_string(mib) + " MiB body of empty lists",
                     [mib] { return ZippedV3D(R"({"Z":[)", "[]", mib * (1 << 20) / 3, "]}", 1); }, loadV3D,
                     treeLimit});
  for (const int meshes : {1000, 4000})
    cases.push_back({"zero fill, " + std::to_string(meshes) + " meshes",
                     [=] { return ZippedV3D(model, mesh, meshes, "]}"); }, loadV3D,
                     "limit for a model's zero-filled data"});
  cases.push_back({"lights, 4,000 without Id", [] { return ZippedV3D(R"({"Lights":[)", "{}", 4000, "]}"); },
                   loadV3D, "read"});
  cases.push_back({"bitmap, 16384 x 16384 one-bit PNG", [] { return vtest::BlackOneBitPng(16384, 16384); },
                   [](const rtl::TBytes& APng) {
                     rtl::TBytesStream stream(APng);
                     ui::TBitmap bitmap;
                     bitmap.LoadFromStream(stream);
                     return std::string("read");
                   },
                   "picture too large"});
  cases.push_back(
      {"octree, 174,762 triangles in one point",
       [] {
         const std::string text = R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",)"
                                  R"("Vertices":{"Positions":[1,2,3]},"IndexFormat":0,"IndexCount":524286,)"
                                  R"("Indices":""})";
         return rtl::TBytes(text.begin(), text.end());
       },
       [](const rtl::TBytes& AText) {
         const auto json = rtl::TJSONValue::ParseJSONValue(
             std::string_view(reinterpret_cast<const char*>(AText.data()), AText.size()), true);
         TMeshDef mesh;
         mesh.FromJSON(nullptr, *dynamic_cast<const rtl::TJSONObject*>(json.get()));
         TBVHGeometry geometry(mesh.GetVertexSource(), mesh.GetIndexSource(), TMatrix3D::Identity());
         BuildBVH(&geometry);
         return std::string(geometry.NumTriangles == 174762 ? "read" : "wrong triangle count");
       },
       "read"});
  constexpr int64_t HugeString = 250 * MiB;
  const double treeGoal = double(rtl::TJSONValue::GetMaxTreeBytes() / MiB + 64);
  const auto readsHugeFilename = [](const rtl::TBytes& AFile) {
    rtl::TBytesStream stream(AFile);
    TVantrelLoader* loader = TVantrelLoader::GetLoaderByExtension(".v3d");
    const TOwned<TModelDef> model(
        loader->LoadModelDefFromStream(&stream, TVantrelLoadOptions::Create("m.v3d")));
    return std::string(model->GetFilename().size() == size_t(HugeString) ? "read" : "wrong filename");
  };
  const auto hugeStringCase = [&](const char* ABody) {
    return std::string("huge string, zipped .v3d with a ") + ABody + " body, 250 MiB \"Filename\"";
  };
  for (const TVantrelV3DFormat format : {TVantrelV3DFormat::BSONFormat, TVantrelV3DFormat::JSONFormat})
    cases.push_back({hugeStringCase(format == TVantrelV3DFormat::BSONFormat ? "BSON" : "JSON"),
                     [=] { return HugeFilenameV3D(format, HugeString); }, readsHugeFilename, "read", true,
                     treeGoal});
  cases.push_back({"huge string, the JSON body against the BSON body",
                   [=] { return HugeFilenameV3D(TVantrelV3DFormat::JSONFormat, HugeString); },
                   readsHugeFilename, "read", true, treeGoal, TextOverBinaryGoal, false,
                   hugeStringCase("BSON")});
  cases.push_back({"package, one 500 MiB zero stream asset", ZerosPackage, OpensStreamAsset("zeros.txt", 500 * MiB),
                   "read", true, double(rtl::GetMaxZipEntrySize() / MiB + 64)});
  const double randomGoal = double(RandomAssetBytes / MiB + 64);
  cases.push_back({"zip entry, 300 MiB of random bytes, read alone", RandomPackage,
                   [](const rtl::TBytes& AInput) {
                     rtl::TZipFile zip;
                     zip.Open(FileOf(AInput), rtl::TZipMode::zmRead);
                     int largest = 0;
                     for (int i = 1; i < zip.GetFileCount(); ++i)
                       if (zip.GetFileInfo(i).UncompressedSize > zip.GetFileInfo(largest).UncompressedSize)
                         largest = i;
                     rtl::TBytes bytes;
                     zip.Read(largest, bytes);
                     return std::string(int64_t(bytes.size()) == RandomAssetBytes ? "read" : "wrong size");
                   },
                   "read", true, randomGoal});
  cases.push_back({"package, one 300 MiB random stream asset, opened", RandomPackage,
                   OpensStreamAsset("random.txt", RandomAssetBytes), "read", true, randomGoal});
  // Deflate stores random bytes as they are, in blocks of at most 64 KiB with 5 bytes of header.
  const double importGoal = double(RandomAssetBytes / MiB) * (2 + 5.0 / 65535) + 64;
  cases.push_back({"import, 300 MiB random stream asset into a package in memory",
                   [] { return RandomBytes(RandomAssetBytes); }, ImportStreamAsset, "read", true, importGoal,
                   0, true});
  cases.push_back({"import, 520 MiB stream asset, refused by the zip entry cap",
                   [] { return rtl::TBytes(size_t(520 * MiB), 0); }, ImportStreamAsset,
                   "limit for a zip entry", true, 64, RefusalTimeGoal, true});
  // Changes of a package file holding a 300 MiB entry cost what changes. Replacing that entry in
  // place is an import of its size (the peer: the same import into a package in memory); it holds
  // the new bytes and the old ones until the import ends, and within the same goal as the peer.
  // Re-importing the 8x8 texture in front of it, and saving the package to its own file, cost about
  // what opening the package does (the peer: opening it alone), within the entry and 64 MiB above
  // the copy of the package the case starts from.
  const std::string changeFile = ChangedPackageFile();
  cases.push_back({"package holding a 300 MiB entry, opened", CopyOfBigPackage,
                   [](const rtl::TBytes& AInput) {
                     return ChangePackage(FileOf(AInput), RandomAssetBytes, [](TVantrelAssetsPackage&) {});
                   },
                   "read", true, randomGoal, 0, true});
  cases.push_back({"package holding a 300 MiB entry, the entry replaced in place",
                   [] {
                     CopyOfBigPackage();
                     return RandomBytes(RandomAssetBytes, 0x2545F4914F6CDD1Dull);
                   },
                   [changeFile](const rtl::TBytes& AInput) {
                     return ChangePackage(changeFile, RandomAssetBytes, [&](TVantrelAssetsPackage& APackage) {
                       TInputStream input(AInput);
                       FindAsset(APackage, 4, "random.txt")->ImportFromStream("random.txt", &input, {});
                     });
                   },
                   "read", true, importGoal, ReplaceTimeGoal, true,
                   "import, 300 MiB random stream asset into a package in memory"});
  cases.push_back({"package holding a 300 MiB entry, its 8x8 texture re-imported", CopyOfBigPackage,
                   [](const rtl::TBytes& AInput) {
                     return ChangePackage(FileOf(AInput), RandomAssetBytes, [](TVantrelAssetsPackage& APackage) {
                       rtl::TBytesStream png(TinyPicture(0xFF00FF00));
                       FindAsset(APackage, 1, "tiny.png")->ImportFromStream("tiny.png", &png, {});
                     });
                   },
                   "read", true, randomGoal, SmallChangeTimeGoal, true, "package holding a 300 MiB entry, opened"});
  cases.push_back({"package holding a 300 MiB entry, saved to its own file", CopyOfBigPackage,
                   [](const rtl::TBytes& AInput) {
                     return ChangePackage(FileOf(AInput), RandomAssetBytes, [](TVantrelAssetsPackage& APackage) {
                       APackage.SaveToFile(APackage.GetFilename());
                     });
                   },
                   "read", true, randomGoal, SaveTimeGoal, true, "package holding a 300 MiB entry, opened"});
  // The pixel limit's BGRA bytes and 64 MiB: the decoder's surface is handed back as it is converted.
  const double pixelGoal = double(ui::TBitmap::GetMaxDecodedPixels() * ui::TBitmap::BytesPerPixel / MiB + 64);
  cases.push_back({"picture, 10000 x 10000 one-bit PNG",
                   [] {
                     // One row of noise gives the picture the data its size asks for.
                     return vtest::OneBitPng(10000, 10000, [](uint32_t AY, uint32_t AByte) {
                       return AY == 0 ? uint8_t((AByte * 2654435761u) >> 24) : uint8_t(0);
                     });
                   },
                   [](const rtl::TBytes& APng) {
                     rtl::TBytesStream stream(APng);
                     ui::TBitmap bitmap;
                     bitmap.LoadFromStream(stream);
                     return std::string(bitmap.Width() == 10000 ? "read" : "wrong size");
                   },
                   "read", true, pixelGoal});
  cases.push_back({"texture, 32-bit RLE TGA of 16384 x 16384",
                   [] {
                     return FileInput("bounded-rle.tga",
                                      [](rtl::TStream& AStream) { WriteRleTga(AStream, 16384); });
                   },
                   DecodeTexture, "picture too large", true, pixelGoal});
  cases.push_back({"texture, DXT1 DDS of 16384 x 16384",
                   [] {
                     return FileInput("bounded-dxt1.dds",
                                      [](rtl::TStream& AStream) { WriteDxt1Dds(AStream, 16384); });
                   },
                   DecodeTexture, "picture too large", true, pixelGoal});
  AllCases = &cases;
  for (const TCase& c : cases)
    if (!c.Goals || c.Name.find(only) != std::string::npos)
      Measure(c);
  for (const char* name : {"bounded-zeros.pak", "bounded-random.pak", "bounded-big.pak", "bounded-changed.pak",
                           "bounded-rle.tga", "bounded-dxt1.dds"})
    std::remove(rtl::TPath::Combine(rtl::TPath::GetTempPath(), name).c_str());
  return Failed ? 1 : 0;
}
