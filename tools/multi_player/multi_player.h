// Multi-file player test: plays one clip or every regular file of a
// folder in a loop, with next, previous, surface swap and pause keys.
#pragma once
#include "command_queue.h"
#include "tty_raw.h"

namespace multi_player {

enum PlayerCommand {
  kPlayNextFile = 0,
  kPlayPrevFile = 1,
  kPlaySwapSurfaces = 2,
  kPlayTogglePause = 3,
  kPlayerExitNow = 4,
};

// The program's body; the tool's main passes its static terminal and queue.
int run(int argc, char** argv, TTYRaw& tty, CommandQueue& cmdq);

}  // namespace multi_player
