/*
 * Passes main's arguments and one static raw terminal to yuv_encoder::run.
 */
#include "tty_raw.h"
#include "yuv_encoder.h"

static TTYRaw tty_;

int main(int argc, char** argv) { return yuv_encoder::run(argc, argv, tty_); }
