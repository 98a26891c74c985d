#include "rtl/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "rtl/switches.h"

namespace rtl {

namespace {

struct TLogState {
  std::mutex Mutex;
  TLogSink Sink;
  // Made from VANTREL_DEBUG_LOG at the first line that finds no installed sink.
  TLogSink Default;
};

TLogState& State() {
  // Never destroyed: threads may still log during static destruction.
  static auto* state = new TLogState;
  return *state;
}

void WriteToStandardError(std::string_view ALine) {
  std::string line(ALine);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void Log::d(std::string_view AText) {
  auto& state = State();
  std::lock_guard guard(state.Mutex);
  if (state.Sink) {
    state.Sink(AText);
    return;
  }
  if (!state.Default)
    state.Default = DebugLogSink(std::getenv("VANTREL_DEBUG_LOG"));
  state.Default(AText);
}

TLogSink Log::SetSink(TLogSink ASink) {
  auto& state = State();
  std::lock_guard guard(state.Mutex);
  std::swap(state.Sink, ASink);
  return ASink;
}

TLogSink DebugLogSink(const char* ASetting) {
  const std::string_view setting = ASetting ? ASetting : "";
  const std::optional<bool> asSwitch = ParseSwitch(setting);
  if (asSwitch == true)
    return &WriteToStandardError;
  if (setting.empty() || asSwitch == false)
    return [](std::string_view ALine) {
      // Faults reach the user whatever the setting: reported exceptions and the context's count of
      // GL names still alive at shutdown.
      if (ALine.starts_with("<ERROR>") || ALine.starts_with("leaked GL names"))
        WriteToStandardError(ALine);
    };
  std::shared_ptr<std::FILE> file(std::fopen(ASetting, "w"), [](std::FILE* AFile) {
    if (AFile)
      std::fclose(AFile);
  });
  if (!file) {
    std::fprintf(stderr, "VANTREL_DEBUG_LOG: cannot write '%s' (%s); the debug log goes to the terminal\n",
                 ASetting, std::strerror(errno));
    return &WriteToStandardError;
  }
  return [file](std::string_view ALine) {
    std::fwrite(ALine.data(), 1, ALine.size(), file.get());
    std::fputc('\n', file.get());
    std::fflush(file.get());
  };
}

} // namespace rtl
