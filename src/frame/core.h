// The core library: memory and the worker-thread count. The library calls
// nothing else of it. Two stand-ins exist: core_default.cpp (shipped) and
// core_test.cpp (static test library, with failure and thread-count hooks).
#pragma once

#include <cstdint>

extern "C" {
// Returns a block of at least `bytes` (>= 1) bytes, or null on failure.
void* vekMalloc(int32_t bytes) noexcept;
// Releases a block from vekMalloc.
void vekFree(void* block) noexcept;
// Threads to ask for in a parallel region; at least 1. Called at every use.
int32_t ownGetNumThreads() noexcept;
}
