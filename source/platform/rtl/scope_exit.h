#pragma once
// A guard that runs a function when its scope ends: the end of a bracket (EndScene, EndUpdate, a
// flag reset) that must run also when the code between raises.

#include <utility>

namespace rtl {

// Runs AOnExit once when the scope ends, by return or by exception. AOnExit must not raise: it runs
// from a destructor.
template <class F> class TScopeExit {
public:
  explicit TScopeExit(F AOnExit) : FOnExit(std::move(AOnExit)) {}
  ~TScopeExit() { FOnExit(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

private:
  F FOnExit;
};

} // namespace rtl
