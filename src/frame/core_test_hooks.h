// Hooks of the test build's core-library stand-in (not in the shipped library).
#pragma once

#include <cstdint>

namespace veks::test {
// After `allocations` more successful allocations, vekMalloc returns null;
// -1 restores normal behaviour. 0 makes the next allocation fail.
void set_alloc_fail_after(int64_t allocations);
// Number of vekMalloc calls so far in the process.
int64_t alloc_call_count();
// Thread count ownGetNumThreads reports; 0 restores the processor count.
void set_thread_count(int32_t threads);

// Scoped forms for tests.
struct ScopedAllocFailure {
  explicit ScopedAllocFailure(int64_t after = 0) { set_alloc_fail_after(after); }
  ~ScopedAllocFailure() { set_alloc_fail_after(-1); }
};
struct ScopedThreadCount {
  explicit ScopedThreadCount(int32_t n) { set_thread_count(n); }
  ~ScopedThreadCount() { set_thread_count(0); }
};
}  // namespace veks::test
