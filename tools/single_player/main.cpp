/*
 * Hands a static raw terminal to single_player::run and returns its result as the exit status.
 */
#include "single_player.h"
#include "tty_raw.h"

static TTYRaw tty_;

int main(int argc, char** argv) { return single_player::run(argc, argv, tty_); }
