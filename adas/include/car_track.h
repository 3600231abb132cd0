// Vehicle tracking on the fast thread: detections handed back by the slow
// thread become numbered tracks that keep their ids while followed; every
// tracking cycle re-finds each vehicle near its last box.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "adas_records.h"

// Ids never pass this value, so the per-id histories stay bounded.
constexpr uint16_t kMaxTrackId = 1024;

// One tracking cycle on the tracking record; the lane record is not read.
// The tracks reach the warning record through PublishTracks.
void CarTrackImport(CARDETECTOR& det, LINEPAIR& lane, WARN& warn);

// Merges the vehicles to track (det*) with the previous tracks (track*) and
// numbers them.
void UpdateBeforeTrack(CARDETECTOR& det);

// Moves the lower edge of each box wider than 40 pixels to its shadow row.
// rowScores holds at least `size.height` entries.
void AdjustDnBoxes(const uint8_t* image, SizeC size, std::vector<RectC>& boxes,
                   int32_t* rowScores);

// The tracks become the vehicles to track next.
void UpdateAfterTrack(CARDETECTOR& det);

// Slow thread: cuts region `level` (0..2) of the frame into its level image.
void GetCarDetectFrame(CARDETECTOR& det, int32_t level);

// Test seam of the tracking stage: when set, a tracking cycle takes its
// confirmed tracks (boxes with fixed ids) from here instead of finding them
// again in the frame. Returning false keeps the previous tracks.
struct OracleTrack {
  RectC box;
  uint8_t cls;
  uint16_t id;
};
using TrackOracle = bool (*)(uint32_t frameCount, std::vector<OracleTrack>& tracks);
extern std::atomic<TrackOracle> trackOracle;
