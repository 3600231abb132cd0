// Re-detection of one tracked car near its last box: the search region is
// shrunk so that the car is about 30 pixels wide and the tracking cascades
// of the car's class order run over it until one finds something.
#pragma once

#include <cstdint>
#include <vector>

#include "adas_records.h"

// Night classes are handed to the night tracker with model index class - 31.
constexpr uint8_t kFirstNightClass = 31;
constexpr uint8_t kLastNightClass = 34;

// Clears hits and fills them with the windows found, relative to the search
// region's corner in frame pixels. Returns the class they were found under,
// or the last code of the class's trial order when nothing was found.
uint8_t DetectTrack(std::vector<RectC>& hits, RectC box, RectC region, uint8_t cls,
                    CARDETECTOR& det, uint8_t laneFlag);

// One day class's tracking cascade over the prepared region image; returns
// the number of windows in hits.
int32_t SecondTrackDetect(std::vector<RectC>& hits, CARDETECTOR& det, int32_t cls,
                          SizeC frameSize, uint8_t* roiImage, RectC box, RectC scaledRegion,
                          float scale, uint8_t laneFlag, int32_t firstScan, int32_t mode,
                          int32_t stageLimit);

// The tracking scale of a box of this width: 1.0 up to 30 pixels, then the
// line to 0.5 at 60, and never below what keeps the car 30 pixels wide.
float TrackScale(int32_t boxWidth);
