// Single-file player test: one clip with seeking, picture-in-picture
// control, pause and track assignment from the keyboard.
#pragma once
#include "tty_raw.h"

namespace single_player {

// The program's body; the tool's main passes its static terminal.
int run(int argc, char** argv, TTYRaw& tty);

}  // namespace single_player
