/*
 * Tests vantrel::RemoveZipEntry on a three-entry archive built in memory. Each case opens the
 * archive read-write and records every entry's local header offset and the end of the entry data.
 * It then removes one entry by name and checks that the later entries' offsets and the end of data
 * drop by the removed span, and that the following bytes now start where the entry began. The
 * result is then read back by this library's reader and, when python3 is present, by python's
 * zipfile. A second test checks that removal throws on a read-only or closed archive.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rtl/ioutils.h"
#include "rtl/streams.h"
#include "rtl/zip.h"
#include "support/scratch_folder.h"
#include "utils/Vantrel.Utils.Zip.h"

using rtl::TBytes;
using rtl::TZipFile;
using rtl::TZipMode;

namespace {

struct TEntry {
  std::string Name;
  TBytes Data;
};

// Three entries of distinct sizes, one stored, so the byte moves are visible.
std::vector<TEntry> Entries() {
  // Entry i gets 300 + 250 * i bytes (300, 550, 800), each byte (n * 31 + i * 7) % 251, so no two
  // entries share a size or content.
  std::vector<TEntry> entries{{"a.txt", {}}, {"b/B.bin", {}}, {"c.json", {}}};
  for (size_t i = 0; i < entries.size(); ++i)
    for (size_t n = 0; n < 300 + 250 * i; ++n)
      entries[i].Data.push_back(static_cast<uint8_t>((n * 31 + i * 7) % 251));
  return entries;
}

TBytes OwnArchive() {
  rtl::TBytesStream stream;
  TZipFile zip;
  zip.Open(&stream, TZipMode::zmWrite);
  for (const TEntry& entry : Entries())
    zip.Add(entry.Data, entry.Name,
            entry.Name == "b/B.bin" ? rtl::TZipCompression::zcStored : rtl::TZipCompression::zcDeflate);
  // The stream's bytes are taken only after Close, so they hold everything Close writes as well as
  // the entries.
  zip.Close();
  return stream.Bytes();
}

// Our reader: the names in order, every entry's content (its CRC verified by the read).
void ExpectEntries(const TBytes& AArchive, const std::vector<TEntry>& AExpected) {
  rtl::TBytesStream stream(AArchive);
  TZipFile zip;
  zip.Open(&stream, TZipMode::zmRead);
  // ASSERT stops the check here, so a wrong count never indexes past AExpected.
  ASSERT_EQ(zip.GetFileCount(), static_cast<int>(AExpected.size()));
  for (size_t i = 0; i < AExpected.size(); ++i) {
    EXPECT_EQ(zip.GetFileName(static_cast<int>(i)), AExpected[i].Name);
    TBytes content;
    zip.Read(AExpected[i].Name, content);
    EXPECT_TRUE(content == AExpected[i].Data) << AExpected[i].Name;
  }
}

// The foreign reader (python3's zipfile) verifies every CRC and lists the names; "" when python3
// is absent.
std::string ForeignListing(const TBytes& AArchive) {
  // An empty return tells the caller to skip the foreign comparison.
  if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0)
    return "";
  const vtest::TScratchFolder folder("zrm");
  const std::string archive = folder.File("a.zip");
  const std::string listing = folder.File("list.txt");
  rtl::TFile::WriteAllBytes(archive, AArchive);
  const std::string command =
      "python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\nopen(sys.argv[2], 'w').write(' '.join(z.namelist()))\" " +
      archive + " " + listing;
  const int status = std::system(command.c_str());
  // A failed run (an unreadable archive or a testzip CRC mismatch) returns a non-empty marker, so
  // the caller's comparison fails instead of being skipped.
  return status == 0 ? rtl::TFile::ReadAllText(listing) : "<foreign reader failed>";
}

} // namespace

TEST(RemoveZipEntry, CutsTheEntryAndMovesTheRestDown) {
  const TBytes original = OwnArchive();
  const std::vector<TEntry> all = Entries();
  struct TCase {
    std::string Name;
    std::vector<size_t> Left;
  };
  // Left holds the indices into Entries() of the entries that should remain, in order; "A.TXT"
  // removes a.txt, so names match regardless of case.
  const TCase cases[] = {
      {"A.TXT", {1, 2}},  // the first, by a name in another case
      {"c.json", {0, 1}}, // the last
      {"nope.txt", {0, 1, 2}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    rtl::TBytesStream stream(original);
    std::vector<uint32_t> offsetsBefore;
    // For an absent name start and end stay 0, so end - start is 0 and every expected offset and
    // the end of data stay as they were.
    uint32_t start = 0, end = 0, endOfData = 0;
    {
      TZipFile zip;
      zip.Open(&stream, TZipMode::zmReadWrite);
      for (int i = 0; i < zip.GetFileCount(); ++i)
        offsetsBefore.push_back(zip.GetFileInfo(i).LocalHeaderOffset);
      endOfData = zip.GetEndOfData();
      const int index = zip.IndexOf(test.Name);
      if (index >= 0) {
        start = offsetsBefore[static_cast<size_t>(index)];
        // The removed span runs from the entry's local header to the next entry's header, or to
        // the end of data for the last entry (the c.json case).
        end = index + 1 < zip.GetFileCount() ? offsetsBefore[static_cast<size_t>(index) + 1] : endOfData;
      }
      vantrel::RemoveZipEntry(zip, test.Name);
      ASSERT_EQ(zip.GetFileCount(), static_cast<int>(test.Left.size()));
      for (size_t i = 0; i < test.Left.size(); ++i) {
        const uint32_t before = offsetsBefore[test.Left[i]];
        EXPECT_EQ(zip.GetFileInfo(static_cast<int>(i)).LocalHeaderOffset,
                  before > start ? before - (end - start) : before);
      }
      EXPECT_EQ(zip.GetEndOfData(), endOfData - (end - start));
      if (index >= 0) {
        // The bytes after the entry now start where the entry started.
        const TBytes& bytes = stream.Bytes();
        // The original bytes [end, endOfData) must now sit at start in the stream.
        EXPECT_TRUE(std::equal(original.begin() + end, original.begin() + endOfData, bytes.begin() + start));
      }
    }
    // The archive object is gone here, so a name that removed nothing must have left every byte,
    // central directory included, as it was.
    if (test.Left.size() == all.size()) {
      EXPECT_TRUE(stream.Bytes() == original) << "an absent name changed bytes";
    }
    std::vector<TEntry> expected;
    std::string names;
    for (size_t i : test.Left) {
      expected.push_back(all[i]);
      names += (names.empty() ? "" : " ") + all[i].Name;
    }
    ExpectEntries(stream.Bytes(), expected);
    const std::string foreign = ForeignListing(stream.Bytes());
    if (!foreign.empty()) {
      EXPECT_EQ(foreign, names);
    }
  }
}

TEST(RemoveZipEntry, NeedsAWritableArchive) {
  rtl::TBytesStream stream(OwnArchive());
  TZipFile zip;
  zip.Open(&stream, TZipMode::zmRead);
  try {
    vantrel::RemoveZipEntry(zip, "a.txt");
    FAIL() << "no exception";
  } catch (const rtl::EZipException& E) {
    EXPECT_EQ(E.Message(), "archive not open for writing");
  }
  zip.Close();
  EXPECT_THROW(vantrel::RemoveZipEntry(zip, "a.txt"), rtl::EZipException);
}
