// Raw video file encoder test: hands a file of raw YUV frames to the
// platform's file encoder until "x".
#pragma once
#include "tty_raw.h"

namespace yuv_encoder {

// The program's body; the tool's main passes its static terminal.
int run(int argc, char** argv, TTYRaw& tty);

}  // namespace yuv_encoder
