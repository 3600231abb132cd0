/*
 * A mutex-guarded deque with a condition variable: a post appends and wakes one waiter, and a wait
 * takes codes strictly in posting order.
 */
#include "command_queue.h"

void CommandQueue::postCommand(int code) {
  {
    std::lock_guard<std::mutex> lock(cmdq_lock_);
    cmdq_.push_back(code);
  }
  // Notifying after the lock is released lets the woken thread take the lock at once.
  cmdq_cond_.notify_one();
}

int CommandQueue::waitCommand() {
  std::unique_lock<std::mutex> lock(cmdq_lock_);
  cmdq_cond_.wait(lock, [this] { return !cmdq_.empty(); });
  int code = cmdq_.front();
  cmdq_.pop_front();
  return code;
}

void CommandQueue::dropQueued() {
  std::lock_guard<std::mutex> lock(cmdq_lock_);
  cmdq_.clear();
}
