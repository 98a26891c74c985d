#pragma once
// A guard that runs a function when its scope ends: the end of a bracket (EndScene, EndUpdate, a
// flag reset) that must run also when the code between raises.

#include <exception>
#include <utility>

namespace rtl {

// Runs AOnExit once when the scope ends, by return or by exception.
// - Left normally, an error AOnExit raises reaches the caller, as if AOnExit were the scope's last
//   statement: a bracket's close may report a fault (EndScene names a GL error).
// - Left by an exception, that exception is the one the caller sees: an error AOnExit raises then
//   is dropped, since a second exception out of a destructor would end the process.
template <class F> class TScopeExit {
public:
  explicit TScopeExit(F AOnExit) : FOnExit(std::move(AOnExit)) {}
  ~TScopeExit() noexcept(false) {
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FOnExit();
      } catch (...) {
      }
    } else {
      FOnExit();
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

private:
  F FOnExit;
  int FUncaught = std::uncaught_exceptions();
};

} // namespace rtl
