// The main function of the test programs: GoogleTest's, with the guard of the process-wide state
// installed, so that the tests of a program can run in one process in any order.

#include <gtest/gtest.h>

#include "support/state_guard.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new vtest::TStateGuard);
  return RUN_ALL_TESTS();
}
