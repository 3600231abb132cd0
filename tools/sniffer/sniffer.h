// Motion and event recording test: front camera with the rear as
// picture-in-picture, motion detection on both, a normal recording and
// motion and event clips on keys, back to back or on detected motion.
#pragma once
#include "command_queue.h"
#include "tty_raw.h"

namespace sniffer {

enum RecorderCommand {
  kStartRecording = 0,
  kStopRecording = 1,
  kStartEventRecording = 2,
  kStopEventRecording = 3,
  kStartMotionRecording = 4,
  kStopMotionRecording = 5,
  kRestartPreview = 6,
  kRecorderExitNow = 7,
};

// The program's body; the tool's main passes its static terminal and queue.
int run(int argc, char** argv, TTYRaw& tty, CommandQueue& cmdq);

}  // namespace sniffer
