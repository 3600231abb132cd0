#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_queue.h"

namespace {

constexpr int kExit = 99;

// A command thread as the tools run it: codes in posting order, the exit
// code ends it and drops what came after.
TEST(CommandQueue, RunsCodesInOrderAndTheExitCodeDropsLaterOnes) {
  CommandQueue q;
  std::vector<int> ran;
  for (int code : {1, 2, 3, kExit, 4, 5}) q.postCommand(code);
  std::thread worker([&] {
    for (;;) {
      int code = q.waitCommand();
      if (code == kExit) {
        q.dropQueued();
        return;
      }
      ran.push_back(code);
    }
  });
  worker.join();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ran);
  q.postCommand(7);
  EXPECT_EQ(7, q.waitCommand()) << "a dropped code came back";
}

TEST(CommandQueue, WaitingThreadWakesOnAPost) {
  CommandQueue q;
  int got = 0;
  std::thread worker([&] { got = q.waitCommand(); });
  q.postCommand(42);
  worker.join();
  EXPECT_EQ(42, got);
}

}  // namespace
