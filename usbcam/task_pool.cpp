/*
 * Runs submitted jobs on a fixed set of threads that share one queue under mu_. submit wakes one
 * worker. drain waits on idle_cv_ until the queue is empty and no job is running. The destructor
 * sets stopping_, takes out the jobs still queued and joins every thread.
 */
#include "task_pool.h"

#include <sched.h>

namespace lensport {

TaskPool::TaskPool(size_t workers) {
  if (workers == 0) workers = 1;
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Jobs still queued are destroyed unrun when dropped goes out of scope, after the joins.
    dropped.swap(queue_);
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t TaskPool::processors() {
  // hardware_concurrency ignores the affinity mask the process runs under.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

void TaskPool::submit(Job job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void TaskPool::drain() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // stopping_ is checked first, so a worker exits even if jobs remain queued.
    if (stopping_) return;
    {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      job();
    }  // what the job owned is released before it counts as done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

}  // namespace lensport
