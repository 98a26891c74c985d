/*
 * Tests rtl::TStringList: sorting and case-insensitive lookup, duplicate policies, the line-break
 * and comma text forms, name=value pairs, index errors, object ownership, assignment and custom
 * sorting. ListOf builds an owned list by adding lines in order, and LinesOf reads it back by
 * index, so each test compares whole contents as one vector. TFreeCounted counts destructions in
 * gFreed, which the ownership test resets before counting. MessageOf turns an expected exception
 * into its message text, so error wording is checked exactly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/stringlist.h"

namespace {

using Lines = std::vector<std::string>;

Lines LinesOf(const rtl::TStrings& AList) {
  Lines lines;
  for (int i = 0; i < AList.GetCount(); ++i)
    lines.push_back(AList[i]);
  return lines;
}

rtl::TOwned<rtl::TStringList> ListOf(const Lines& ALines) {
  auto list = rtl::MakeOwned<rtl::TStringList>();
  for (const std::string& line : ALines)
    list->Add(line);
  return list;
}

// Shared by every test in the file, so a test that counts frees must set it to 0 first.
int gFreed = 0;

class TFreeCounted : public rtl::TObject {
public:
  ~TFreeCounted() override { ++gFreed; }
};

// Only exceptions of type E are caught; any other type propagates and fails the test.
template <class E> std::string MessageOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  // This text matches no expected message, so a missing exception shows up as a readable mismatch.
  return "no exception";
}

TEST(TStringList, SortedAfterLoadingFindsCaseInsensitively) {
  auto list = ListOf({"GL_EXT_c", "GL_ARB_b", "", "gl_arb_A", "GL_ARB_b"});
  // Sorting after loading reorders the lines already present, case-insensitively ("gl_arb_A"
  // before "GL_ARB_b"), and keeps both equal "GL_ARB_b" lines.
  list->SetSorted(true);
  EXPECT_EQ(LinesOf(*list), (Lines{"", "gl_arb_A", "GL_ARB_b", "GL_ARB_b", "GL_EXT_c"}));

  struct TCase {
    const char* Text;
    bool Found;
    int Index;
  };
  // When Find fails, Index is where the text would be inserted: "GL_ARB_AA" sorts between
  // "gl_arb_A" and "GL_ARB_b", giving 2, and "zzz" sorts past all five lines, giving 5. With two
  // equal lines, "gl_arb_B" finds the first, at 2.
  for (const TCase& c : {TCase{"GL_ARB_A", true, 1}, TCase{"gl_arb_B", true, 2}, TCase{"GL_ARB_AA", false, 2},
                         TCase{"", true, 0}, TCase{"zzz", false, 5}, TCase{"GL_", false, 1}}) {
    int index = -1;
    EXPECT_EQ(list->Find(c.Text, index), c.Found) << c.Text;
    EXPECT_EQ(index, c.Index) << c.Text;
  }
  EXPECT_EQ(list->IndexOf("gl_ext_C"), 4);
  EXPECT_EQ(list->IndexOf("GL_EXT"), -1);

  // Turning on case sensitivity re-sorts, and upper case sorts before lower case, so "gl_arb_A"
  // moves to the end and "GL_ARB_A" no longer matches it.
  list->SetCaseSensitive(true);
  EXPECT_EQ(LinesOf(*list), (Lines{"", "GL_ARB_b", "GL_ARB_b", "GL_EXT_c", "gl_arb_A"}));
  EXPECT_EQ(list->IndexOf("GL_ARB_A"), -1);
  EXPECT_EQ(list->IndexOf("gl_arb_A"), 4);
}

TEST(TStringList, DuplicatesPolicyOnSortedLists) {
  auto list = ListOf({"b", "a"});
  list->SetSorted(true);
  // By default, adding "B", which equals "b" case-insensitively, is ignored: Add returns the
  // existing line's index and the count stays 2.
  EXPECT_EQ(list->Add("B"), 1);
  EXPECT_EQ(list->GetCount(), 2);

  list->SetDuplicates(rtl::TDuplicates::dupError);
  EXPECT_EQ(MessageOf<rtl::EListError>([&] { list->Add("A"); }), "String list does not allow duplicates");
  EXPECT_EQ(list->Add("c"), 2);

  list->SetDuplicates(rtl::TDuplicates::dupAccept);
  // Accepted, the duplicate "A" goes right after the equal "a", at index 1.
  EXPECT_EQ(list->Add("A"), 1);
  EXPECT_EQ(LinesOf(*list), (Lines{"a", "A", "b", "c"}));

  auto unsorted = ListOf({"x"});
  unsorted->SetDuplicates(rtl::TDuplicates::dupError);
  // The duplicate policy acts only on sorted lists, so the unsorted list appends a second "x".
  EXPECT_EQ(unsorted->Add("x"), 1);
}

TEST(TStringList, TextRoundTrip) {
  auto list = rtl::MakeOwned<rtl::TStringList>();
  // CRLF, LF and a lone CR each end a line, and "\r\n\r\n" yields an empty line. Text without a
  // final break still gives its last line ("e").
  list->SetText("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_EQ(LinesOf(*list), (Lines{"a", "b", "c", "d", "", "e"}));
  const std::string text = list->GetText();
  // Every line, the last included, is written with CRLF, so this text reads back to the same lines
  // and writes out unchanged.
  EXPECT_EQ(text, "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  list->SetText(text);
  EXPECT_EQ(list->GetText(), text);

  list->SetText("");
  EXPECT_EQ(list->GetCount(), 0);
  // A final break ends a line instead of starting a new one: "\n\n" gives two empty lines and
  // "\r\n" gives one.
  list->SetText("\n\n");
  EXPECT_EQ(LinesOf(*list), (Lines{"", ""}));
  list->SetText("\r\n");
  EXPECT_EQ(LinesOf(*list), Lines{""});
}

TEST(TStringList, CommaAndDelimitedText) {
  auto list = ListOf({"a", "b c", "", "x\"y", "d,e"});
  // A line with a space, comma or quote is quoted, and inner quotes are doubled. The empty third
  // line is written as nothing between two commas.
  EXPECT_EQ(list->GetCommaText(), "a,\"b c\",,\"x\"\"y\",\"d,e\"");
  auto copy = rtl::MakeOwned<rtl::TStringList>();
  copy->SetCommaText(list->GetCommaText());
  EXPECT_EQ(LinesOf(*copy), LinesOf(*list));

  struct TCase {
    const char* Text;
    Lines Expected;
  };
  // Outside strict mode a space also splits ("a b"), a space after a comma is skipped, a trailing
  // comma adds an empty last line, and an unclosed quote takes the rest of the text.
  for (const TCase& c : {TCase{"a b, c,\"d,e\",", {"a", "b", "c", "d,e", ""}}, TCase{"", {}},
                         TCase{"\"\"", {""}}, TCase{",a", {"", "a"}}, TCase{"\"open", {"open"}}}) {
    copy->SetCommaText(c.Text);
    EXPECT_EQ(LinesOf(*copy), c.Expected) << c.Text;
  }
  // A list holding one empty line writes it quoted; written bare it would read back as no lines.
  EXPECT_EQ(ListOf({""})->GetCommaText(), "\"\"");

  copy->SetDelimiter(';');
  copy->SetQuoteChar('\'');
  // In strict mode only ';' splits, so " a b" keeps its spaces and is written back unquoted; "c;d"
  // is quoted with the apostrophe.
  copy->SetStrictDelimiter(true);
  copy->SetDelimitedText(" a b;'c;d';");
  EXPECT_EQ(LinesOf(*copy), (Lines{" a b", "c;d", ""}));
  EXPECT_EQ(copy->GetDelimitedText(), " a b;'c;d';");
}

TEST(TStringList, NamesAndValues) {
  // The name is the text before the first '=' and the value is everything after it: "plain" has
  // both empty, and "=anonymous" has an empty name that GetValues("") finds.
  auto list = ListOf({"Width=64", "plain", "Path=a=b", "=anonymous"});
  EXPECT_EQ(list->GetNames(0), "Width");
  EXPECT_EQ(list->GetNames(1), "");
  EXPECT_EQ(list->GetValueFromIndex(1), "");
  EXPECT_EQ(list->GetValueFromIndex(2), "a=b");
  EXPECT_EQ(list->GetValues("width"), "64");
  EXPECT_EQ(list->GetValues(""), "anonymous");
  EXPECT_EQ(list->GetValues("missing"), "");

  // SetValues rewrites a matching line in place with the new name spelling, appends a new name at
  // the end, and removes the line when the value is empty.
  list->SetValues("WIDTH", "128");
  list->SetValues("Height", "32");
  list->SetValues("Path", "");
  EXPECT_EQ(LinesOf(*list), (Lines{"WIDTH=128", "plain", "=anonymous", "Height=32"}));

  list->SetNameValueSeparator(':');
  list->Add("Mode: fast");
  // Only the separator is removed, so the value keeps its leading space.
  EXPECT_EQ(list->GetValues("mode"), " fast");
}

TEST(TStringList, IndexAndSortedListErrors) {
  auto list = ListOf({"a", "b"});
  // Insert accepts indexes 0 to the count (2 appends), so only 3 is out of bounds; every message
  // names the index.
  EXPECT_EQ(MessageOf<rtl::EListError>([&] { list->GetStrings(2); }), "List index out of bounds (2)");
  EXPECT_EQ(MessageOf<rtl::EListError>([&] { list->Delete(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(MessageOf<rtl::EListError>([&] { list->Insert(3, "x"); }), "List index out of bounds (3)");
  list->Insert(2, "c");
  list->Insert(0, "z");
  EXPECT_EQ(LinesOf(*list), (Lines{"z", "a", "b", "c"}));

  // Once the list is sorted, positional changes and CustomSort raise instead of breaking the
  // order.
  list->SetSorted(true);
  EXPECT_EQ(MessageOf<rtl::EListError>([&] { list->Insert(0, "x"); }),
            "Operation not allowed on sorted list");
  EXPECT_EQ(MessageOf<rtl::EListError>([&] { list->SetStrings(0, "x"); }),
            "Operation not allowed on sorted list");
  EXPECT_THROW(list->CustomSort([](const rtl::TStringList&, int, int) { return 0; }), rtl::EListError);
}

TEST(TStringList, ObjectsFollowTheirLinesAndOwnershipFreesThem) {
  gFreed = 0;
  {
    auto list = rtl::MakeOwned<rtl::TStringList>();
    list->SetOwnsObjects(true);
    auto* b = new TFreeCounted();
    list->AddObject("b", b);
    list->AddObject("a", new TFreeCounted());
    list->AddObject("c", new TFreeCounted());
    // Sorting carries each object with its line, so b ends up at index 1 after "a".
    list->SetSorted(true);
    EXPECT_EQ(list->GetObjects(1), b);
    EXPECT_EQ(list->IndexOfObject(b), 1);

    list->Delete(0);
    EXPECT_EQ(gFreed, 1);
    list->SetObjects(0, new TFreeCounted());
    EXPECT_EQ(gFreed, 2);
  }
  // Four objects in all: one freed by Delete, one replaced by SetObjects, and two when the list is
  // destroyed.
  EXPECT_EQ(gFreed, 4);

  TFreeCounted kept;
  {
    auto list = rtl::MakeOwned<rtl::TStringList>();
    list->AddObject("kept", &kept);
    // Without SetOwnsObjects, Clear and destruction leave objects alone, so the count stays at 4.
    list->Clear();
  }
  EXPECT_EQ(gFreed, 4);
}

TEST(TStringList, AssignAddStringsAndCustomSort) {
  auto source = ListOf({"b", "B", "a"});
  source->SetCaseSensitive(true);
  source->SetSorted(true);
  source->SetDelimiter(';');

  auto copy = ListOf({"old"});
  // Assign drops "old" and copies the lines together with the Sorted, CaseSensitive and Delimiter
  // settings.
  copy->Assign(*source);
  EXPECT_TRUE(copy->GetSorted());
  EXPECT_TRUE(copy->GetCaseSensitive());
  EXPECT_EQ(copy->GetDelimiter(), ';');
  EXPECT_EQ(LinesOf(*copy), (Lines{"B", "a", "b"}));

  auto unsorted = ListOf({"x"});
  // Adding a list to itself appends one copy of its single line, then source lines follow in the
  // source's order.
  unsorted->AddStrings(*unsorted);
  unsorted->AddStrings(*source);
  EXPECT_EQ(LinesOf(*unsorted), (Lines{"x", "x", "B", "a", "b"}));

  auto byLength = ListOf({"ccc", "a", "bb", "d"});
  byLength->CustomSort([](const rtl::TStringList& AList, int A, int B) {
    // A negative, zero or positive result orders A before, with or after B; here shorter lines
    // come first.
    return static_cast<int>(AList[A].size()) - static_cast<int>(AList[B].size());
  });
  EXPECT_EQ(LinesOf(*byLength), (Lines{"a", "d", "bb", "ccc"}));
}

} // namespace
