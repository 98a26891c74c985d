// The rollback journal trusted only as far as its file: what lies at its name decides nothing
// outside the file, a damaged or foreign journal is refused naming it with both files as they were,
// a live change's journal is never applied by another open, and the journal's name fits beside
// the real file whatever the file's name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/rtl/failing_folder_flush.h"
#include "rtl/file_io.h"
#include "rtl/file_lock.h"
#include "rtl/ioutils.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/little_endian.h"
#include "rtl/replacing_file_stream.h"
#include "rtl/scope_exit.h"
#include "rtl/zlib_streams.h"
#include "support/failed_save.h"
#include "support/hook_scope.h"
#include "support/private_disks.h"
#include "support/scratch_folder.h"
#include "support/unprivileged_child.h"

namespace {

using namespace rtl;
namespace fs = std::filesystem;

std::string Read(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written in place: the file keeps its inode, which its journal names.
void WriteInPlace(const std::string& AFile, const std::string& ABytes) {
  std::ofstream(AFile, std::ios::binary | std::ios::trunc) << ABytes;
}

// What a change killed after its first writes leaves of AFile: the file with 4 bytes written at 10
// and its size set to ASize, and the journal beside it (torn file first). The change is then rolled
// back, so AFile holds its old bytes again.
std::pair<std::string, std::string> TornByAChange(const std::string& AFile, int64_t ASize) {
  TJournaledFileStream stream(AFile);
  stream.SetPosition(10);
  stream.WriteBuffer("torn", 4);
  stream.SetSize(ASize);
  std::pair<std::string, std::string> left{Read(AFile), Read(FileJournalName(AFile))};
  stream.Rollback();
  return left;
}

// A file of ASize letters at AFile, and what a change killed after writing 4 bytes at 8000 leaves
// of it: the torn file and the journal (the change is then rolled back). With ASize at least
// 8000 + 64 KiB, 8000 lies between the stretches the fingerprint covers (the first 4 KiB, the last
// 64 KiB), so that no record contains a byte of them.
struct TTornBetweenStretches {
  std::string Old, Torn, Journal;
};
TTornBetweenStretches TornBetweenStretches(const std::string& AFile, int64_t ASize) {
  std::string old(static_cast<size_t>(ASize), '\0');
  for (size_t i = 0; i < old.size(); ++i)
    old[i] = static_cast<char>('a' + i % 26);
  WriteInPlace(AFile, old);
  TJournaledFileStream stream(AFile);
  stream.SetPosition(8000);
  stream.WriteBuffer("torn", 4);
  TTornBetweenStretches left{old, Read(AFile), Read(FileJournalName(AFile))};
  stream.Rollback();
  return left;
}

class JournaledFileStreamTest : public ::testing::Test {
protected:
  std::string File(const std::string& AName) const { return FScratch.File(AName); }

  // A file of 3000 bytes, the journal a change of it leaves when killed (4 bytes written at 10,
  // the file grown by 100) and the file as that change leaves it.
  void MakeTornFile() {
    FOld.resize(3000);
    for (size_t i = 0; i < FOld.size(); ++i)
      FOld[i] = static_cast<char>('a' + i % 26);
    WriteInPlace(FFile, FOld);
    std::tie(FTorn, FJournal) = TornByAChange(FFile, 3100);
    ASSERT_EQ(Read(FFile), FOld);
  }
  // The torn file back in place, and AJournal (when given) at the journal's name.
  void Restore(const std::string* AJournal) {
    WriteInPlace(FFile, FTorn);
    fs::remove_all(FileJournalName(FFile));
    if (AJournal)
      WriteInPlace(FileJournalName(FFile), *AJournal);
  }

  vtest::TScratchFolder FScratch{"journal"};
  const std::string FFile = File("p.bin");
  std::string FOld, FTorn, FJournal;
};

// The journal with its header's old size set to AOldSize (the header's check mended), and with
// ARecords, when given, in place of its records (the count mended).
std::string WithOldSize(std::string AJournal, uint64_t AOldSize,
                        const std::vector<std::string>* ARecords = nullptr) {
  auto* bytes = reinterpret_cast<uint8_t*>(AJournal.data());
  StoreLE64(bytes + 8, AOldSize);
  StoreLE32(bytes + 24, Crc32(0, bytes, 24));
  if (ARecords) {
    StoreLE64(bytes + 28, ARecords->size());
    StoreLE32(bytes + 36, Crc32(0, bytes + 28, 8));
    AJournal.resize(40);
    for (const std::string& record : *ARecords)
      AJournal += record;
  }
  return AJournal;
}

// A record of ALength bytes "x" at AOffset, its check right.
std::string Record(uint64_t AOffset, uint64_t ALength) {
  std::string record(20 + ALength, 'x');
  auto* bytes = reinterpret_cast<uint8_t*>(record.data());
  StoreLE64(bytes, AOffset);
  StoreLE64(bytes + 8, ALength);
  StoreLE32(bytes + 16, Crc32(Crc32(0, bytes, 16), bytes + 20, ALength));
  return record;
}

// Whether the test's file reads whole: whatever does not hold the torn change's bytes at 10.
bool ReadsWholeUnlessTorn(TStream& AFile) {
  std::string bytes(static_cast<size_t>(AFile.GetSize()), '\0');
  AFile.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes.compare(10, 4, "torn") != 0;
}

// Whatever lies at the journal's name, the next open writes nothing outside the file, waits on
// nothing and grows nothing: a journal that fits its file puts it back; anything else is refused,
// naming the file first and then what is at the journal's name, with both left as they were.
// Without a check that tells whether the file reads whole, a journal that is not the file's is
// refused too, and one whose header never became whole leaves the file as it is and goes. With
// the check, a file that reads whole is never rewritten, whatever the journal proves, and a
// journal too short for its header beside a torn file is refused as damaged. A stream opened
// before something appeared at the journal's name refuses it at its first write just the same.
TEST_F(JournaledFileStreamTest, WhateverLiesAtTheJournalsNameDecidesNothingOutsideTheFile) {
  MakeTornFile();
  const std::string journal = FileJournalName(FFile), outside = File("outside.txt");
  WriteInPlace(outside, "the user's own file");
  // The journal a change of another file leaves.
  std::string foreign;
  WriteInPlace(File("q.bin"), "another file, with content of its own");
  {
    TJournaledFileStream other(File("q.bin"));
    other.WriteBuffer("q", 1);
    other.SetPosition(0);
    other.WriteBuffer("r", 1);
    foreign = Read(FileJournalName(File("q.bin")));
  }
  fs::remove(File("q.bin"));
  // What a change killed after it only wrote past the file's end leaves: the file grown, and a
  // journal without records (bytes past the old end need no copy, only the old size).
  std::string grown, grownJournal;
  {
    TJournaledFileStream stream(FFile);
    stream.SetPosition(static_cast<int64_t>(FOld.size()));
    stream.WriteBuffer("more", 4);
    grown = Read(FFile);
    grownJournal = Read(FileJournalName(FFile));
    stream.Rollback();
  }
  enum TOutcome { Applied, AsItIs, Refused };
  struct TCase {
    std::string Name;
    std::function<void()> Place;
    TOutcome Outcome;
    // What a refusal says.
    const char* Why = "";
    // What meets the journal: an open of the file, unless given.
    std::function<void()> Meet = nullptr;
    // The open asks ReadsWholeUnlessTorn.
    bool Checked = false;
  };
  const char* const NotAJournal = "is not a journal";
  const char* const Damage = "is damaged";
  const char* const NotItsFile = "is not the file its journal";
  std::unique_ptr<TJournaledFileStream> opened;
  const std::vector<std::string> atZero = {Record(0, 1)}, far = {Record(INT64_MAX, 1)},
                                 atTheEnd = {Record((uint64_t{1} << 40) - 1, 1)},
                                 spread = {Record(0, 1), Record((uint64_t{1} << 44) - 1, 1)};
  std::vector<TCase> cases = {
      {"the journal of the change", [&] { Restore(&FJournal); }, Applied},
      {"the journal of a change that only grew the file",
       [&] {
         Restore(&grownJournal);
         WriteInPlace(FFile, grown);
       },
       Applied},
      {"a link to a file outside",
       [&] {
         Restore(nullptr);
         fs::create_symlink(outside, journal);
       },
       Refused, NotAJournal},
      {"a link made after a stream opened the file",
       [&] {
         Restore(nullptr);
         opened = std::make_unique<TJournaledFileStream>(FFile);
         fs::create_symlink(outside, journal);
       },
       Refused, NotAJournal, [&] { opened->WriteBuffer("x", 1); }},
      {"a dangling link",
       [&] {
         Restore(nullptr);
         fs::create_symlink(File("nowhere"), journal);
       },
       Refused, NotAJournal},
      {"a FIFO",
       [&] {
         Restore(nullptr);
         ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
       },
       Refused, NotAJournal},
      {"a folder",
       [&] {
         Restore(nullptr);
         fs::create_directory(journal);
       },
       Refused, NotAJournal},
      {"a socket",
       [&] {
         Restore(nullptr);
         const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(journal.size(), sizeof address.sun_path);
         journal.copy(address.sun_path, journal.size());
         ASSERT_EQ(::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(handle);
       },
       Refused, NotAJournal},
      {"another file's journal", [&] { Restore(&foreign); }, Refused, NotItsFile},
      {"a journal of the previous layout (the file named by device and inode)",
       [&] {
         std::string previous(48, '\0');
         auto* bytes = reinterpret_cast<uint8_t*>(previous.data());
         std::memcpy(bytes, "VJRNL002", 8);
         StoreLE64(bytes + 24, 3000);
         StoreLE32(bytes + 32, Crc32(0, bytes, 32));
         StoreLE32(bytes + 44, Crc32(0, bytes + 36, 8));
         Restore(&previous);
       },
       Refused, "an earlier version"},
      {"an old size of 2^40",
       [&] {
         const std::string grown = WithOldSize(FJournal, uint64_t{1} << 40);
         Restore(&grown);
       },
       Refused, NotItsFile},
      {"an old size of 2^40 and one record at 2^40 - 1",
       [&] {
         const std::string grown = WithOldSize(FJournal, uint64_t{1} << 40, &atTheEnd);
         Restore(&grown);
       },
       Refused, NotItsFile},
      {"an old size of 2^44 and records at 0 and 2^44 - 1",
       [&] {
         const std::string grown = WithOldSize(FJournal, uint64_t{1} << 44, &spread);
         Restore(&grown);
       },
       Refused, NotItsFile},
      {"an old size of 2^63 and a record at 0",
       [&] {
         const std::string negative = WithOldSize(FJournal, uint64_t{1} << 63, &atZero);
         Restore(&negative);
       },
       Refused, Damage},
      {"a record at 2^63 - 1",
       [&] {
         const std::string beyond = WithOldSize(FJournal, 3000, &far);
         Restore(&beyond);
       },
       Refused, Damage},
  };
  // Another version of the file, whole, whose changed bytes the journal's records cover: the
  // journal rebuilds its own old file from it, and would turn it into that file.
  std::string otherVersion = FOld;
  otherVersion.replace(10, 4, "WXYZ");
  cases.push_back({"the journal of the change beside another version of the file that reads whole",
                   [&] {
                     Restore(&FJournal);
                     WriteInPlace(FFile, otherVersion);
                   },
                   AsItIs, "", nullptr, true});
  cases.push_back({"the journal of the change beside the old file put back whole",
                   [&] {
                     Restore(&FJournal);
                     WriteInPlace(FFile, FOld);
                   },
                   AsItIs, "", nullptr, true});
  for (size_t length = 0; length < FJournal.size(); ++length) {
    cases.push_back({"cut to " + std::to_string(length) + " bytes",
                     [this, length] {
                       const std::string cut = FJournal.substr(0, length);
                       Restore(&cut);
                     },
                     length < 40 ? AsItIs : Refused, Damage});
    if (length <= 40)
      cases.push_back({"cut to " + std::to_string(length) + " bytes, the file checked",
                       [this, length] {
                         const std::string cut = FJournal.substr(0, length);
                         Restore(&cut);
                       },
                       Refused, Damage, nullptr, true});
  }
  for (size_t bit = 0; bit < FJournal.size() * 8; ++bit)
    cases.push_back({"bit " + std::to_string(bit) + " flipped",
                     [this, bit] {
                       std::string flipped = FJournal;
                       flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << bit % 8));
                       Restore(&flipped);
                     },
                     Refused, Damage});

  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    test.Place();
    const std::string before = Read(FFile);
    const auto started = std::chrono::steady_clock::now();
    try {
      if (test.Meet)
        test.Meet();
      else
        RecoverFileJournal(FFile, test.Checked ? TFileReadsWhole(ReadsWholeUnlessTorn) : nullptr);
      EXPECT_NE(test.Outcome, Refused) << "not refused";
    } catch (const Exception& error) {
      EXPECT_EQ(test.Outcome, Refused) << error.Message();
      EXPECT_NE(dynamic_cast<const EFOpenError*>(&error), nullptr) << error.Message();
      EXPECT_EQ(error.Message().rfind("File \"" + FFile + "\"", 0), 0u) << error.Message();
      EXPECT_NE(error.Message().find(journal), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find(test.Why), std::string::npos) << error.Message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    opened.reset();
    // Checked before it is read: a grown file may be far larger than memory.
    if (fs::file_size(FFile) > before.size()) {
      ADD_FAILURE() << "the file grew to " << fs::file_size(FFile) << " bytes";
      continue;
    }
    EXPECT_EQ(Read(FFile), test.Outcome == Applied ? FOld : before);
    EXPECT_EQ(Read(outside), "the user's own file");
    EXPECT_EQ(fs::exists(fs::symlink_status(journal)), test.Outcome == Refused);
    std::vector<std::string> names = {"outside.txt", "p.bin"};
    if (test.Outcome == Refused)
      names.insert(names.begin(), fs::path(journal).filename().string());
    EXPECT_EQ(vtest::FolderNames(FScratch.Path()), names) << "a file appeared or went";
  }
}

// While a change lives, no other open of its file (another spelling of its name, another stream,
// a package's save by name) applies or removes its journal. From another thread, as from another
// program, each waits for the lock, then refuses naming the file. In the change's own thread an
// open shares the change's hold and leaves its journal alone, and a second change or a save over
// the file is refused at once, saying this thread changes it. Once the change commits, they all
// proceed and find its bytes.
TEST_F(JournaledFileStreamTest, ALiveChangesJournalIsNeverTouchedByAnotherOpen) {
  WriteInPlace(FFile, std::string(2000, 'o'));
  const std::string spelling = FScratch.Path() + "/./p.bin";
  struct TOther {
    const char* Name;
    std::function<void()> Open;
    // In the change's own thread it shares the change's hold rather than being refused.
    bool SharedInThisThread;
  };
  const std::vector<TOther> others = {
      {"an open", [&] { RecoverFileJournal(spelling); }, true},
      {"a change", [&] { TJournaledFileStream(spelling).WriteBuffer("other", 5); }, false},
      {"a save by name",
       [&] {
         TReplacingFileStream save(spelling, TReplacedFile::ChangedInPlace);
         save.WriteBuffer("saved", 5);
         save.Commit();
       },
       false},
  };
  const std::chrono::milliseconds wait = SetFileLockWait(std::chrono::milliseconds(0));
  const TScopeExit restoreWait([wait] { SetFileLockWait(wait); });
  TJournaledFileStream change(FFile);
  change.WriteBuffer("live", 4);
  const std::string live = Read(FFile), journal = Read(FileJournalName(FFile));
  for (const TOther& other : others) {
    for (const bool thisThread : {false, true}) {
      SCOPED_TRACE(std::string(other.Name) + (thisThread ? ", this thread" : ", another thread"));
      std::string error;
      const auto run = [&] {
        try {
          other.Open();
        } catch (const Exception& failure) {
          error = failure.Message();
        }
      };
      if (thisThread)
        run();
      else
        std::thread(run).join();
      if (thisThread && other.SharedInThisThread) {
        EXPECT_EQ(error, "");
      } else {
        EXPECT_EQ(error.rfind("File \"" + spelling + "\"", 0), 0u) << error;
        EXPECT_EQ(error.find("this thread") != std::string::npos, thisThread) << error;
      }
      EXPECT_EQ(Read(FFile), live);
      EXPECT_EQ(Read(FileJournalName(FFile)), journal);
    }
  }
  change.Commit();
  EXPECT_NO_THROW(RecoverFileJournal(spelling));
  EXPECT_EQ(Read(FFile).substr(0, 4), "live");
}

// Whether AText is whole UTF-8: no character cut short, no stray continuation byte.
bool IsUtf8(const std::string& AText) {
  for (size_t at = 0; at < AText.size();) {
    const auto lead = static_cast<uint8_t>(AText[at]);
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    if (length == 0 || at + length > AText.size())
      return false;
    for (size_t i = 1; i < length; ++i)
      if ((static_cast<uint8_t>(AText[at + i]) & 0xC0) != 0x80)
        return false;
    at += length;
  }
  return true;
}

// The journal's name: beside the file a link leads to, within the name limit for the longest
// names (a shortened name cut between characters, never inside one), and a stale journal beside
// a missing file does not keep the file from being made.
TEST_F(JournaledFileStreamTest, TheJournalLiesBesideTheRealFileUnderANameThatFits) {
  fs::create_directory(File("real"));
  WriteInPlace(File("real/q.bin"), "q");
  fs::create_symlink("real/q.bin", File("p.bin"));
  EXPECT_EQ(FileJournalName(File("p.bin")), FileJournalName(File("real/q.bin")));
  EXPECT_EQ(fs::path(FileJournalName(File("p.bin"))).parent_path(), fs::canonical(File("real")));

  std::string accented;
  for (int i = 0; i < 120; ++i)
    accented += "\xC3\xA9";
  for (const std::string& name :
       {std::string(236, 'n') + ".pak", std::string(255, 'n'), std::string("m.bin"), accented + ".pak"}) {
    SCOPED_TRACE(name.size());
    const std::string file = File(name), journal = FileJournalName(file);
    EXPECT_LE(fs::path(journal).filename().string().size(), MaxFileNameBytes);
    EXPECT_TRUE(IsUtf8(fs::path(journal).filename().string())) << journal;
    EXPECT_EQ(fs::path(journal).parent_path(), fs::canonical(FScratch.Path()));
    // Left by a change of a file since deleted.
    WriteInPlace(journal, "stale");
    {
      TJournaledFileStream stream(file);
      stream.WriteBuffer("made", 4);
      EXPECT_TRUE(FileJournalExists(file));
      stream.Commit();
    }
    EXPECT_FALSE(FileJournalExists(file));
    EXPECT_EQ(Read(file), "made");
  }
}

// A journal applied whose folder keeps it (not writable by the user, who may write the file): the
// file reads as the replay left it, an open that cannot write the file then finds nothing left to
// write (the replay is never written twice), and a change is refused at its open naming the folder,
// until the journal can go. As root, whom the folder's mode does not stop, a child process gives up root.
TEST_F(JournaledFileStreamTest, AnAppliedJournalItsFolderKeepsLeavesTheFileReadableAndRefusesAChange) {
  const std::string folder = File("kept"), file = File("kept/p.bin");
  fs::create_directory(folder);
  std::string old(5000, 'o');
  WriteInPlace(file, old);
  const auto [torn, journal] = TornByAChange(file, 4000);
  WriteInPlace(file, torn);
  WriteInPlace(FileJournalName(file), journal);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), vtest::UnprivilegedUser, vtest::UnprivilegedUser), 0);
    ASSERT_EQ(::chown(FileJournalName(file).c_str(), vtest::UnprivilegedUser, vtest::UnprivilegedUser), 0);
    ASSERT_EQ(::chmod(FScratch.Path().c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const TScopeExit writable([&] { ::chmod(folder.c_str(), 0755); });
  // Exit codes: 0 all held, 3 the first open refused, 4 the file not put back, 5 the open that
  // cannot write refused, 6 the change not refused, 7 the refusal not naming the folder.
  const int code = vtest::RunInUnprivilegedChild([&] {
    try {
      RecoverFileJournal(file);
    } catch (...) {
      return 3;
    }
    if (Read(file) != old)
      return 4;
    try {
      ::chmod(file.c_str(), 0444);
      RecoverFileJournal(file);
      ::chmod(file.c_str(), 0644);
    } catch (...) {
      return 5;
    }
    // Refused at its open, before it writes: the change needs the journal's name for its own.
    try {
      const TJournaledFileStream stream(file);
      return 6;
    } catch (const Exception& error) {
      if (error.Message().rfind("File \"" + file + "\"", 0) != 0 ||
          error.Message().find("folder \"" + fs::canonical(folder).string() + "\"") == std::string::npos)
        return 7;
    }
    return 0;
  });
  if (code == vtest::CouldNotDropRoot)
    GTEST_SKIP() << "running as root without the right to become another user";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Read(file), old);
  EXPECT_TRUE(FileJournalExists(file));
}

// A replay that would write past what the process may write (any byte it writes, not only the
// file's growth), grow the file past the size its file system holds in one file or past the free
// space of its disk is refused before its first byte, naming the file and the journal and saying
// what ends it: the file stays as it is, never half put back; followed, the remedy (the limit
// raised) ends the refusal. A replay whose every byte lies within the limits goes on: the file size
// limit of the process below the old size, the replay writing only below it; the file system's
// limit met by the replay's last byte. Each runs in a child process: the file size limit is the
// child's own; the small disk and the file system of 32-bit file sizes are tmpfs disks the child
// mounts in the scratch folder.
TEST_F(JournaledFileStreamTest, AReplayTheFileSystemCannotCompleteIsRefusedBeforeItBegins) {
  struct TCase {
    const char* Name;
    // The file's size before the change, which cut it to 1000 bytes.
    int64_t OldSize;
    // The tmpfs options of the disk the file and its journal are put on; "" for the scratch folder.
    const char* Disk;
    const char* Why;
    // The change kept the size and overwrote 4 bytes at each of these offsets instead of the cut:
    // the limit holds for every byte a replay writes, not only for the file's growth.
    std::vector<int64_t> Overwrites = {};
    // Every byte the replay writes lies within the limits: it is applied.
    bool Applied = false;
  };
  // The rows on disks of their own come last: where no disk can be mounted they are skipped.
  const TCase cases[] = {
      {"the process's file size limit", 5000, "", "file size limit"},
      {"the process's file size limit, bytes below and above it overwritten", 5000, "", "file size limit", {10, 4000}},
      {"the process's file size limit below the old size, only bytes below it overwritten", 5000, "", "file size limit",
       {10}, true},
      {"the free space of its disk", int64_t{4} << 20, "size=1m", "more than its disk has free"},
      {"its file system's size limit", int64_t{3} << 30, "size=8g", "past what its file system holds in one file"},
      {"its file system's size limit, one byte past it", int64_t{1} << 31, "size=8g",
       "past what its file system holds in one file"},
      {"its file system's size limit met by the replay's last byte", (int64_t{1} << 31) - 1, "size=8g",
       "past what its file system holds in one file", {}, true},
      {"its file system's size limit, the replay ending a byte below it", (int64_t{1} << 31) - 2, "size=8g",
       "past what its file system holds in one file", {}, true},
  };
  int index = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // The pair a change killed after its cut leaves, made in the scratch folder: the file (sparse
    // past its first bytes), its middle disregarded, so that the journal holds only the
    // fingerprinted stretches.
    WriteInPlace(FFile, std::string(5000, 'o'));
    fs::resize_file(FFile, static_cast<uintmax_t>(test.OldSize));
    std::string journal, cut;
    {
      TJournaledFileStream stream(FFile);
      stream.Disregard(0, test.OldSize);
      for (const int64_t at : test.Overwrites) {
        stream.SetPosition(at);
        stream.WriteBuffer("torn", 4);
      }
      if (test.Overwrites.empty())
        stream.SetSize(1000);
      journal = Read(FileJournalName(FFile));
      cut = Read(FFile);
      stream.Rollback();
    }
    const bool onADisk = *test.Disk != '\0';
    const std::string disk = File("disk-" + std::to_string(++index)), file = onADisk ? disk + "/p.bin" : FFile;
    if (onADisk)
      fs::remove(FFile);
    // Exit codes: 0 refused naming both, the file as it was (or, for a row applied, the file put
    // back to its old size and the journal gone); 3 not refused; 4 a refusal saying something
    // else, or a row applied refused; 5 the file written, or not put back; 6 the disk holds files
    // of any size.
    const auto recover = [&] {
      WriteInPlace(file, cut);
      WriteInPlace(FileJournalName(file), journal);
      if (!onADisk) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2000, 2000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      } else if (const long bits = ::pathconf(disk.c_str(), _PC_FILESIZEBITS);
                 std::string_view(test.Why).find("file system") != std::string_view::npos && (bits < 0 || bits >= 64)) {
        return 6;
      }
      try {
        RecoverFileJournal(file);
        if (test.Applied)
          return static_cast<int64_t>(fs::file_size(file)) == test.OldSize && !FileJournalExists(file) ? 0 : 5;
        return 3;
      } catch (const EFOpenError& error) {
        if (test.Applied)
          return 4;
        const std::string& message = error.Message();
        if (message.rfind("File \"" + file + "\" cannot be put back by its journal \"" + FileJournalName(file), 0) != 0 ||
            message.find(test.Why) == std::string::npos)
          return 4;
      }
      return Read(file) == cut ? 0 : 5;
    };
    const int code = vtest::RunWithPrivateDisks(onADisk ? std::vector<vtest::TPrivateDisk>{{disk, test.Disk}}
                                                        : std::vector<vtest::TPrivateDisk>{},
                                                recover);
    if (code == vtest::CouldNotMount)
      GTEST_SKIP() << "no mount namespace of its own to mount a disk in, from the row \"" << test.Name << "\" on";
    if (code == 6)
      GTEST_SKIP() << "tmpfs holds files of any size here, so the row \"" << test.Name << "\" shows nothing";
    EXPECT_EQ(code, 0);
    if (!onADisk && test.Applied) {
      EXPECT_EQ(Read(FFile), std::string(5000, 'o'));
      fs::remove(FileJournalName(FFile));
    } else if (!onADisk) {
      EXPECT_EQ(Read(FFile), cut) << "the file was written";
      ASSERT_NO_THROW(RecoverFileJournal(FFile));
      EXPECT_EQ(Read(FFile), std::string(5000, 'o'));
    }
  }
}

// A file that differs from the journal's own in one byte of the stretches its fingerprint covers
// (the first and the last byte of each) is not the journal's file: the journal is refused and the
// file stays as it is. The journal's own file is put back.
TEST_F(JournaledFileStreamTest, OneByteOfAFingerprintedStretchTellsAnotherFile) {
  // The first 4 KiB and the last 64 KiB lie apart.
  constexpr int64_t Size = 80000;
  const auto [old, torn, journal] = TornBetweenStretches(FFile, Size);
  for (const int64_t at : {int64_t{-1}, int64_t{0}, int64_t{4095}, Size - 65536, Size - 1}) {
    SCOPED_TRACE(at < 0 ? std::string("the journal's own file") : "byte " + std::to_string(at) + " changed");
    std::string placed = torn;
    if (at >= 0)
      placed[static_cast<size_t>(at)] = static_cast<char>(placed[static_cast<size_t>(at)] ^ 1);
    WriteInPlace(FFile, placed);
    WriteInPlace(FileJournalName(FFile), journal);
    try {
      RecoverFileJournal(FFile);
      EXPECT_LT(at, 0) << "another file was taken for the journal's own";
      EXPECT_EQ(Read(FFile), at < 0 ? old : placed);
    } catch (const EFOpenError& error) {
      EXPECT_GE(at, 0) << error.Message();
      EXPECT_NE(error.Message().find("is not the file its journal"), std::string::npos) << error.Message();
      EXPECT_EQ(Read(FFile), placed);
    }
    fs::remove(FileJournalName(FFile));
  }
}

// The four bytes at AAt of ABytes set so that ACheck gives ATarget for them; false where no four
// bytes there do. A CRC-32 is affine in its message's bits: flipping a bit changes the check by a
// value of that bit's own, whatever the other bits hold, so the 32 bits' values, solved against the
// change wanted (an elimination over GF(2)), say which bits to flip.
bool ForgeCrc(std::string& ABytes, size_t AAt, uint32_t ATarget,
              const std::function<uint32_t(const std::string&)>& ACheck) {
  const auto flip = [&](int ABit) { ABytes[AAt + ABit / 8] ^= static_cast<char>(1 << (ABit % 8)); };
  const uint32_t now = ACheck(ABytes);
  // Each row: what flipping its bits changes in the check, and those bits.
  std::vector<std::pair<uint32_t, uint32_t>> rows;
  for (int bit = 0; bit < 32; ++bit) {
    flip(bit);
    rows.emplace_back(ACheck(ABytes) ^ now, uint32_t{1} << bit);
    flip(bit);
  }
  // Reduced until row p changes the check's bit p alone.
  for (size_t p = 0; p < rows.size(); ++p) {
    const auto pivot = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(p), rows.end(),
                                    [p](const auto& ARow) { return (ARow.first >> p & 1) != 0; });
    if (pivot == rows.end())
      return false;
    std::swap(rows[p], *pivot);
    for (size_t i = 0; i < rows.size(); ++i)
      if (i != p && (rows[i].first >> p & 1) != 0) {
        rows[i].first ^= rows[p].first;
        rows[i].second ^= rows[p].second;
      }
  }
  uint32_t flips = 0;
  for (size_t p = 0; p < rows.size(); ++p)
    if (((now ^ ATarget) >> p & 1) != 0)
      flips ^= rows[p].second;
  for (int bit = 0; bit < 32; ++bit)
    if ((flips >> bit & 1) != 0)
      flip(bit);
  return ACheck(ABytes) == ATarget;
}

// The old size lies in both CRCs of the fingerprint. A journal whose header claims another old size
// (its check mended) is not taken for a file whose stretches at that size give the CRCs the header
// holds: neither where both stretches are the journal's file's own bytes, nor where four chosen
// bytes of one stretch make that stretch's CRC, taken with the claimed size, the one the header
// holds (a CRC-32 takes any value so), leaving only the size in the other CRC to tell. Each file is
// refused as another file's, and it and the journal stay as they were.
TEST_F(JournaledFileStreamTest, AFileForgedToGiveTheFingerprintsCrcsAtAnotherOldSizeIsNotTheJournals) {
  // The first 4 KiB and the last 64 KiB lie apart; the claimed size puts 1000 bytes before the tail.
  constexpr int64_t Size = 80000, Claimed = Size + 1000, Head = 4096, Tail = 65536;
  const auto [old, torn, journal] = TornBetweenStretches(FFile, Size);
  // The header's fingerprint: the tail stretch's CRC over the head stretch's.
  const uint64_t fingerprint = LoadLE64(reinterpret_cast<const uint8_t*>(journal.data()) + 16);
  const auto headCrc = static_cast<uint32_t>(fingerprint), tailCrc = static_cast<uint32_t>(fingerprint >> 32);
  const std::string claimed = WithOldSize(journal, Claimed);
  uint8_t size[8];
  StoreLE64(size, Claimed);
  // Each stretch's CRC as a recovery takes it at the claimed size: the size before the head, after the tail.
  const auto headAtClaimed = [&](const std::string& AFile) {
    return Crc32(Crc32(0, size, sizeof size), AFile.data(), Head);
  };
  const auto tailAtClaimed = [&](const std::string& AFile) {
    return Crc32(Crc32(0, AFile.data() + Claimed - Tail, Tail), size, sizeof size);
  };
  const std::string longer =
      torn.substr(0, Size - Tail) + std::string(Claimed - Size, '#') + torn.substr(Size - Tail);
  ASSERT_EQ(static_cast<int64_t>(longer.size()), Claimed);
  std::string tailForged = longer, headForged = longer;
  ASSERT_TRUE(ForgeCrc(tailForged, Claimed - 30000, tailCrc, tailAtClaimed));
  ASSERT_TRUE(ForgeCrc(headForged, 100, headCrc, headAtClaimed));
  struct TCase {
    const char* Name;
    const std::string& File;
  };
  const std::vector<TCase> cases = {
      {"both stretches the journal's file's own bytes", longer},
      {"the tail stretch forged to give the tail's CRC at the claimed size", tailForged},
      {"the head stretch forged to give the head's CRC at the claimed size", headForged},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    WriteInPlace(FFile, test.File);
    WriteInPlace(FileJournalName(FFile), claimed);
    try {
      RecoverFileJournal(FFile);
      ADD_FAILURE() << "another file was taken for the journal's own";
    } catch (const EFOpenError& error) {
      EXPECT_NE(error.Message().find("is not the file its journal"), std::string::npos) << error.Message();
    }
    EXPECT_TRUE(Read(FFile) == test.File) << "the file was written";
    EXPECT_TRUE(Read(FileJournalName(FFile)) == claimed) << "the journal was changed";
    fs::remove(FileJournalName(FFile));
  }
}

// A change is made in the file at its name, or not at all. A file renamed over the name while a
// change waits for the lock is the file the change opens and changes; one renamed over it after the
// change began fails the commit, naming the file, and stays as it was put there, with no journal
// of the other file left beside it.
TEST_F(JournaledFileStreamTest, AChangeIsMadeInTheFileAtItsNameOrNotAtAll) {
  const std::chrono::milliseconds wait = SetFileLockWait(std::chrono::seconds(120));
  std::atomic<bool> waiting{false};
  const vtest::TWaitHookScope hook([&](const std::string&) { waiting = true; });
  const TScopeExit restore([wait] { SetFileLockWait(wait); });
  WriteInPlace(FFile, "old file");
  WriteInPlace(File("new"), "new file");
  std::optional<TJournaledFileStream> holder(std::in_place, FFile);
  std::string error;
  std::thread change([&] {
    try {
      TJournaledFileStream stream(FFile);
      stream.WriteBuffer("NEW", 3);
      stream.Commit();
    } catch (const Exception& failure) {
      error = failure.Message();
    }
  });
  for (int waited = 0; !waiting && waited < 60000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(waiting) << "the change did not wait for the lock";
  fs::rename(File("new"), FFile);
  holder.reset();
  change.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(Read(FFile), "NEW file");
  EXPECT_FALSE(FileJournalExists(FFile));

  WriteInPlace(File("new"), "put there");
  {
    TJournaledFileStream stream(FFile);
    stream.WriteBuffer("lost", 4);
    fs::rename(File("new"), FFile);
    try {
      stream.Commit();
      ADD_FAILURE() << "a change committed into a file no longer at its name";
    } catch (const EWriteError& failure) {
      EXPECT_EQ(failure.Message().rfind("File \"" + FFile + "\"", 0), 0u) << failure.Message();
    }
  }
  EXPECT_EQ(Read(FFile), "put there");
  EXPECT_NO_THROW(RecoverFileJournal(FFile));
  EXPECT_EQ(Read(FFile), "put there");
}

// Changes AFile ("NEW" over its first bytes, committed) on another thread while this thread holds
// each file of AHeld locked, through an open of its own; at the change's n-th wait for its lock (n
// from 0) AOnWait(n) runs and the n-th hold ends. Says what the change raised, "" when it stood.
std::string ChangeWhileHeld(const std::string& AFile, const std::vector<std::string>& AHeld,
                            const std::function<void(size_t)>& AOnWait) {
  const std::chrono::milliseconds wait = SetFileLockWait(std::chrono::seconds(120));
  const TScopeExit restore([wait] { SetFileLockWait(wait); });
  std::vector<TOpenFile> opens;
  std::vector<std::optional<TFileLock>> holds(AHeld.size());
  for (size_t i = 0; i < AHeld.size(); ++i) {
    opens.push_back(OpenWithoutWaiting(AHeld[i], O_RDONLY));
    holds[i].emplace(opens.back().Handle(), AHeld[i], TFileLockKind::Exclusive);
  }
  size_t waits = 0;
  const vtest::TWaitHookScope hook([&](const std::string&) {
    if (waits < holds.size()) {
      AOnWait(waits);
      holds[waits].reset();
    }
    ++waits;
  });
  std::string error;
  std::thread([&] {
    try {
      TJournaledFileStream stream(AFile);
      stream.WriteBuffer("NEW", 3);
      stream.Commit();
    } catch (const Exception& failure) {
      error = failure.Message();
    }
  }).join();
  return error;
}

size_t OpenDescriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A change whose file is replaced by a rename between its open and its lock opens the file at the
// name again, up to eight tries, and keeps no descriptor of a file it let go: replaced seven times
// in a row, the eighth file it opens is changed; replaced eight times, it is refused, naming the
// file, and the file at the name stays as it was put there.
TEST_F(JournaledFileStreamTest, AChangeOpensAFileReplacedUnderItsLockAgainUpToEightTimes) {
  struct TCase {
    const char* Name;
    int Replacements;
    bool Stands;
    // What the file at the name holds afterwards.
    std::string After;
  };
  const std::vector<TCase> cases = {
      {"replaced seven times", 7, true, "NEWe 7"},
      {"replaced eight times", 8, false, "file 8"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    WriteInPlace(FFile, "file 0");
    std::vector<std::string> held{FFile};
    for (int i = 1; i <= test.Replacements; ++i) {
      WriteInPlace(File("r" + std::to_string(i)), "file " + std::to_string(i));
      if (i < test.Replacements)
        held.push_back(File("r" + std::to_string(i)));
    }
    const size_t descriptors = OpenDescriptors();
    const std::string error = ChangeWhileHeld(
        FFile, held, [&](size_t AWait) { fs::rename(File("r" + std::to_string(AWait + 1)), FFile); });
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor of a file let go was kept";
    if (test.Stands) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.rfind("Cannot open file \"" + FFile + "\"", 0), 0u) << error;
      EXPECT_NE(error.find("is replaced again and again"), std::string::npos) << error;
    }
    EXPECT_EQ(Read(FFile), test.After);
    EXPECT_FALSE(FileJournalExists(FFile));
  }
}

// A file reached through a link to a folder, the link moved to another disk's folder while the
// change waits for the lock, is opened again there, though the other disk's file has the inode
// number of the one it opened: a file is its disk's and its inode's. (Two fresh tmpfs disks number
// their first files alike; a child process mounts them in its scratch folder.)
TEST_F(JournaledFileStreamTest, AFileMovedToAnotherDiskUnderItsLockIsOpenedAgainThere) {
  const std::string one = File("one"), two = File("two"), link = File("at");
  // Exit codes: 0 the file on the other disk changed; 3 the disks numbered their files apart; 4 the
  // change raised; 5 the file let go was changed; 6 the file at the name was not.
  const int code = vtest::RunWithPrivateDisks({{one, "size=1m"}, {two, "size=1m"}}, [&] {
    WriteInPlace(one + "/p.bin", "on disk one");
    WriteInPlace(two + "/p.bin", "on disk two");
    struct stat first, second;
    if (::stat((one + "/p.bin").c_str(), &first) != 0 || ::stat((two + "/p.bin").c_str(), &second) != 0 ||
        first.st_ino != second.st_ino || first.st_dev == second.st_dev)
      return 3;
    fs::create_directory_symlink(one, link);
    const std::string error = ChangeWhileHeld(link + "/p.bin", {one + "/p.bin"}, [&](size_t) {
      fs::create_directory_symlink(two, link + ".new");
      fs::rename(link + ".new", link);
    });
    if (!error.empty())
      return 4;
    if (Read(one + "/p.bin") != "on disk one")
      return 5;
    return Read(two + "/p.bin") == "NEWdisk two" ? 0 : 6;
  });
  if (code == vtest::CouldNotMount)
    GTEST_SKIP() << "no mount namespace of its own to mount two disks in";
  if (code == 3)
    GTEST_SKIP() << "the two disks did not number their first files alike";
  EXPECT_EQ(code, 0);
}

// In a folder every user may write to (mode 1777), a third user's file at the journal's name, or
// a journal root wrote that the file's owner cannot read. Seen by the file's owner, and by root
// alike: beside a file that reads whole, a third user's file decides nothing (the file is read as
// it is) and a change is refused at its open, saying that user or root can delete it; beside the
// torn file a third user's journal is refused, saying that an open as that user ends it (or,
// where only the owner may write the file, that the file restored and that journal deleted end
// it), never applied by root. Each refusal's remedy is then followed as its message says, by the one it
// names, and ends it: the third user deletes its file even beside a package only its owner may
// read. (Needs root, to lay out files of three users.)
TEST_F(JournaledFileStreamTest, AnotherUsersFileAtTheJournalsNameDecidesNothingAndEachRefusalSaysWhoEndsIt) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "laying out files of other users needs root";
  constexpr uid_t Owner = vtest::UnprivilegedUser, Third = 4242;
  MakeTornFile();
  const std::string folder = File("shared"), file = File("shared/p.bin"), journal = FileJournalName(file);
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(FScratch.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const TFileReadsWhole check = ReadsWholeUnlessTorn;
  // Lays out the file (owned by its owner with AFileMode, writable by all as a shared file is
  // unless told) and the file at the journal's name, owned by AUser with AMode.
  const auto lay = [&](const std::string& AFile, const std::string& AJournal, uid_t AUser, mode_t AMode,
                       mode_t AFileMode = 0666) {
    fs::remove(journal);
    WriteInPlace(file, AFile);
    WriteInPlace(journal, AJournal);
    ASSERT_EQ(::chown(file.c_str(), Owner, Owner), 0);
    ASSERT_EQ(::chmod(file.c_str(), AFileMode), 0);
    ASSERT_EQ(::chown(journal.c_str(), AUser, AUser), 0);
    ASSERT_EQ(::chmod(journal.c_str(), AMode), 0);
  };
  // What an open (a recovery as a read) or the open of a change of the file by AUser says: "" when
  // it is let in. A change is refused at its open, before it writes.
  const auto attempt = [&](uid_t AUser, bool AChange) {
    std::string said;
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    const int code = vtest::RunInUnprivilegedChild(
        [&] {
          ::close(pipe[0]);
          std::string message;
          try {
            if (AChange) {
              const TJournaledFileStream stream(file, check);
            } else {
              RecoverFileJournal(file, check);
            }
          } catch (const Exception& error) {
            message = error.Message();
          }
          const ssize_t written = ::write(pipe[1], message.data(), message.size());
          return written == static_cast<ssize_t>(message.size()) ? 0 : 3;
        },
        AUser);
    ::close(pipe[1]);
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<size_t>(count));
    ::close(pipe[0]);
    EXPECT_EQ(code, 0);
    return said;
  };
  // The deletion of the file at the journal's name by AUser.
  const auto remove = [&](uid_t AUser) {
    EXPECT_EQ(vtest::RunInUnprivilegedChild([&] { return ::unlink(journal.c_str()) == 0 ? 0 : 3; }, AUser), 0);
  };
  struct TCase {
    const char* Name;
    std::function<void()> Lay;
    // What the owner's open and change are told ("" when let in); root is told the same unless
    // the row's remedy is root's own open.
    std::vector<const char*> OpenSays, ChangeSays;
    bool RootAsOwner;
    // The remedy the refusal names, followed; then the file as it must be.
    std::function<void()> Remedy;
    std::string After;
    // The file is torn and only its owner may write it: the journal cannot be the third user's
    // change, and its deletion is part of the remedy.
    bool TornSaysDelete = false;
  };
  const char* const DeletedBy = "user 4242 or root can delete it";
  const char* const OpenAs = "open the file once as user 4242 to let it put the file back";
  const char* const RestoreAndDelete =
      "restore the file from a backup, and have user 4242 or root delete that journal";
  const std::vector<TCase> cases = {
      {"a third user's empty file beside the file that reads whole, deleted by that user",
       [&] { lay(FOld, "", Third, 0644); },
       {},
       {"belongs to user 4242", DeletedBy},
       true,
       [&] { remove(Third); },
       FOld},
      {"a third user's empty file beside the file that reads whole, deleted by root",
       [&] { lay(FOld, "", Third, 0644); },
       {},
       {DeletedBy},
       true,
       [&] { remove(0); },
       FOld},
      {"a third user's empty file beside a package only its owner may read, deleted by that user",
       [&] { lay(FOld, "", Third, 0644, 0600); },
       {},
       {DeletedBy},
       true,
       [&] { remove(Third); },
       FOld},
      {"a third user's journal beside the torn file",
       [&] { lay(FTorn, FJournal, Third, 0644); },
       {"belongs to user 4242", OpenAs},
       {OpenAs},
       true,
       [&] { EXPECT_EQ(attempt(Third, false), ""); },
       FOld},
      {"a third user's journal beside a torn package only its owner may read, restored, the journal deleted",
       [&] { lay(FTorn, FJournal, Third, 0644, 0600); },
       {"belongs to user 4242", RestoreAndDelete},
       {RestoreAndDelete},
       true,
       [&] {
         WriteInPlace(file, FOld);
         remove(0);
       },
       FOld,
       true},
      {"root's journal the owner cannot read beside the torn file",
       [&] { lay(FTorn, FJournal, 0, 0600); },
       {"cannot read", "open the file once as root"},
       {"cannot read", "open the file once as root"},
       false,
       [&] { EXPECT_EQ(attempt(0, false), ""); },
       FOld},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    test.Lay();
    const std::string before = Read(file), journalBefore = Read(journal);
    for (const uid_t user : {Owner, uid_t{0}}) {
      if (user == 0 && !test.RootAsOwner)
        continue;
      for (const bool change : {false, true}) {
        const std::string said = attempt(user, change);
        const std::vector<const char*>& expected = change ? test.ChangeSays : test.OpenSays;
        SCOPED_TRACE(std::string(user == 0 ? "root's " : "the owner's ") + (change ? "change" : "open"));
        if (expected.empty()) {
          EXPECT_EQ(said, "");
        } else {
          EXPECT_EQ(said.rfind("File \"" + file + "\"", 0), 0u) << said;
          EXPECT_NE(said.find(journal), std::string::npos) << said;
          // A journal is never said to be deletable while the file does not read whole and it may
          // be the third user's change, nor root to end another user's journal beside it.
          if (before == FTorn && !test.TornSaysDelete) {
            EXPECT_EQ(said.find("delete"), std::string::npos) << said;
          }
          if (before == FTorn && test.RootAsOwner) {
            EXPECT_EQ(said.find("as root"), std::string::npos) << said;
          }
          for (const char* words : expected)
            EXPECT_NE(said.find(words), std::string::npos) << said;
        }
        EXPECT_EQ(Read(file), before) << "the file was written";
        EXPECT_TRUE(fs::exists(journal));
        EXPECT_EQ(Read(journal), journalBefore);
      }
    }
    test.Remedy();
    EXPECT_FALSE(fs::exists(journal)) << "the remedy left the journal";
    EXPECT_EQ(Read(file), test.After);
    EXPECT_EQ(attempt(Owner, true), "") << "the remedy did not end the refusal";
    EXPECT_EQ(Read(file), test.After);
  }
}

// The file is on the disk before its journal goes: every deletion of a journal (a commit, a
// rollback, a recovery that applies it, one beside a file that reads whole, one that finds nothing
// to undo, a change's open beside a dead journal) comes after a flush of the file, with no write
// or cut of the file between. A flush of the file that fails raises and keeps the journal, so the
// next open still finds it.
TEST_F(JournaledFileStreamTest, EveryJournalGoesOnlyAfterAFlushOfTheFile) {
  MakeTornFile();
  const std::string journal = FileJournalName(FFile), real = fs::canonical(FFile).string();
  std::vector<std::pair<TJournalStep, std::string>> steps;
  bool failFlush = false;
  const vtest::TStepHookScope hook([&](TJournalStep AStep, const std::string& APath) {
    steps.emplace_back(AStep, APath);
    if (failFlush && AStep == TJournalStep::FlushFile)
      throw EWriteError("Cannot flush file. Input/output error");
  });
  struct TCase {
    const char* Name;
    // Lays out the file and its journal, then meets them.
    std::function<void()> Place, Meet;
    // A recovery: a failing flush of the file must keep the journal.
    bool Recovery = true;
  };
  const TFileReadsWhole check = ReadsWholeUnlessTorn;
  const std::vector<TCase> cases = {
      {"a commit", [&] { WriteInPlace(FFile, FOld); },
       [&] {
         TJournaledFileStream stream(FFile);
         stream.WriteBuffer("new", 3);
         stream.Commit();
       },
       false},
      {"a rollback", [&] { WriteInPlace(FFile, FOld); },
       [&] {
         TJournaledFileStream stream(FFile);
         stream.WriteBuffer("new", 3);
         stream.Rollback();
       },
       false},
      {"a recovery that applies the journal", [&] { Restore(&FJournal); }, [&] { RecoverFileJournal(FFile); }},
      {"a recovery beside a file that reads whole",
       [&] {
         Restore(&FJournal);
         WriteInPlace(FFile, FOld);
       },
       [&] { RecoverFileJournal(FFile, check); }},
      {"a recovery that finds nothing to undo",
       [&] {
         Restore(&FJournal);
         WriteInPlace(FFile, FOld);
       },
       [&] { RecoverFileJournal(FFile); }},
      {"a recovery of a journal whose header never became whole",
       [&] {
         const std::string cut = FJournal.substr(0, 10);
         Restore(&cut);
       },
       [&] { RecoverFileJournal(FFile); }},
      {"a change's open beside a dead journal", [&] { Restore(&FJournal); },
       [&] { TJournaledFileStream stream(FFile, check); }},
  };
  for (const TCase& test : cases) {
    for (const bool failing : {false, true}) {
      if (failing && !test.Recovery)
        continue;
      SCOPED_TRACE(std::string(test.Name) + (failing ? ", the file's flush failing" : ""));
      fs::remove_all(journal);
      test.Place();
      steps.clear();
      failFlush = failing;
      try {
        test.Meet();
        EXPECT_FALSE(failing) << "a failed flush of the file was not reported";
      } catch (const EWriteError& error) {
        EXPECT_TRUE(failing) << error.Message();
      }
      failFlush = false;
      EXPECT_EQ(fs::exists(journal), failing);
      int deletions = 0;
      // The last step on the file before each deletion is its flush.
      std::optional<TJournalStep> lastOnFile;
      for (const auto& [step, path] : steps) {
        if (path == real)
          lastOnFile = step;
        if (step == TJournalStep::DeleteJournal) {
          ++deletions;
          EXPECT_EQ(lastOnFile, TJournalStep::FlushFile) << "deletion " << deletions << " of the journal";
        }
      }
      EXPECT_EQ(deletions, failing ? 0 : 1);
    }
  }
}

// A step that fails before the commit's deletion of the journal leaves a change that can still be
// undone, and says so. A journal the commit cannot delete (a folder put in its place) fails the
// commit, naming the file: the change does not stand while a journal could still undo it; so does
// a flush of the file that fails. A journal flush that fails fails the write; the same bytes
// written again are journaled again, so the rollback still finds their old content. Once the
// journal is deleted the change stands: a flush of its folder that fails then raises, saying the
// journal is deleted and the file stands, and the stream's end undoes nothing. A new journal whose
// folder's flush fails raises in the words of its creation, the file untouched and no journal left.
TEST_F(JournaledFileStreamTest, AFailedStepLeavesTheChangeUndoable) {
  const std::string journal = FileJournalName(FFile);
  vtest::TStepHookScope hook;
  const auto failIo = [] { throw EWriteError("Cannot flush file. Input/output error"); };
  const auto commit = [](TJournaledFileStream& AStream) {
    AStream.WriteBuffer("new", 3);
    AStream.Commit();
  };
  struct TCase {
    const char* Name;
    TJournalStep FailAt;
    // The step's occurrence that fails, counted from 1.
    int Occurrence;
    std::function<void()> Fail;
    std::function<void(TJournaledFileStream&)> Run;
    // What the file holds once the stream is gone.
    const char* After;
    // Words the failure says, when the row checks them.
    const char* Says = nullptr;
  };
  // From the step on, the system's flush of a folder fails, as a failing disk fails it.
  std::optional<vtest::TFailingFolderFlush> folderFlushFails;
  const auto failFolderFlush = [&] { folderFlushFails.emplace(); };
  const std::vector<TCase> cases = {
      {"the commit's deletion", TJournalStep::DeleteJournal, 1,
       [&] {
         fs::rename(journal, File("aside"));
         fs::create_directories(journal + "/inside");
       },
       commit, "old bytes"},
      {"the commit's flush of the file", TJournalStep::FlushFile, 1, failIo, commit, "old bytes"},
      // The header's flush is the first; the records' flush the second.
      {"the journal's flush", TJournalStep::FlushJournal, 2, failIo,
       [](TJournaledFileStream& AStream) { AStream.WriteBuffer("new", 3); }, "old bytes"},
      // The journal's creation flushes the folder first.
      {"the folder's flush after the commit's deletion", TJournalStep::FlushFolder, 2, failIo, commit,
       "new bytes"},
      {"the system's flush of the folder after the commit's deletion", TJournalStep::DeleteJournal, 1,
       failFolderFlush, commit, "new bytes", "is deleted and the file stands as it is now"},
      {"the system's flush of the folder of the new journal", TJournalStep::CreateJournal, 1, failFolderFlush,
       [](TJournaledFileStream& AStream) { AStream.WriteBuffer("new", 3); }, "old bytes", "its new journal"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fs::remove_all(journal);
    fs::remove_all(File("aside"));
    WriteInPlace(FFile, "old bytes");
    {
      TJournaledFileStream stream(FFile);
      int seen = 0;
      hook.Set([&](TJournalStep AStep, const std::string&) {
        if (AStep == test.FailAt && ++seen == test.Occurrence)
          test.Fail();
      });
      try {
        test.Run(stream);
        ADD_FAILURE() << "the step's failure was not reported";
      } catch (const EWriteError& error) {
        if (test.FailAt == TJournalStep::DeleteJournal) {
          EXPECT_EQ(error.Message().rfind("File \"" + FFile + "\"", 0), 0u) << error.Message();
        }
        if (test.Says) {
          EXPECT_NE(error.Message().find(test.Says), std::string::npos) << error.Message();
        }
      }
      hook.Set(nullptr);
      folderFlushFails.reset();
      if (test.FailAt == TJournalStep::FlushJournal) {
        stream.SetPosition(0);
        stream.WriteBuffer("new", 3);
        stream.Rollback();
      }
    }
    EXPECT_EQ(Read(FFile), test.After);
    EXPECT_FALSE(fs::exists(journal) && fs::is_regular_file(journal)) << "a journal was left";
  }
}

} // namespace
