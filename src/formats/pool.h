// Worker threads for one stream. Jobs run in the order they are given, as
// workers come free; the stream hands out their output in that same order,
// so the bytes never depend on the thread count. Jobs are waited for one at
// a time (oldest first), so workers never stand at a barrier while the
// slowest job of a batch finishes.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zrf {

class Job {
 public:
  virtual ~Job() = default;
  // worker: 0..threads-1, for per-worker coder states.
  virtual void run(int worker) = 0;

 private:
  friend class JobPool;
  bool done_ = false;
  std::exception_ptr failure_;
};

class JobPool {
 public:
  // threads <= 1: no thread is started; jobs run inside submit().
  explicit JobPool(int threads);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  int threads() const { return threads_; }
  void submit(std::shared_ptr<Job> job);
  bool done(const Job& job);
  // Blocks until the job has run; rethrows its failure.
  void wait(Job& job);
  // Drops jobs not yet started and waits for the running ones.
  void cancel();

 private:
  void work(int worker);

  int threads_;
  std::vector<std::thread> team_;
  std::mutex m_;
  std::condition_variable go_, finished_;
  std::deque<std::shared_ptr<Job>> pending_;
  int running_ = 0;
  bool stop_ = false;
};

}  // namespace zrf
