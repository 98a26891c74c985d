// A program that reads a package while another program changes it again and again: each open
// waits for the change running as it arrives, then reads, and is never refused.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assets_fixture.h"
#include "support/child_process.h"
#include "rtl/file_lock.h"
#include "rtl/scope_exit.h"

using namespace vantrel;

namespace {

class PackageReaders : public vtest::TAssetsTest {};

// Program A adds an entry of four megabytes to the package's file again and again, each change
// beginning as soon as the last one ended; this program opens the package ten times meanwhile, each
// time in a manager of its own, with the lock wait of 3 s.
TEST_F(PackageReaders, TenOpensBesideAWriterChangingBackToBackAllRead) {
  const std::string file = Scratch("busy.pak");
  {
    TVantrelAssetsPackage* package = NewPackage("busy");
    AddStreamAsset(*package, 4, "a.txt", "the first text");
    package->SaveToFile(file);
    Manager().ClearPackages();
  }
  const std::chrono::milliseconds wait = rtl::SetFileLockWait(std::chrono::seconds(3));
  const rtl::TScopeExit restore([wait] { rtl::SetFileLockWait(wait); });
  rtl::TOwned<TVantrelAssetsManager> editor;
  TVantrelArchiveReference* archive = nullptr;
  rtl::TBytesStream bytes;
  const vtest::TBackToBackWriter writer(
      [&] {
        editor.reset(rtl::New<TVantrelAssetsManager>(nullptr));
        archive = editor->LoadPackageFromFile(file)->GetArchive();
        // Four megabytes that do not compress: each change keeps the file locked while it deflates them.
        rtl::TBytes noise(size_t{4} << 20);
        uint32_t state = 2463534242u;
        for (uint8_t& value : noise) {
          state ^= state << 13, state ^= state >> 17, state ^= state << 5;
          value = static_cast<uint8_t>(state);
        }
        bytes.WriteBuffer(noise.data(), static_cast<int64_t>(noise.size()));
      },
      [&](int) {
        bytes.SetPosition(0);
        archive->AddFromStream(&bytes, "MISC/written.bin");
      });
  ASSERT_TRUE(writer.Started()) << "the writer ended before its first change";
  std::vector<std::string> refusals;
  for (int open = 0; open < 10; ++open) {
    // Each open comes at another moment of a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * open));
    try {
      rtl::TOwned<TVantrelAssetsManager> reader(rtl::New<TVantrelAssetsManager>(nullptr));
      EXPECT_NE(reader->LoadPackageFromFile(file)->GetGroup(4)->FindAssetByFilename("a.txt", false), nullptr);
    } catch (const rtl::Exception& error) {
      refusals.push_back(error.Message());
    }
  }
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " of 10 opens refused, the first: " << refusals.front();
}

} // namespace
