// Preview and driver-assistance test: the front camera with the rear as
// picture-in-picture in two layouts, driver assistance switched by keys.
#pragma once
#include "tty_raw.h"

namespace previewer {

// The program's body; the tool's main passes its static terminal.
int run(int argc, char** argv, TTYRaw& tty);

}  // namespace previewer
