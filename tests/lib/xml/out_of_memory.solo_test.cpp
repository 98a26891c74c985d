// Memory running out anywhere in an XML parse leaves nothing behind: each allocation of the parse
// made to fail in turn, the parse raises or absorbs the failure, and frees what it had made (the
// attributes and children still waiting for their element's lists among them) once, never twice;
// the sanitizers see a second free, and the leak check at the end any node left behind. The
// program replaces the global operator new (support/failing_new.h) so that the test can make one
// chosen allocation of its thread fail; it runs alone, as the replacement holds for the whole
// process.

#include <gtest/gtest.h>

#include <string>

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

} // namespace
