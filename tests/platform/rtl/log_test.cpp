/*
 * Tests the parsing of on/off switch words and the choice of a log sink from a VANTREL_DEBUG_LOG
 * setting. An absent or off-like setting passes only lines marked <ERROR> to standard error. An
 * on-like setting passes every line. Any other value names a file that receives every line, and
 * the terminal takes over when that file cannot be opened. Output is read through googletest's
 * standard-error capture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "rtl/log.h"
#include "rtl/switches.h"
#include "support/scratch_folder.h"

namespace {

TEST(Switches, TheUsualSpellingsInAnyCaseAndNothingElse) {
  for (const char* on : {"1", "true", "TRUE", "Yes", "on", "ON"})
    EXPECT_EQ(rtl::ParseSwitch(on), true) << on;
  for (const char* off : {"0", "false", "False", "no", "NO", "off"})
    EXPECT_EQ(rtl::ParseSwitch(off), false) << off;
  // Matching ignores case but is otherwise exact. A leading space, extra words, "01" or "2" give
  // nullopt, not a guess.
  for (const char* neither : {"", "2", "yes please", " 1", "y", "enable", "01"})
    EXPECT_EQ(rtl::ParseSwitch(neither), std::nullopt) << '"' << neither << '"';
}

// What choosing a sink by a VANTREL_DEBUG_LOG value and logging a chatty line and a fault line
// through it writes on standard error.
std::string TerminalOutput(const char* ASetting) {
  // Capture starts before the sink is chosen, so anything written while it is chosen is caught as
  // well.
  testing::internal::CaptureStderr();
  const rtl::TLogSink sink = rtl::DebugLogSink(ASetting);
  sink("Vantrel3D TContextOpenGLWindows context registered");
  sink("<ERROR> the shader did not compile");
  return testing::internal::GetCapturedStderr();
}

TEST(DebugLogSink, OffSettingsPassOnlyFaultsOnSettingsPassAll) {
  const std::string faultsOnly = "<ERROR> the shader did not compile\n";
  const std::string everything = "Vantrel3D TContextOpenGLWindows context registered\n" + faultsOnly;
  // The null pointer is the unset case and is treated like the off words.
  for (const char* off : {static_cast<const char*>(nullptr), "", "0", "off", "FALSE", "no"})
    EXPECT_EQ(TerminalOutput(off), faultsOnly) << (off ? off : "unset");
  for (const char* on : {"1", "true", "Yes", "on"})
    EXPECT_EQ(TerminalOutput(on), everything) << on;
}

TEST(DebugLogSink, AnyOtherValueNamesTheFileThatGetsTheWholeLog) {
  const vtest::TScratchFolder scratch("debug-log");
  const std::string file = scratch.File("log.txt");
  // When a file is named, the terminal receives nothing, not even the fault line.
  EXPECT_EQ(TerminalOutput(file.c_str()), "");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Vantrel3D TContextOpenGLWindows context registered\n<ERROR> the shader did not compile\n");

  // A file that cannot be opened says so once and sends the log to the terminal instead.
  const std::string unopenable = scratch.File("no_such_folder/log.txt");
  const std::string output = TerminalOutput(unopenable.c_str());
  EXPECT_NE(output.find("VANTREL_DEBUG_LOG: cannot write '" + unopenable + "'"), std::string::npos) << output;
  // After the warning, both lines still reach the terminal, in their order.
  EXPECT_NE(output.find("context registered\n<ERROR>"), std::string::npos) << output;
}

} // namespace
