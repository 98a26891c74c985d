// A package whose file another program deleted is written anew by the editor's next change, which
// makes the file. Killed before any step of that rewrite (the files as they stand there put back,
// and a child process really killed at some steps), the next fresh open reads: the package as
// before the change (no file: the empty package a missing name gives) or as the change left it,
// never refused, and no journal stays.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets_fixture.h"
#include "rtl/journaled_file_stream.h"
#include "support/hook_scope.h"

using namespace vantrel;

namespace {

namespace fs = std::filesystem;

class DeletedPackageRewrite : public vtest::TAssetsTest {
protected:
  struct TChangeCase {
    const char* Name;
    std::function<void(TVantrelAssetsPackage&, const std::string& AFile)> Run;
  };
  static std::vector<TChangeCase> ChangeCases() {
    return {
        {"a new asset imported",
         [](TVantrelAssetsPackage& APackage, const std::string&) {
           AddStreamAsset(APackage, 4, "b.txt", "new text");
         }},
        {"a save by name",
         [](TVantrelAssetsPackage& APackage, const std::string& AFile) { APackage.SaveToFile(AFile); }},
    };
  }

  // A package file holding a.txt, closed.
  std::string MakeFile(const std::string& AName) {
    TVantrelAssetsPackage* package = NewPackage(AName);
    AddStreamAsset(*package, 4, "a.txt", "the old text");
    const std::string file = Scratch(AName + ".pak");
    package->SaveToFile(file);
    Manager().ClearPackages();
    return file;
  }

  // An editor of its own loads AFile and reads every entry, the file is deleted, then the change
  // runs with AHook set as its step hook.
  static void RunOnDeletedFile(const TChangeCase& ACase, const std::string& AFile,
                               const rtl::TJournalStepHook& AHook = nullptr) {
    rtl::TOwned<TVantrelAssetsManager> editor(rtl::New<TVantrelAssetsManager>(nullptr));
    TVantrelAssetsPackage* package = editor->LoadPackageFromFile(AFile);
    for (const std::string& entry : package->GetArchive()->GetFileNames()) {
      rtl::TBytesStream content;
      rtl::TZipHeader header;
      package->GetArchive()->ReadToStream(entry, &content, header);
    }
    fs::remove(AFile);
    const vtest::TStepHookScope hook(AHook);
    try {
      ACase.Run(*package, AFile);
    } catch (const rtl::Exception&) {
      // A refused change is judged by the file it leaves.
    }
  }

  // What lies at AFile: "" for the empty package (no file, an empty one, or an archive of no entries,
  // which a read of an empty file leaves), else its entries' count.
  static std::string Found(const std::string& AFile) {
    if (!rtl::TFile::Exists(AFile) || rtl::TFile::GetSize(AFile) == 0)
      return "";
    rtl::TFileStream stream(AFile, rtl::fmOpenRead);
    const size_t entries = EntriesOf(stream).size();
    return entries == 0 ? "" : std::to_string(entries) + " entries";
  }

  // A fresh program opens AFile: it reads, leaves no journal, and finds the package as before the
  // change (nothing) or as the change left it (AAfter).
  void ExpectBeforeOrAfter(const std::string& AFile, const std::string& AAfter, const std::string& AWhere) {
    SCOPED_TRACE(AWhere);
    rtl::TOwned<TVantrelAssetsManager> fresh(rtl::New<TVantrelAssetsManager>(nullptr));
    try {
      fresh->LoadPackageFromFile(AFile);
    } catch (const rtl::Exception& error) {
      ADD_FAILURE() << "the next open fails: " << error.Message();
    }
    fresh.reset();
    EXPECT_FALSE(rtl::FileJournalExists(AFile));
    const std::string found = Found(AFile);
    EXPECT_TRUE(found.empty() || found == AAfter) << "found " << found << ", the change made " << AAfter;
  }
};

TEST_F(DeletedPackageRewrite, KilledAtAnyStepTheNextOpenReadsBeforeOrAfter) {
  const std::string base = MakeFile("base");
  for (const TChangeCase& change : ChangeCases()) {
    SCOPED_TRACE(change.Name);
    const std::string reference = Scratch("reference.pak");
    rtl::TFile::Copy(base, reference, true);
    RunOnDeletedFile(change, reference);
    const std::string after = Found(reference);

    const std::string file = Scratch("killed.pak"), journal = rtl::FileJournalName(file);
    rtl::TFile::Copy(base, file, true);
    int step = 0;
    RunOnDeletedFile(change, file, [&](rtl::TJournalStep, const std::string&) {
      const std::string moment = Scratch("moment-" + std::to_string(++step));
      fs::create_directories(moment);
      for (const std::string& name : {file, journal})
        if (fs::exists(name))
          fs::copy_file(name, rtl::TPath::Combine(moment, fs::path(name).filename().string()));
    });
    const int moments = step;
    ASSERT_GT(moments, 2);
    for (int moment = 1; moment <= moments; ++moment) {
      const std::string folder = Scratch("moment-" + std::to_string(moment));
      for (const std::string& name : {file, journal}) {
        fs::remove(name);
        const std::string kept = rtl::TPath::Combine(folder, fs::path(name).filename().string());
        if (fs::exists(kept))
          fs::copy_file(kept, name);
      }
      ExpectBeforeOrAfter(file, after,
                          "killed before step " + std::to_string(moment) + " of " + std::to_string(moments));
      fs::remove_all(folder);
    }

    for (const int stop : {1, 2, (moments + 1) / 2}) {
      rtl::TFile::Copy(base, file, true);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int taken = 0;
        RunOnDeletedFile(change, file, [&](rtl::TJournalStep, const std::string&) {
          if (++taken == stop)
            ::kill(::getpid(), SIGKILL);
        });
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << stop;
      ExpectBeforeOrAfter(file, after, "a child killed at step " + std::to_string(stop));
    }
    fs::remove(file);
  }
}

} // namespace
