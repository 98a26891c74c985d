#pragma once
// What the processor the program runs on offers beyond the baseline the library is compiled for.
// Code with a faster path for an instruction set asks here once and keeps a portable path.

namespace rtl {

// Whether the processor runs AVX2 instructions (always false off x86-64 or without GCC/Clang's
// processor query). Asked once per process.
inline bool ProcessorHasAVX2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
#else
  return false;
#endif
}

} // namespace rtl
