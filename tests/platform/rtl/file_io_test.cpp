// The file calls every file stream shares: an open that never waits leaves a regular file blocking
// and a FIFO non-blocking; a stamp holds the file's size with its identity; a folder's flush raises
// naming the folder when the folder is missing or its flush fails, and a folder its user may not
// open (mode 0333) is left unflushed, logged, so that every write in it goes on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/failing_folder_flush.h"
#include "rtl/file_io.h"
#include "rtl/ioutils.h"
#include "rtl/journaled_file_stream.h"
#include "rtl/scope_exit.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"
#include "support/unprivileged_child.h"

namespace file_io_test {
namespace {

using namespace rtl;

std::string Read(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileIo, ARegularFileOpensBlockingAndItsStampHoldsItsSize) {
  const vtest::TScratchFolder scratch("file_io");
  const std::string file = scratch.File("five.bin"), fifo = scratch.File("fifo");
  std::ofstream(file, std::ios::binary) << "12345";
  for (const int flags : {O_RDONLY, O_RDWR, O_WRONLY | O_APPEND}) {
    const TOpenFile open = OpenWithoutWaiting(file, flags);
    ASSERT_TRUE(open) << flags;
    EXPECT_EQ(::fcntl(open.Handle(), F_GETFL) & O_NONBLOCK, 0)
        << "a regular file left non-blocking, flags " << flags;
  }
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const TOpenFile pipe = OpenWithoutWaiting(fifo, O_RDONLY);
  ASSERT_TRUE(pipe);
  EXPECT_NE(::fcntl(pipe.Handle(), F_GETFL) & O_NONBLOCK, 0) << "a FIFO set back to blocking";

  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  TFileStamp named, open;
  ASSERT_TRUE(StampAtName(file, named));
  const TOpenFile handle = OpenWithoutWaiting(file, O_RDONLY);
  ASSERT_TRUE(StampOfOpenFile(handle.Handle(), open));
  EXPECT_EQ(named.Size, 5);
  EXPECT_EQ(named.Device, static_cast<uint64_t>(status.st_dev));
  EXPECT_EQ(named.Inode, static_cast<uint64_t>(status.st_ino));
  EXPECT_EQ(named, open);
}

// A folder's flush raises naming the folder when it cannot be made: the folder missing, or its
// flush failing (the system's flush of a folder failing on demand, as a failing disk fails it).
TEST(FileIo, AFoldersFlushThatCannotBeMadeRaisesNamingTheFolder) {
  const vtest::TScratchFolder scratch("file_io");
  struct TCase {
    const char* Name;
    std::string Folder;
    bool Failing;
    const char* Says;
  };
  const std::vector<TCase> cases = {
      {"a missing folder", scratch.File("missing"), false, "No such file or directory"},
      {"a folder whose flush fails", scratch.Path(), true, "Input/output error"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::optional<vtest::TFailingFolderFlush> failing;
    if (test.Failing)
      failing.emplace();
    try {
      (void)FlushFolderOf(test.Folder + "/p.bin");
      ADD_FAILURE() << "the flush raised nothing";
    } catch (const EWriteError& error) {
      EXPECT_EQ(error.Message(), "Cannot flush folder \"" + test.Folder + "\". " + test.Says);
    }
  }
}

// In a folder its user may write and enter but not list (mode 0333), which cannot be opened to be
// flushed, every write goes on, its folder left unflushed and the debug log saying so, naming the
// folder: a change of a file there through its journal, a save replacing a file there, a new file
// saved there. As root, whom the folder's mode does not stop, a child process gives up root.
TEST(FileIo, EveryWriteInAFolderItsUserCannotListGoesOnUnflushed) {
  const vtest::TScratchFolder scratch("file_io");
  const std::string folder = scratch.File("drop"), changed = folder + "/changed.bin",
                    saved = folder + "/saved.txt", added = folder + "/added.txt";
  std::filesystem::create_directory(folder);
  std::ofstream(changed, std::ios::binary) << "old bytes";
  std::ofstream(saved, std::ios::binary) << "old text";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
    for (const std::string& name : {folder, changed, saved})
      ASSERT_EQ(::chown(name.c_str(), vtest::UnprivilegedUser, vtest::UnprivilegedUser), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0333), 0);
  const TScopeExit listable([&] { ::chmod(folder.c_str(), 0755); });
  struct TCase {
    const char* Name;
    std::function<void()> Write;
  };
  const std::vector<TCase> cases = {
      {"a journaled change",
       [&] {
         TJournaledFileStream stream(changed);
         stream.WriteBuffer("new", 3);
         stream.Commit();
       }},
      {"a save replacing a file", [&] { TFile::WriteAllText(saved, "new text"); }},
      {"a new file saved", [&] { TFile::WriteAllText(added, "added"); }},
  };
  // Exit codes: 0 every write went on and was logged; 3 + 2 n the row n raised, 4 + 2 n it was
  // not logged.
  const int code = vtest::RunInUnprivilegedChild([&] {
    vtest::TLogCapture log;
    for (size_t row = 0; row < cases.size(); ++row) {
      log.Clear();
      try {
        cases[row].Write();
      } catch (const Exception&) {
        return 3 + 2 * static_cast<int>(row);
      }
      bool logged = false;
      for (const std::string& line : log.Lines())
        logged = logged || line.find("Folder \"" + folder + "\" is not flushed") != std::string::npos;
      if (!logged)
        return 4 + 2 * static_cast<int>(row);
    }
    return 0;
  });
  if (code == vtest::CouldNotDropRoot)
    GTEST_SKIP() << "running as root without the right to become another user";
  EXPECT_EQ(code, 0) << (code >= 3 ? cases[static_cast<size_t>((code - 3) / 2)].Name : "");
  EXPECT_EQ(Read(changed), "new bytes");
  EXPECT_EQ(Read(saved), "new text");
  EXPECT_EQ(Read(added), "added");
  EXPECT_FALSE(FileJournalExists(changed));
}

} // namespace
} // namespace file_io_test
