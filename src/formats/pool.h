// Worker threads for one stream. Jobs run in the order they are given; the
// stream hands out their output in that same order, so the bytes never
// depend on the thread count. A stream on N threads starts at most N - 1
// workers, and only as jobs wait for them: the caller is the Nth, running
// the oldest waiting job itself whenever it would otherwise wait, so a
// small input costs no thread at all.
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
  bool started_ = false, done_ = false;
  std::exception_ptr failure_;
};

class JobPool {
 public:
  // threads <= 1: no thread is ever started; jobs run inside submit().
  explicit JobPool(int threads);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  int threads() const { return threads_; }
  void submit(std::shared_ptr<Job> job);
  bool done(const Job& job);
  // Blocks until the job has run (running it here if no worker has taken
  // it yet); rethrows its failure.
  void wait(Job& job);
  // Drops jobs not yet started and waits for the running ones.
  void cancel();

 private:
  void work(int worker);
  static void run_job(Job& job, int worker);

  int threads_;
  std::vector<std::thread> team_;
  std::mutex m_;
  std::condition_variable go_, finished_;
  std::deque<std::shared_ptr<Job>> pending_;
  int running_ = 0, idle_ = 0;
  bool stop_ = false;
};

}  // namespace zrf
