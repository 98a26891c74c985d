// An open of a package that only reads, refused, says what lies at the name (a folder, a FIFO, a
// name whose folder is missing) and never that the file was opened for writing; a FIFO put at the
// name after the open found a file there is refused too, never waited on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assets_fixture.h"
#include "rtl/journaled_file_stream.h"
#include "support/hook_scope.h"

using namespace vantrel;

namespace {

class PackageOpenRefusals : public vtest::TAssetsTest {};

TEST_F(PackageOpenRefusals, ARefusedReadSaysWhatLiesAtTheName) {
  struct TCase {
    const char* Name;
    std::function<std::string()> Make; // makes what lies at the name, returns the name
    std::string Says;
  };
  const std::vector<TCase> cases = {
      {"a folder",
       [&] {
         std::filesystem::create_directory(Scratch("folder.pak"));
         return Scratch("folder.pak");
       },
       "\": it is a folder"},
      {"a FIFO",
       [&] {
         EXPECT_EQ(::mkfifo(Scratch("fifo.pak").c_str(), 0600), 0);
         return Scratch("fifo.pak");
       },
       "\": it is a FIFO, not a regular file"},
      {"a name in a missing folder", [&] { return Scratch("missing/p.pak"); },
       "\": its folder \"" + Scratch("missing") + "\" does not exist"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.Make();
    rtl::TOwned<TVantrelAssetsManager> reader(rtl::New<TVantrelAssetsManager>(nullptr));
    try {
      reader->LoadPackageFromFile(name);
      ADD_FAILURE() << "the open was not refused";
    } catch (const rtl::Exception& error) {
      EXPECT_NE(error.Message().find("Cannot open file \"" + name + c.Says), std::string::npos)
          << error.Message();
      EXPECT_EQ(error.Message().find("writ"), std::string::npos) << error.Message();
    }
  }
}

// The read open looks for a file at the name, then opens it; a FIFO put there in between is
// refused, saying what lies at the name, and never waited on. Here it comes while the read waits for
// another holder's lock on the file it opened, with a journal beside it, so that the read opens the
// name again and meets the FIFO. The read runs on a thread of its own: an open that waits on the
// FIFO is let go by a writer of it after 20 s, and the test fails rather than hangs.
TEST_F(PackageOpenRefusals, AFifoPutAtTheNameBeforeTheReadsOpenIsRefusedNotWaitedOn) {
  const std::string file = Scratch("p.pak");
  {
    TVantrelAssetsPackage* package = NewPackage("p");
    AddStreamAsset(*package, 4, "a.txt", "the text");
    package->SaveToFile(file);
    Manager().ClearPackages();
  }
  // Another holder of the file's exclusive lock, which the read's shared lock waits for.
  int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::atomic<bool> put{false};
  const vtest::TWaitHookScope hook([&](const std::string&) {
    if (put.exchange(true))
      return;
    const std::string fifo = Scratch("fifo");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(::rename(fifo.c_str(), file.c_str()), 0);
    std::ofstream(rtl::FileJournalName(file)) << "a journal left by a change";
    ::close(std::exchange(holder, -1));
  });
  std::promise<std::string> said;
  std::future<std::string> outcome = said.get_future();
  std::thread reader([&] {
    try {
      rtl::TOwned<TVantrelAssetsManager> manager(rtl::New<TVantrelAssetsManager>(nullptr));
      manager->LoadPackageFromFile(file);
      said.set_value("read");
    } catch (const rtl::Exception& error) {
      said.set_value(error.Message());
    }
  });
  const bool ended = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // A writer of the FIFO lets a waiting open go on; it stays open for the read's later tries.
  const int writer = ended ? -1 : ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  reader.join();
  if (writer >= 0)
    ::close(writer);
  if (holder >= 0)
    ::close(holder);
  EXPECT_TRUE(put) << "the read did not wait for the holder's lock";
  ASSERT_TRUE(ended) << "the read's open waited on the FIFO";
  const std::string message = outcome.get();
  EXPECT_NE(message.find("Cannot open file \"" + file + "\": it is a FIFO, not a regular file"),
            std::string::npos)
      << message;
}

} // namespace
