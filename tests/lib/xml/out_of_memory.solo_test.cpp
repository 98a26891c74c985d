// Memory running out anywhere in an XML parse leaves nothing behind: the parse raises or absorbs
// the failure, and frees what it had made (the attributes and children still waiting for their
// element's lists among them) once, never twice; the sanitizers see a second free, and the leak
// check at the end any node left behind. Memory runs out in two ways: an allocation of the heap
// fails (the program replaces the global operator new, support/failing_new.h, so that the test can
// make one chosen allocation of its thread fail; it runs alone, as the replacement holds for the
// whole process), or the tree's slabs reach the limit of the memory a tree may take.

#include <gtest/gtest.h>

#include <string>

#include "rtl/json_pool.h"
#include "rtl/scope_exit.h"
#include "support/failing_new.h"
#include "xml/Vantrel.Xml.Document.h"

using namespace vantrel;

namespace {

TEST(XmlOutOfMemory, AParseFailingAtAnyAllocationFreesWhatItMadeOnce) {
  // Elements with attributes (plain, a declaration, a prefixed one) and children, each element's
  // lists made at the end of its tag or of the element.
  const std::string text = "<?xml version=\"1.0\"?><a x=\"1\" xmlns:p=\"u\" p:y=\"2\" z=\"3\">"
                           "<b q=\"4\" r=\"5\"/>text<c s=\"6\"><d/></c></a>";
  long allocations = 0;
  for (;; ++allocations) {
    bool failed = false;
    {
      TMz_XmlDocument document;
      tFailingFrom = 1;
      tAllocationsBeforeFailure = allocations;
      try {
        document.loadFromString(text);
      } catch (...) {
      }
      // Only the parse's own allocations may fail, not those of freeing what it read.
      failed = tAllocationsBeforeFailure < 0;
      tAllocationsBeforeFailure = -1;
      tFailingFrom = LargeAllocation;
    }
    if (!failed)
      break;
  }
  EXPECT_GT(allocations, 0) << "no allocation of the parse was made to fail";
  TMz_XmlDocument document;
  document.loadFromString(text);
  ASSERT_NE(document.root(), nullptr);
  const std::string saved = document.saveToString(false);
  EXPECT_EQ(saved.substr(saved.find("<a ")),
            "<a x=\"1\" xmlns:p=\"u\" p:y=\"2\" z=\"3\">text<b q=\"4\" r=\"5\" /><c s=\"6\"><d /></c></a>");
}

// The tree's nodes and its elements' lists come from slabs of 64 KiB, which the tree's limit
// counts; with the limit at one slab, the parse fails where the second slab is needed. Plain
// elements put before the elements with attributes move that place across every allocation of an
// element's handover, the making of its attribute table among them.
TEST(XmlOutOfMemory, AParseFailingAtEachSlabItsTreeMayNotTakeFreesWhatItMadeOnce) {
  const int64_t limit = rtl::json_pool::GetMaxDocumentBytes();
  rtl::json_pool::SetMaxDocumentBytes(int64_t{rtl::json_pool::SlabSize});
  const rtl::TScopeExit restore([limit] { rtl::json_pool::SetMaxDocumentBytes(limit); });
  std::string attributed;
  for (int i = 0; i < 2000; ++i)
    attributed += "<e a=\"1\" xmlns:p=\"u\" p:b=\"2\" c=\"3\"><f/></e>";
  int failed = 0;
  for (int plain = 0; plain < 64; ++plain) {
    std::string text = "<?xml version=\"1.0\"?><r>";
    for (int i = 0; i < plain; ++i)
      text += "<p/>";
    text += attributed + "</r>";
    TMz_XmlDocument document;
    try {
      document.loadFromString(text);
    } catch (...) {
      ++failed;
    }
  }
  EXPECT_EQ(failed, 64) << "a tree larger than its limit was taken";
}

} // namespace
