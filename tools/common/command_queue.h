// The command queue of the tools with a command thread: the input thread
// and the observers post int codes, the command thread takes them in order
// and makes every platform call.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>

class CommandQueue {
 public:
  void postCommand(int code);
  // Blocks until a code is queued and takes the oldest.
  int waitCommand();
  // Drops what is still queued (after the exit code was taken).
  void dropQueued();

 private:
  std::mutex cmdq_lock_;  // guards cmdq_
  std::condition_variable cmdq_cond_;
  std::deque<int> cmdq_;
};
