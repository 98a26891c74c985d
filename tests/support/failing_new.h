#pragma once
// Global operator new and delete replaced so that a test can make one chosen allocation of its
// thread fail. A program includes this from one source only, and runs alone (a solo test), as the
// replacement holds for the whole process. VANTREL_TEST_LEAK_CHECK is defined where LeakSanitizer
// can be asked for a report.

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_TEST_LEAK_CHECK 1
#endif
#ifdef VANTREL_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Allocations from this size on are the large ones that may be made to fail.
constexpr std::size_t LargeAllocation = 4096;
// Allocations of this thread from this size on may be made to fail: LargeAllocation, or 1 when
// every allocation may fail.
thread_local std::size_t tFailingFrom = LargeAllocation;
// Allocations that may fail still to pass before one fails; negative: none fails.
thread_local long tAllocationsBeforeFailure = -1;
// Set: once one allocation failed, every later one that may fail fails too (memory gone for good),
// until the test clears it.
thread_local bool tKeepFailing = false;

void* Allocate(std::size_t ASize) {
  if (ASize >= tFailingFrom && ((tAllocationsBeforeFailure >= 0 && tAllocationsBeforeFailure-- == 0) ||
                                (tKeepFailing && tAllocationsBeforeFailure < 0)))
    throw std::bad_alloc();
  if (void* memory = std::malloc(ASize ? ASize : 1))
    return memory;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t ASize) noexcept {
  try {
    return Allocate(ASize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

} // namespace

void* operator new(std::size_t ASize) {
  return Allocate(ASize);
}
void* operator new[](std::size_t ASize) {
  return Allocate(ASize);
}
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return AllocateOrNull(ASize);
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return AllocateOrNull(ASize);
}
void operator delete(void* AMemory) noexcept {
  std::free(AMemory);
}
void operator delete[](void* AMemory) noexcept {
  std::free(AMemory);
}
void operator delete(void* AMemory, std::size_t) noexcept {
  std::free(AMemory);
}
void operator delete[](void* AMemory, std::size_t) noexcept {
  std::free(AMemory);
}
void operator delete(void* AMemory, const std::nothrow_t&) noexcept {
  std::free(AMemory);
}
void operator delete[](void* AMemory, const std::nothrow_t&) noexcept {
  std::free(AMemory);
}
