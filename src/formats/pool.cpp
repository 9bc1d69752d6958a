#include "pool.h"

namespace zrf {

JobPool::JobPool(int threads) : threads_(threads < 1 ? 1 : threads) {
  if (threads_ > 1)
    for (int i = 0; i < threads_; ++i) team_.emplace_back([this, i] { work(i); });
}

JobPool::~JobPool() {
  if (team_.empty()) return;
  cancel();
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  go_.notify_all();
  for (auto& t : team_) t.join();
}

void JobPool::submit(std::shared_ptr<Job> job) {
  if (team_.empty()) {
    try {
      job->run(0);
    } catch (...) {
      job->failure_ = std::current_exception();
    }
    job->done_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    pending_.push_back(std::move(job));
  }
  go_.notify_one();
}

bool JobPool::done(const Job& job) {
  if (team_.empty()) return job.done_;
  std::lock_guard<std::mutex> lock(m_);
  return job.done_;
}

void JobPool::wait(Job& job) {
  if (!team_.empty()) {
    std::unique_lock<std::mutex> lock(m_);
    while (!job.done_) finished_.wait(lock);
  }
  if (job.failure_) {
    std::exception_ptr f = job.failure_;
    job.failure_ = nullptr;
    std::rethrow_exception(f);
  }
}

void JobPool::cancel() {
  if (team_.empty()) return;
  std::unique_lock<std::mutex> lock(m_);
  for (auto& j : pending_) j->done_ = true;
  pending_.clear();
  while (running_ > 0) finished_.wait(lock);
}

void JobPool::work(int worker) {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    while (!stop_ && pending_.empty()) go_.wait(lock);
    if (stop_) return;
    std::shared_ptr<Job> job = std::move(pending_.front());
    pending_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job->run(worker);
    } catch (...) {
      job->failure_ = std::current_exception();
    }
    lock.lock();
    job->done_ = true;
    --running_;
    finished_.notify_all();
  }
}

}  // namespace zrf
