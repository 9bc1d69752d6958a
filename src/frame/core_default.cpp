// Shipped core-library stand-in: the C allocator and the processor count.
#include <cstdlib>
#include <thread>

#include "frame/core.h"

extern "C" void* vekMalloc(int32_t bytes) noexcept {
  return std::malloc(static_cast<size_t>(bytes));
}

extern "C" void vekFree(void* block) noexcept { std::free(block); }

extern "C" int32_t ownGetNumThreads() noexcept {
  // Fixed for the life of the process, so a size query, an Init and the
  // coding call that follows all see the same count.
  static const int32_t threads = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int32_t>(n > 1024 ? 1024 : n);
  }();
  return threads;
}
