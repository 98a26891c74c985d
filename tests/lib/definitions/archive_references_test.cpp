/*
 * Tests a registry that hands out counted archive references keyed by id, a file name or an
 * in-memory name, and the zip operations done through each reference. The helpers in the anonymous
 * namespace turn text into entries and back, list a scratch folder and read archives
 * independently, so each test can check the real bytes on disk or in the stream. The tests cover
 * sharing and release of references, the complete archive left after every write, nested read
 * scopes and how often the zip is opened, saving through a content callback, copying to files and
 * streams, in-memory streams, and two threads using one reference.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "definitions/Vantrel.AssetsManager.h"
#include "rtl/ioutils.h"
#include "rtl/streams.h"
#include "rtl/zip.h"
#include "support/scratch_folder.h"
#include "support/text_bytes.h"

using rtl::TBytes;
using vantrel::TVantrelArchiveReference;
using vantrel::TVantrelArchiveReferences;
using vantrel::TVantrelInMemoryArchiveReference;
using vtest::TextBytes;

namespace {

// A scratch folder named "arc" for one test; everything a test writes goes under it.
class TScratch {
public:
  std::string File(const std::string& AName) const { return FFolder.File(AName); }
  // Bare file names sorted, so a test can compare the folder's contents without depending on
  // directory order or full paths.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const std::string& path : rtl::TDirectory::GetFiles(FFolder.Path()))
      names.push_back(rtl::TPath::GetFileName(path));
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  vtest::TScratchFolder FFolder{"arc"};
};

// A package as the archive sees it: its save nests reference operations under the held lock.
class TFakeContent : public vantrel::IVantrelArchiveContent {
public:
  // When unset, SaveToArchive does nothing, so a save with this content adds no entries of its
  // own.
  std::function<void(TVantrelArchiveReference&)> Save;
  void SaveToArchive(TVantrelArchiveReference& AArchive) override {
    if (Save)
      Save(AArchive);
  }
  // Both entry points run the same callback, whichever one the archive calls.
  void WriteWhole(TVantrelArchiveReference& AArchive) override { SaveToArchive(AArchive); }
};

// Wraps the text in a byte stream and adds it as the entry AName.
void Add(TVantrelArchiveReference& AReference, const std::string& AName, const std::string& AText) {
  rtl::TBytesStream stream(TextBytes(AText));
  AReference.AddFromStream(&stream, AName);
}

std::string ReadText(TVantrelArchiveReference& AReference, const std::string& AName) {
  rtl::TBytesStream stream;
  rtl::TZipHeader header;
  AReference.ReadToStream(AName, &stream, header);
  // The target must come back rewound to 0, so the text below is read from its first byte.
  EXPECT_EQ(stream.GetPosition(), 0);
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// The entries of an archive file as our reader sees them, CRCs verified.
std::vector<std::string> EntriesOf(const std::string& AFileName) {
  rtl::TZipFile zip;
  zip.Open(AFileName, rtl::TZipMode::zmRead);
  std::vector<std::string> entries;
  for (const std::string& name : zip.GetFileNames()) {
    TBytes content;
    zip.Read(name, content);
    // Each entry becomes "name=content", so one vector comparison checks the names, their order
    // and the data at once.
    entries.push_back(name + "=" + std::string(content.begin(), content.end()));
  }
  return entries;
}

int64_t ModificationTimeNs(const std::string& AFileName) {
  struct stat info {};
  ::stat(AFileName.c_str(), &info);
  // Seconds and nanoseconds are folded into one nanosecond count, so a rewrite within the same
  // second still changes the value; for example 5 s and 7 ns give 5000000007.
  return int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

} // namespace

TEST(ArchiveReferences, OneFileSharesOneCountedReference) {
  TScratch scratch;
  TVantrelArchiveReferences references(nullptr);
  const std::string name = scratch.File("p.pak");
  TVantrelArchiveReference* first = references.CreateArchiveByFilename(name);
  TVantrelArchiveReference* second = references.CreateArchiveByFilename(name);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_EQ(references.GetArchive(name), first);
  EXPECT_EQ(references.GetArchive(scratch.File("P.pak")), nullptr) << "ids compare exactly";

  // The count drops from 2 to 1, so the reference stays registered.
  first->DecRef();
  EXPECT_TRUE(references.ArchiveExists(name));
  // The last DecRef frees the reference; it is not touched afterwards.
  second->DecRef();
  EXPECT_FALSE(references.ArchiveExists(name));
  EXPECT_EQ(references.Count(), 0);

  references.CreateArchiveInMemory("b");
  references.CreateArchiveInMemory("a");
  // Ids come back in creation order, not sorted.
  EXPECT_EQ(references.Ids(), (std::vector<std::string>{"b", "a"}));
  references.CloseArchive("b");
  EXPECT_EQ(references.Ids(), std::vector<std::string>{"a"});
}

TEST(ArchiveReferences, FileOperationsEndWithACompleteArchiveOnDisk) {
  TScratch scratch;
  TVantrelArchiveReferences references(nullptr);
  const std::string name = scratch.File("p.pak");
  TVantrelArchiveReference& reference = *references.CreateArchiveByFilename(name);

  // A missing file becomes an empty archive: its end record alone.
  EXPECT_TRUE(reference.GetFileNames().empty());
  // 22 bytes is the fixed size of a zip end record with an empty comment.
  EXPECT_EQ(rtl::TFile::GetSize(name), 22);
  // Creating the empty archive does not leave the zip open.
  EXPECT_FALSE(reference.IsOpened());

  Add(reference, "MODEL/a.json", "alpha");
  Add(reference, "MODEL/b.json", "beta");
  EXPECT_EQ(EntriesOf(name), (std::vector<std::string>{"MODEL/a.json=alpha", "MODEL/b.json=beta"}));
  // Entry lookup ignores case, unlike the ids the registry compares.
  EXPECT_TRUE(reference.FileExists("model/A.JSON"));
  EXPECT_EQ(ReadText(reference, "MODEL/b.json"), "beta");
  // A reference no package read keeps no view: it replaces an entry another reference wrote.
  {
    // A separate registry gives a second, independent reference to the same file; it is destroyed
    // at the end of the block.
    TVantrelArchiveReferences others(nullptr);
    rtl::TBytesStream other(TextBytes("beta again"));
    others.CreateArchiveByFilename(name)->ReplaceFromStream(other, "MODEL/b.json");
  }

  reference.DeleteFile("MODEL/A.json");
  // Deleting an entry that does not exist does not throw.
  reference.DeleteFile("MODEL/none.json");
  EXPECT_EQ(EntriesOf(name), std::vector<std::string>{"MODEL/b.json=beta again"});
  // After these operations no zip stays open and no archive object is held.
  EXPECT_EQ(reference.OpenCount(), 0);
  EXPECT_EQ(reference.Archive(), nullptr);
  EXPECT_THROW(ReadText(reference, "MODEL/a.json"), rtl::EZipException);
  EXPECT_EQ(reference.OpenCount(), 0) << "a failed read closes too";
}

// A file another tool wrote with two entries of one name: the view holds the record of the one a
// lookup finds (the first), so a write of that name, over an entry nobody changed since the read,
// goes on.
TEST(ArchiveReferences, TwoEntriesOfOneNameAreViewedAsTheOneALookupFinds) {
  TScratch scratch;
  const std::string name = scratch.File("p.pak");
  {
    TVantrelArchiveReferences writer(nullptr);
    Add(*writer.CreateArchiveByFilename(name), "a.txt", "the first");
  }
  const std::string script = scratch.File("append.py");
  // Python's zipfile is used to append a second entry of the same name, which this library's
  // writer would not produce; its duplicate-name warning is silenced.
  std::ofstream(script) << "import sys, warnings, zipfile\n"
                           "warnings.simplefilter('ignore')\n"
                           "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                           "    z.writestr('a.txt', 'the second, longer')\n";
  // This needs python3 on the PATH; the test stops if the script fails.
  ASSERT_EQ(std::system(("python3 '" + script + "' '" + name + "'").c_str()), 0);
  TVantrelArchiveReferences references(nullptr);
  TVantrelArchiveReference& reference = *references.CreateArchiveByFilename(name);
  // ViewRead inside a read scope records the view that the later replace is checked against.
  reference.BeginRead();
  reference.ViewRead();
  reference.EndRead();
  EXPECT_EQ(ReadText(reference, "a.txt"), "the first");
  rtl::TBytesStream ours(TextBytes("ours"));
  // The replace goes on because the recorded entry is the one the lookup finds, and it has not
  // changed since the read.
  EXPECT_NO_THROW(reference.ReplaceFromStream(ours, "a.txt"));
}

TEST(ArchiveReferences, ReadToStreamWithoutATargetOpensNothing) {
  TVantrelArchiveReferences references(nullptr);
  TVantrelArchiveReference& reference = *references.CreateArchiveInMemory("m");
  Add(reference, "x", "1");
  const int32_t opens = reference.GetZipOpenCount();
  rtl::TZipHeader header;
  // A sentinel value that shows whether the header is touched.
  header.CRC32 = 7;
  // With no target the read opens no zip and leaves the header as it was.
  reference.ReadToStream("x", nullptr, header);
  EXPECT_EQ(reference.GetZipOpenCount(), opens);
  EXPECT_EQ(header.CRC32, 7u);
  rtl::TBytesStream target;
  reference.ReadToStream("x", &target, header);
  // A real target fills in the header: the entry "1" is one byte.
  EXPECT_EQ(header.UncompressedSize, 1u);
}

TEST(ArchiveReferences, AReadScopeOpensTheZipOnceAndAWriteInsideClosesIt) {
  TScratch scratch;
  TVantrelArchiveReferences references(nullptr);
  const std::string name = scratch.File("p.pak");
  TVantrelArchiveReference& reference = *references.CreateArchiveByFilename(name);
  for (int i = 0; i < 50; ++i)
    Add(reference, "MISC/" + std::to_string(i) + "/asset.json", std::to_string(i));
  const TBytes before = rtl::TFile::ReadAllBytes(name);

  const int32_t opens = reference.GetZipOpenCount();
  // Two nested BeginRead calls; only the matching second EndRead releases the zip.
  reference.BeginRead();
  reference.BeginRead();
  for (int i = 0; i < 50; ++i) {
    const std::string entry = "MISC/" + std::to_string(i) + "/asset.json";
    ASSERT_TRUE(reference.FileExists(entry));
    EXPECT_EQ(ReadText(reference, entry), std::to_string(i));
  }
  EXPECT_EQ(reference.GetFileNames().size(), 50u);
  reference.EndRead();
  EXPECT_TRUE(reference.IsOpened()) << "the inner EndRead keeps the zip";
  // One open serves all 50 lookups, reads and the listing inside the scope.
  EXPECT_EQ(reference.GetZipOpenCount(), opens + 1);

  // A write inside the scope ends with the archive complete on disk; the next read reopens.
  Add(reference, "MISC/new/asset.json", "new");
  EXPECT_FALSE(reference.IsOpened());
  EXPECT_EQ(EntriesOf(name).size(), 51u);
  EXPECT_EQ(ReadText(reference, "MISC/new/asset.json"), "new");
  EXPECT_EQ(ReadText(reference, "MISC/0/asset.json"), "0");
  // The count is exact, so an extra open by either read breaks this check.
  EXPECT_EQ(reference.GetZipOpenCount(), opens + 3);
  reference.EndRead();
  EXPECT_FALSE(reference.IsOpened());
  EXPECT_EQ(reference.OpenCount(), 0);

  // Reads inside a scope write nothing.
  reference.DeleteFile("MISC/new/asset.json");
  reference.BeginRead();
  ReadText(reference, "MISC/1/asset.json");
  reference.EndRead();
  EXPECT_TRUE(rtl::TFile::ReadAllBytes(name) == before);
}

TEST(ArchiveReferences, SavingNestsOperationsAndCopiesTheArchive) {
  TScratch scratch;
  TVantrelArchiveReferences references(nullptr);
  const std::string name = scratch.File("p.pak");
  TVantrelArchiveReference& reference = *references.CreateArchiveByFilename(name);
  Add(reference, "old.json", "old");
  TFakeContent content;
  // The callback deletes and adds entries while the save is running, nesting reference operations
  // inside it.
  content.Save = [](TVantrelArchiveReference& AArchive) {
    AArchive.DeleteFile("old.json");
    Add(AArchive, "new.json", "new");
  };

  // To its own name: the groups save, nothing is copied, the file is not written again.
  reference.SaveToFile(&content, name);
  const TBytes saved = rtl::TFile::ReadAllBytes(name);
  const int64_t modified = ModificationTimeNs(name);
  // Saving to its own name with no content leaves the bytes and the modification time unchanged.
  reference.SaveToFile(nullptr, name);
  EXPECT_TRUE(rtl::TFile::ReadAllBytes(name) == saved);
  EXPECT_EQ(ModificationTimeNs(name), modified);
  EXPECT_EQ(EntriesOf(name), std::vector<std::string>{"new.json=new"});

  // To another name: an identical file, also over an existing one.
  const std::string copy = scratch.File("copy.pak");
  // The existing target is longer than the archive, so equal bytes afterwards show it was
  // truncated, not overwritten in part.
  rtl::TFile::WriteAllBytes(copy, TextBytes("older and longer content"));
  reference.SaveToFile(nullptr, copy);
  EXPECT_TRUE(rtl::TFile::ReadAllBytes(copy) == saved);
  rtl::TBytesStream stream;
  // The stream copy holds exactly the bytes of the saved file.
  reference.SaveToStream(nullptr, &stream);
  EXPECT_TRUE(stream.Bytes() == saved);

  // A copy that fails leaves the target as it was and no temporary file behind.
  const std::string folder = scratch.File("folder");
  rtl::TDirectory::CreateDirectory(folder);
  // A directory as the target makes the copy throw; the listing below shows no temporary file left
  // beside it.
  EXPECT_ANY_THROW(reference.SaveToFile(nullptr, folder));
  EXPECT_TRUE(rtl::TDirectory::Exists(folder));
  EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"copy.pak", "p.pak"}));
}

TEST(ArchiveReferences, InMemoryArchivesCopyFromTheStreamPosition) {
  TScratch scratch;
  TVantrelArchiveReferences references(nullptr);
  // Ten bytes of something else, then an archive.
  TBytes bytes = TextBytes("0123456789");
  {
    rtl::TBytesStream archive;
    rtl::TZipFile zip;
    zip.Open(&archive, rtl::TZipMode::zmWrite);
    zip.Add(TextBytes("payload"), "a.bin");
    zip.Close();
    bytes.insert(bytes.end(), archive.Bytes().begin(), archive.Bytes().end());
  }
  rtl::TBytesStream source(bytes);
  // Starting at position 10 skips the prefix, so the reference holds only the archive bytes.
  source.SetPosition(10);
  auto* reference = static_cast<TVantrelInMemoryArchiveReference*>(references.CreateArchiveByStream("pkg", &source));
  EXPECT_EQ(ReadText(*reference, "a.bin"), "payload");
  // The reference's own stream holds only the bytes from the start position on.
  EXPECT_EQ(reference->Stream()->GetSize(), static_cast<int64_t>(bytes.size()) - 10);

  // The same id ignores another stream.
  rtl::TBytesStream other(TextBytes("not a zip"));
  // An existing id returns the same reference and counts it again; the new stream is not read.
  EXPECT_EQ(references.CreateArchiveByStream("pkg", &other), reference);
  EXPECT_EQ(reference->RefCount(), 2);

  // Bytes that are no zip hold no entry, and the reference stays usable.
  {
    TVantrelArchiveReferences others(nullptr);
    TVantrelArchiveReference& broken = *others.CreateArchiveByStream("broken", &other);
    EXPECT_FALSE(broken.FileExists("a.bin"));
    EXPECT_FALSE(broken.IsOpened());
    EXPECT_EQ(broken.OpenCount(), 0);
    // Listing the entries of bytes that are not a zip throws, although FileExists just answered
    // false.
    EXPECT_THROW(broken.GetFileNames(), rtl::Exception);
  }

  // A shorter stream leaves no tail of the longer one.
  {
    rtl::TBytesStream empty;
    rtl::TZipFile zip;
    // Opening an empty stream for read and write and closing it writes just the empty end record.
    zip.Open(&empty, rtl::TZipMode::zmReadWrite);
    zip.Close();
    empty.SetPosition(0);
    reference->ApplyStream(&empty);
  }
  // 22 bytes means the old, longer contents were cut off, not kept after the new ones.
  EXPECT_EQ(reference->Stream()->GetSize(), 22);
  EXPECT_TRUE(reference->GetFileNames().empty());

  Add(*reference, "b.txt", "bee");
  const std::string file = scratch.File("mem.pak");
  reference->SaveToFile(nullptr, file);
  EXPECT_EQ(EntriesOf(file), std::vector<std::string>{"b.txt=bee"});
  // Saving to a file leaves the reference's own stream rewound to 0.
  EXPECT_EQ(reference->Stream()->GetPosition(), 0);
  rtl::TBytesStream copy;
  reference->SaveToStream(nullptr, &copy);
  EXPECT_TRUE(copy.Bytes() == rtl::TFile::ReadAllBytes(file));
}

TEST(ArchiveReferences, ThreadsShareAReferenceUnderItsLock) {
  TVantrelArchiveReferences references(nullptr);
  TVantrelArchiveReference& reference = *references.CreateArchiveInMemory("shared");
  std::vector<std::thread> threads;
  // Each thread adds 20 entries with names "t/i" that no other thread uses, so 40 are expected at
  // the end.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&reference, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string name = std::to_string(t) + "/" + std::to_string(i);
        Add(reference, name, name);
        // Each read scope runs while the other thread may be writing, so the entry just added must
        // still be found.
        reference.BeginRead();
        EXPECT_TRUE(reference.FileExists(name));
        reference.EndRead();
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(reference.GetFileNames().size(), 40u);
  EXPECT_EQ(ReadText(reference, "1/19"), "1/19");
}
