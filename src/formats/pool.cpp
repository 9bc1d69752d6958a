#include "pool.h"

namespace zrf {

JobPool::JobPool(int threads) : threads_(threads < 1 ? 1 : threads) {}

JobPool::~JobPool() {
  cancel();
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  go_.notify_all();
  for (auto& t : team_) t.join();
}

void JobPool::run_job(Job& job, int worker) {
  try {
    job.run(worker);
  } catch (...) {
    job.failure_ = std::current_exception();
  }
}

void JobPool::submit(std::shared_ptr<Job> job) {
  if (threads_ == 1) {
    job->started_ = true;
    run_job(*job, 0);
    job->done_ = true;
    return;
  }
  std::lock_guard<std::mutex> lock(m_);
  pending_.push_back(std::move(job));
  // Another worker only when the waiting jobs outnumber the idle ones and
  // the caller, who takes one when it waits.
  if (static_cast<int>(pending_.size()) > idle_ + 1 && static_cast<int>(team_.size()) < threads_ - 1) {
    const int id = static_cast<int>(team_.size());
    team_.emplace_back([this, id] { work(id); });
  } else {
    go_.notify_one();
  }
}

bool JobPool::done(const Job& job) {
  if (threads_ == 1) return job.done_;
  std::lock_guard<std::mutex> lock(m_);
  return job.done_;
}

void JobPool::wait(Job& job) {
  if (threads_ > 1) {
    std::unique_lock<std::mutex> lock(m_);
    while (!job.done_) {
      if (!pending_.empty()) {
        // This thread is the last worker: rather than wait, it takes the
        // oldest job not begun (the one waited for, if no worker has it).
        std::shared_ptr<Job> next = std::move(pending_.front());
        pending_.pop_front();
        next->started_ = true;
        ++running_;
        lock.unlock();
        run_job(*next, threads_ - 1);
        lock.lock();
        next->done_ = true;
        --running_;
        finished_.notify_all();
        continue;
      }
      finished_.wait(lock);
    }
  }
  if (job.failure_) {
    std::exception_ptr f = job.failure_;
    job.failure_ = nullptr;
    std::rethrow_exception(f);
  }
}

void JobPool::cancel() {
  if (threads_ == 1) return;
  std::unique_lock<std::mutex> lock(m_);
  for (auto& j : pending_) j->done_ = true;
  pending_.clear();
  while (running_ > 0) finished_.wait(lock);
}

void JobPool::work(int worker) {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    ++idle_;
    while (!stop_ && pending_.empty()) go_.wait(lock);
    --idle_;
    if (stop_) return;
    std::shared_ptr<Job> job = std::move(pending_.front());
    pending_.pop_front();
    job->started_ = true;
    ++running_;
    lock.unlock();
    run_job(*job, worker);
    lock.lock();
    job->done_ = true;
    --running_;
    finished_.notify_all();
  }
}

}  // namespace zrf
