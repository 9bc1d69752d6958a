// Core-library stand-in for the test build: the same contract as the shipped
// one, plus hooks that make allocations fail and set the thread count.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "frame/core.h"
#include "frame/core_test_hooks.h"

namespace {
std::atomic<int64_t> g_fail_after{-1};  // allocations left before failing; -1 never fails
std::atomic<int64_t> g_alloc_calls{0};
std::atomic<int32_t> g_threads{0};      // 0: the processor count
}  // namespace

extern "C" void* vekMalloc(int32_t bytes) noexcept {
  g_alloc_calls.fetch_add(1);
  int64_t left = g_fail_after.load();
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (g_fail_after.compare_exchange_weak(left, left - 1)) break;
  }
  return std::malloc(static_cast<size_t>(bytes));
}

extern "C" void vekFree(void* block) noexcept { std::free(block); }

extern "C" int32_t ownGetNumThreads() noexcept {
  const int32_t forced = g_threads.load();
  if (forced > 0) return forced;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

namespace veks::test {
void set_alloc_fail_after(int64_t allocations) { g_fail_after.store(allocations); }
int64_t alloc_call_count() { return g_alloc_calls.load(); }
void set_thread_count(int32_t threads) { g_threads.store(threads); }
}  // namespace veks::test
