#pragma once
// Waits for another thread to reach a state: polls APredicate (yielding in between) until it
// holds or ATimeoutMs of real time passed. Returns whether it held. The bound only keeps a broken
// test from hanging; passing tests never wait for it.

#include <chrono>
#include <functional>
#include <thread>

#include "rtl/threads.h"

namespace vtest {

inline bool WaitUntil(const std::function<bool()>& APredicate, int ATimeoutMs = 10'000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

// The same for work a thread hands to the main thread: runs the queued synchronised calls
// (CheckSynchronize) until ADone holds or ATimeoutMs of real time passed.
inline bool PumpUntil(const std::function<bool()>& ADone, int ATimeoutMs = 3'000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    rtl::CheckSynchronize(50);
  }
  return true;
}

} // namespace vtest
