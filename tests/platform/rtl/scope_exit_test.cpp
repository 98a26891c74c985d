#include "rtl/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using rtl::TScopeExit;

// The brackets callers close with it must close once, whether the scope returns or raises.
TEST(ScopeExit, RunsOnceWhenTheScopeEndsByReturnOrByException) {
  int runs = 0;
  {
    TScopeExit guard([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1);
  try {
    TScopeExit guard([&runs] { ++runs; });
    throw std::runtime_error("raised inside the scope");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(runs, 2);
  }
  EXPECT_EQ(runs, 2);
}

// A close that fails reports its fault when the scope ended normally; when the scope already
// raised, the scope's own error reaches the caller and the close's is dropped, not the process.
TEST(ScopeExit, ACloseErrorReachesTheCallerUnlessTheScopeAlreadyRaised) {
  struct TCase {
    const char* Name;
    bool ScopeRaises;
    const char* Expected;
  } cases[] = {{"normal exit", false, "close failed"}, {"exit by exception", true, "scope failed"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int runs = 0;
    try {
      {
        TScopeExit guard([&runs] {
          ++runs;
          throw std::runtime_error("close failed");
        });
        if (c.ScopeRaises)
          throw std::runtime_error("scope failed");
      }
      ADD_FAILURE() << "the close's error did not leave the scope";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.Expected);
    }
    EXPECT_EQ(runs, 1);
  }
}

} // namespace
