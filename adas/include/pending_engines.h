// Engines of the driver-assistance library that the boundary calls but that
// are built elsewhere (the night LBP detector). Until it lands,
// pending_engines.cpp provides stand-ins that find nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "adas_records.h"

// Night LBP contexts; the stand-ins create none.
LBPContext* qkInitialLBPContext(int32_t width, int32_t height, char (*names)[128],
                                int32_t count);
LBPContext* qkInitialLBPContextTrack(int32_t width, int32_t height, char (*names)[128],
                                     int32_t count);
void qkReleaseLBPContext(LBPContext* context);

// Night vehicle detection on the detection record (LBP); the stand-in
// finds nothing.
void qkNightCarDetect(CARDETECTOR& det);

// Night re-detection of one tracked car over the prepared region image
// (model index = class - 31); the stand-in clears the hits and finds nothing.
int32_t qkNightCarTrack(std::vector<RectC>& hits, CARDETECTOR& det, int32_t model, SizeC frameSize,
                        uint8_t* roiImage, RectC box, RectC scaledRegion, float scale,
                        uint8_t laneFlag);
