/*
 * Entry point that passes its arguments and a terminal to previewer::run.
 */
#include "previewer.h"
#include "tty_raw.h"

static TTYRaw tty_;

int main(int argc, char** argv) { return previewer::run(argc, argv, tty_); }
