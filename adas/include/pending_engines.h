// Engines of the driver-assistance library that the boundary calls but that
// are built elsewhere (night LBP detector, lane detection, vehicle detection
// and tracking, plate regions, warnings). Until they land,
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

void InitialCarDetector(LINEPAIR& lane, CARDETECTOR& det);
void CarTrackImport(CARDETECTOR& det, LINEPAIR& lane, WARN& warn);
void CarDetectImport(CARDETECTOR& det);
void DefineRoi(PLATEDETECTOR& plate);
void GetPlateDetectFrame(uint8_t* full, PLATEDETECTOR& plate, int which);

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
