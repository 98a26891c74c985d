/*
 * Checks the path and file helpers. Pure string helpers such as extension and directory splitting,
 * Combine and the trailing delimiter functions are table driven. Special folder lookups run under
 * a controlled HOME, TMPDIR and XDG environment, restored afterwards by TSavedEnvironment, and
 * then with folder overrides. File and directory operations, including their error types and
 * messages, run inside a per-test scratch folder supplied by the FileSystem fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rtl/ioutils.h"
#include "support/scratch_folder.h"

namespace {

using rtl::TDirectory;
using rtl::TFile;
using rtl::TPath;
using rtl::TSpecialFolder;

TEST(Paths, TextHelpers) {
  using F = std::function<std::string(const std::string&)>;
  struct Case {
    const char* Name;
    F Function;
    std::string Input, Expected;
  } cases[] = {
      {"GetFileName", TPath::GetFileName, "/a/b/c.txt", "c.txt"},
      {"GetFileName", TPath::GetFileName, "c.txt", "c.txt"},
      {"GetFileName", TPath::GetFileName, "/a/b/", ""},
      {"GetExtension", TPath::GetExtension, "/a/b.d/c.tar.gz", ".gz"},
      {"GetExtension", TPath::GetExtension, "/a/b.d/c", ""},
      {"GetExtension", TPath::GetExtension, "/home/.profile", ""},
      {"GetExtension", TPath::GetExtension, "name.", "."},
      {"GetFileNameWithoutExtension", TPath::GetFileNameWithoutExtension, "/a/b/c.tar.gz", "c.tar"},
      {"GetFileNameWithoutExtension", TPath::GetFileNameWithoutExtension, "/a/.hidden", ".hidden"},
      {"GetDirectoryName", TPath::GetDirectoryName, "/a/b/c.txt", "/a/b"},
      {"GetDirectoryName", TPath::GetDirectoryName, "/c.txt", "/"},
      {"GetDirectoryName", TPath::GetDirectoryName, "c.txt", ""},
      {"ChangeExtension .png", [](const std::string& p) { return TPath::ChangeExtension(p, ".png"); },
       "/a.b/c.jpg", "/a.b/c.png"},
      {"ChangeExtension png", [](const std::string& p) { return TPath::ChangeExtension(p, "png"); }, "/a.b/c",
       "/a.b/c.png"},
      {"ChangeExtension none", [](const std::string& p) { return TPath::ChangeExtension(p, ""); }, "d/c.jpg",
       "d/c"},
      {"Include", rtl::IncludeTrailingPathDelimiter, "/a", "/a/"},
      {"Include", rtl::IncludeTrailingPathDelimiter, "/a/", "/a/"},
      {"Include", rtl::IncludeTrailingPathDelimiter, "", ""},
      {"Exclude", rtl::ExcludeTrailingPathDelimiter, "/a/", "/a"},
      {"Exclude", rtl::ExcludeTrailingPathDelimiter, "/a", "/a"},
      {"Exclude", rtl::ExcludeTrailingPathDelimiter, "/", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Function(c.Input), c.Expected) << c.Name << "(\"" << c.Input << "\")";

  struct CombineCase {
    std::string A, B, Expected;
  } combines[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/b", "/b"}, {"", "b", "b"}, {"/a", "", "/a"},
  };
  for (const CombineCase& c : combines)
    EXPECT_EQ(TPath::Combine(c.A, c.B), c.Expected) << c.A << " + " << c.B;
  EXPECT_EQ(TPath::Combine("/a", "b", "c.txt"), "/a/b/c.txt");
}

TEST(Paths, RandomFileNamesHaveTheirShape) {
  // Names must be 12 characters long: eight lowercase letters or digits, a dot at index 8, then
  // three more.
  const auto shaped = [](const std::string& AName) {
    if (AName.size() != 12 || AName[8] != '.')
      return false;
    for (size_t i = 0; i < AName.size(); ++i)
      if (i != 8 && !((AName[i] >= 'a' && AName[i] <= 'z') || (AName[i] >= '0' && AName[i] <= '9')))
        return false;
    return true;
  };
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = TPath::GetRandomFileName();
    EXPECT_TRUE(shaped(name)) << name;
    names.insert(name);
  }
  // All 50 names must be distinct.
  EXPECT_EQ(names.size(), 50u);
}

// Puts the variables back as they were, for runs of all tests in one process.
class TSavedEnvironment {
public:
  // Records each variable's value, or its absence, at construction. The destructor sets it back or
  // unsets it.
  explicit TSavedEnvironment(std::initializer_list<const char*> ANames) {
    for (const char* name : ANames) {
      const char* value = std::getenv(name);
      FSaved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  ~TSavedEnvironment() {
    for (const auto& [name, value] : FSaved)
      value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }

private:
  std::vector<std::pair<const char*, std::optional<std::string>>> FSaved;
};

TEST(Paths, SpecialFoldersFollowXdgThenHomeAndTakeOverrides) {
  const TSavedEnvironment saved{"HOME", "TMPDIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
                                "XDG_PUBLICSHARE_DIR"};
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("TMPDIR", "/scratch", 1);
  // Clears all three XDG variables and then sets two of them. XDG_DOCUMENTS_DIR stays unset, so
  // Documents falls back to HOME.
  for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_PUBLICSHARE_DIR"})
    ::unsetenv(name);
  ::setenv("XDG_DOWNLOAD_DIR", "/data/dl", 1);
  ::setenv("XDG_PUBLICSHARE_DIR", "relative/pub", 1);

  struct Case {
    const char* Name;
    std::string (*Function)();
    std::string Expected;
  } cases[] = {
      {"Home", TPath::GetHomePath, "/home/tester"},
      {"Documents", TPath::GetDocumentsPath, "/home/tester/Documents"},
      {"Downloads", TPath::GetDownloadsPath, "/data/dl"},
      {"Public (relative XDG value ignored)", TPath::GetPublicPath, "/home/tester/Public"},
      {"SharedDocuments", TPath::GetSharedDocumentsPath, "/home/tester/Public"},
      {"SharedDownloads", TPath::GetSharedDownloadsPath, "/home/tester/Public"},
      {"Temp", TPath::GetTempPath, "/scratch/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Function(), c.Expected) << c.Name;
  EXPECT_FALSE(TDirectory::Exists(TPath::GetPublicPath())) << "asking for a folder never creates it";

  // A Home override also moves folders derived from HOME, such as Documents. Setting an empty
  // override removes it.
  TPath::SetFolderOverride(TSpecialFolder::Public, "/t/pub");
  TPath::SetFolderOverride(TSpecialFolder::Home, "/t/home");
  EXPECT_EQ(TPath::GetPublicPath(), "/t/pub");
  EXPECT_EQ(TPath::GetSharedDocumentsPath(), "/t/pub");
  EXPECT_EQ(TPath::GetDocumentsPath(), "/t/home/Documents");
  TPath::SetFolderOverride(TSpecialFolder::Public, "");
  TPath::SetFolderOverride(TSpecialFolder::Home, "");
  EXPECT_EQ(TPath::GetPublicPath(), "/home/tester/Public");
}

class FileSystem : public ::testing::Test {
protected:
  std::string Path(const std::string& AName) const { return FScratch.File(AName); }

  vtest::TScratchFolder FScratch{"ioutils"};
};

TEST_F(FileSystem, WholeFileReadsAndWrites) {
  const std::string name = Path("t.txt");
  // The shorter second write must leave no tail of the first, and the size is 5.
  TFile::WriteAllText(name, "a much longer first content");
  TFile::WriteAllText(name, "short");
  EXPECT_EQ(TFile::ReadAllText(name), "short") << "the write replaces the whole file";
  EXPECT_EQ(TFile::GetSize(name), 5);

  // The first three bytes form a UTF-8 byte order mark. ReadAllText drops it and returns "hi",
  // while ReadAllBytes keeps all five bytes.
  TFile::WriteAllBytes(name, {0xEF, 0xBB, 0xBF, 'h', 'i'});
  EXPECT_EQ(TFile::ReadAllText(name), "hi");
  EXPECT_EQ(TFile::ReadAllBytes(name).size(), 5u);
  // This file reports a size of 0 yet has content, so reading must not stop at the reported size.
  EXPECT_FALSE(TFile::ReadAllBytes("/proc/self/status").empty()) << "size-0 pseudo files still read";

  // A missing parent folder raises EFCreateError, and a missing file raises EFOpenError on read.
  EXPECT_THROW(TFile::WriteAllText(Path("none/t.txt"), "x"), rtl::EFCreateError);
  EXPECT_THROW(TFile::ReadAllText(Path("missing.txt")), rtl::EFOpenError);
  EXPECT_THROW(TFile::GetSize(Path("missing.txt")), rtl::EInOutError);
}

TEST_F(FileSystem, CopyMoveDelete) {
  TFile::WriteAllText(Path("a"), "A");
  TFile::WriteAllText(Path("b"), "B");
  // Without the overwrite flag, Copy refuses an existing target and leaves its content unchanged.
  EXPECT_THROW(TFile::Copy(Path("a"), Path("b")), rtl::EInOutError);
  EXPECT_EQ(TFile::ReadAllText(Path("b")), "B");
  TFile::Copy(Path("a"), Path("b"), true);
  EXPECT_EQ(TFile::ReadAllText(Path("b")), "A");

  TFile::WriteAllText(Path("b"), "B");
  // Move never replaces an existing target. The message quotes both paths and ends with the
  // reason.
  try {
    TFile::Move(Path("a"), Path("b"));
    FAIL() << "a move replaced an existing file";
  } catch (const rtl::EInOutError& error) {
    EXPECT_EQ(error.Message(),
              "Cannot move file \"" + Path("a") + "\" to \"" + Path("b") + "\". File exists");
  }
  TFile::Move(Path("a"), Path("c"));
  EXPECT_FALSE(TFile::Exists(Path("a")));
  EXPECT_EQ(TFile::ReadAllText(Path("c")), "A");

  // Deleting a file that is already gone raises nothing.
  TFile::Delete(Path("c"));
  TFile::Delete(Path("c"));
  EXPECT_FALSE(TFile::Exists(Path("c")));
  EXPECT_FALSE(TFile::Exists(FScratch.Path())) << "a folder is no file";
  // Exists reports false for a folder, and Delete refuses to remove one.
  EXPECT_THROW(TFile::Delete(FScratch.Path()), rtl::EInOutError);
}

TEST_F(FileSystem, Directories) {
  // Creates the missing intermediate folders, and calling it again on an existing path is not an
  // error.
  TDirectory::CreateDirectory(Path("x/y/z"));
  TDirectory::CreateDirectory(Path("x/y/z"));
  EXPECT_TRUE(TDirectory::Exists(Path("x/y/z")));
  for (const char* name : {"x/b.txt", "x/a.txt", "x/.hidden.txt", "x/c.bin"})
    TFile::WriteAllText(Path(name), name);
  // Returns full paths sorted by name and includes the dot file. The "?.txt" mask matches names of
  // exactly one character before ".txt", and a trailing delimiter on the folder is accepted.
  EXPECT_EQ(TDirectory::GetFiles(Path("x")), (std::vector<std::string>{Path("x/.hidden.txt"), Path("x/a.txt"),
                                                                       Path("x/b.txt"), Path("x/c.bin")}));
  EXPECT_EQ(TDirectory::GetFiles(Path("x/"), "?.txt"),
            (std::vector<std::string>{Path("x/a.txt"), Path("x/b.txt")}));
  EXPECT_THROW(TDirectory::GetFiles(Path("missing")), rtl::EInOutError);
  EXPECT_THROW(TDirectory::CreateDirectory(Path("x/a.txt")), rtl::EInOutError);

  // A folder that is not empty is only removed with the recursive flag. The failed attempt leaves
  // its files in place.
  EXPECT_THROW(TDirectory::Delete(Path("x")), rtl::EInOutError);
  EXPECT_TRUE(TFile::Exists(Path("x/a.txt")));
  TDirectory::Delete(Path("x/y/z"));
  EXPECT_FALSE(TDirectory::Exists(Path("x/y/z")));
  TDirectory::Delete(Path("x"), true);
  EXPECT_FALSE(TDirectory::Exists(Path("x")));
}

TEST_F(FileSystem, TempFileNamesAreNewEmptyFiles) {
  // Temp is redirected to the scratch folder only while the two names are made, then cleared so
  // that later tests see the environment value again.
  TPath::SetFolderOverride(TSpecialFolder::Temp, FScratch.Path());
  const std::string first = TPath::GetTempFileName();
  const std::string second = TPath::GetTempFileName();
  TPath::SetFolderOverride(TSpecialFolder::Temp, "");
  EXPECT_NE(first, second);
  EXPECT_EQ(TPath::GetDirectoryName(first), FScratch.Path());
  // Each call returns the path of a new, existing empty file inside the temp folder.
  EXPECT_TRUE(TFile::Exists(first));
  EXPECT_EQ(TFile::GetSize(first), 0);
}

} // namespace
