/*
 * Entry point: hands the arguments to player::run and returns its exit status.
 */
#include "clip_player.h"

int main(int argc, char** argv) { return player::run(argc, argv); }
