#pragma once
// Sets one of the file layer's test hooks (the lock's wait hook, the journal's step hook) for the
// life of the object and puts back the hook it replaced: the one way a test sets them, so that
// every test leaves them as it found them (the state guard fails a test that does not).

#include <utility>

#include "rtl/file_lock.h"

namespace vtest {

template <class THook, THook (*ASet)(THook)>
class THookScope {
public:
  explicit THookScope(THook AHook = nullptr) : FFound(ASet(std::move(AHook))) {}
  ~THookScope() { ASet(std::move(FFound)); }
  THookScope(const THookScope&) = delete;
  THookScope& operator=(const THookScope&) = delete;

  // Sets another hook in the place of the scope's (nullptr for none); the end of the scope still
  // puts back the one found at its start.
  void Set(THook AHook) { ASet(std::move(AHook)); }

private:
  THook FFound;
};

using TStepHookScope = THookScope<rtl::TJournalStepHook, &rtl::SetJournalStepHook>;
using TWaitHookScope = THookScope<rtl::TFileLockWaitHook, &rtl::SetFileLockWaitHook>;

} // namespace vtest
