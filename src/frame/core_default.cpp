// Shipped core-library stand-in: the C allocator and the processor count.
#include <cstdlib>
#ifdef _OPENMP
#include <omp.h>
#else
#include <thread>
#endif

#include "frame/core.h"

extern "C" void* vekMalloc(int32_t bytes) noexcept {
  return std::malloc(static_cast<size_t>(bytes));
}

extern "C" void vekFree(void* block) noexcept { std::free(block); }

extern "C" int32_t ownGetNumThreads() noexcept {
  // The OpenMP runtime's default team size (the processor count unless the
  // runtime was told otherwise at start-up), taken once: fixed for the life
  // of the process, so a size query, an Init and the coding call that
  // follows all see the same count.
  static const int32_t threads = [] {
#ifdef _OPENMP
    const int n = omp_get_max_threads();
#else
    // Without OpenMP the workers' shares run one after another, but their
    // number (and so the bytes a parallel coder writes) stays the same.
    const int n = static_cast<int>(std::thread::hardware_concurrency());
#endif
    return n < 1 ? 1 : static_cast<int32_t>(n > 1024 ? 1024 : n);
  }();
  return threads;
}
