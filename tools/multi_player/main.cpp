/*
 * Hands the tool's static terminal and command queue to multi_player::run.
 */
#include "command_queue.h"
#include "multi_player.h"
#include "tty_raw.h"

static TTYRaw tty_;
static CommandQueue cmdq_;

int main(int argc, char** argv) { return multi_player::run(argc, argv, tty_, cmdq_); }
