// Runs one job on many threads at once, each with its own state, and checks
// that every thread's bytes equal those of the same job run alone. The
// threads start together, so first-use set-up (kernel choice, tables) is
// raced as well; the lone run comes after them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/test_data.h"

namespace zrtest {

inline void expect_same_on_threads(const std::function<Bytes(int)>& job, int threads = 16) {
  std::vector<Bytes> got(static_cast<size_t>(threads));
  std::atomic<int> waiting{threads};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      got[static_cast<size_t>(t)] = job(t);
    });
  }
  for (auto& th : pool) th.join();
  const Bytes alone = job(0);
  ASSERT_FALSE(alone.empty());
  for (int t = 0; t < threads; ++t) EXPECT_EQ(got[static_cast<size_t>(t)], alone) << "thread " << t;
}

// Appends a value's bytes (little-endian) to a byte record.
template <typename T>
void append_value(Bytes& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

}  // namespace zrtest
