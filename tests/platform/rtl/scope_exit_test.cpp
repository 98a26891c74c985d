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

} // namespace
