// Night vehicle detection and tracking with the LBP models: the slow
// thread's detection over the three detection levels, and the fast thread's
// re-detection of one tracked night vehicle in its search image.
#pragma once
#include <cstdint>
#include <vector>

#include "adas_records.h"
#include "lbp_scan.h"
#include "mat_c.h"

// Night labels: 31 + model index.
constexpr uint8_t kNightLabelWhite = 31;  // model 0, group threshold 12
constexpr uint8_t kNightLabelBlack = 32;  // model 1, group threshold 10

// One night detection cycle: models 1 and 0 in turn, the three levels,
// grouped hits into detBoxes/detClasses.
void qkNightCarDetect(CARDETECTOR& det);
// Scans one level and appends its hits, in frame coordinates, to candBoxes.
void qkNightCarDetectRun(int32_t label, CARDETECTOR& det, int32_t level, int32_t, int32_t);
// Binds `image` to the context and appends the scan's hits to `hits`.
void qkNightCarScan(std::vector<RectC>& hits, MatC* image, LBPContext* context, float step,
                    SizeC minWindow);

// Re-finds one tracked night vehicle (model = label - 31) in the search
// image; the hits are mapped back by the scale, without the search region's
// origin, as the day re-detection does. Returns the number of hits.
int32_t qkNightCarTrack(std::vector<RectC>& hits, CARDETECTOR& det, int32_t model, SizeC frameSize,
                        uint8_t* roiImage, RectC box, RectC scaledRegion, float scale,
                        uint8_t laneFlag);
// Smallest window of the tracking scan for a last box `boxWidth` wide:
// 80 % of it in the search image, never below the model's own window.
SizeC NightTrackMinWindow(const LBPCascadeClassifiers& model, int32_t boxWidth, float scale);
void qkNightCarTrackScan(std::vector<RectC>& hits, MatC* image, LBPContext* context, float step,
                         SizeC minWindow, SizeC searchSize, SizeC target, float scale);
