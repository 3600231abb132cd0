// Recording, preview and driver-assistance test: records continuously with
// event clips, an OSD text and ADAS on the preview, driven by single-byte
// commands in the command file "/tmp/cmd.txt".
#pragma once
#include "command_queue.h"

namespace record_test {

enum RecorderCommand {
  kStartRecording = 0,
  kStopRecording = 1,
  kStartEventRecording = 2,
  kStopEventRecording = 3,
  kRecorderExitNow = 4,
  kSwapPreviewSurfaces = 5,
};

int run(int argc, char** argv, CommandQueue& cmdq);

}  // namespace record_test
