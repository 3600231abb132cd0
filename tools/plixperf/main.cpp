/*
 * Passes the tool's static terminal to plixperf::run.
 */
#include "plixperf.h"
#include "tty_raw.h"

static TTYRaw tty_;

int main(int argc, char** argv) { return plixperf::run(argc, argv, tty_); }
