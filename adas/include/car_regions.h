// The three car search regions of the processed frame (whole frame, wide
// band around the horizon, near band ahead) and the sizes of their
// detection levels.
#pragma once

#include "adas_records.h"

// Fast thread, every cycle under the data-in lock: places region2 (whole
// frame), region1 (wide band) and region0 (near band) of the tracking
// detector from the frame size, the learnt vanishing row and the lane lines
// of the previous cycle.
void InitialCarDetector(LINEPAIR& lane, CARDETECTOR& det);

// Slow thread: rows, cols and scale of level2, level1 and level0 from the
// three regions. Allocates nothing.
void CreatCarDetectMem(CARDETECTOR& det);
