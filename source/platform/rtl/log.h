#pragma once
// The debug log: one line per call, written to a sink. Calls from any thread are serialised, so
// lines never interleave. Until a program installs a sink of its own, the log goes where
// VANTREL_DEBUG_LOG says (DebugLogSink, chosen at the first line): every program that links the
// framework starts quiet, whether or not it runs through the UI layer's RunApplication.

#include <functional>
#include <string_view>

#include "rtl/sysutils.h"

namespace rtl {

using TLogSink = std::function<void(std::string_view ALine)>;

class Log {
public:
  Log() = delete;

  static void d(std::string_view AText);
  // Formats the line with rtl::Format first. Text that may hold '%' (shader sources, file names)
  // goes through the plain overload instead.
  template <class... TArgs>
    requires(sizeof...(TArgs) > 0)
  static void d(std::string_view AFormat, const TArgs&... AArgs) {
    d(std::string_view(Format(AFormat, AArgs...)));
  }
  // Installs ASink (nullptr restores the VANTREL_DEBUG_LOG default) and returns the sink it
  // replaces (nullptr for that default). The sink runs under the log's lock, so it must not log
  // itself.
  static TLogSink SetSink(TLogSink ASink);
};

// Where the debug log goes, by the value of VANTREL_DEBUG_LOG: 1, true, yes or on (any case) the
// whole log on standard error; unset, empty, 0, false, no or off only the fault lines
// ("<ERROR> ...", "leaked GL names ...") on standard error, so a start writes to the terminal
// what the user asked for and the faults; any other value names a file that receives the whole
// log (replaced, each line flushed). A file that cannot be opened is said on standard error, and
// the whole log goes there instead.
TLogSink DebugLogSink(const char* ASetting);

} // namespace rtl
