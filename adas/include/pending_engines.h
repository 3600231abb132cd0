// Engines of the driver-assistance library that the boundary calls but that
// are built elsewhere (night LBP detector, lane detection, vehicle detection
// and tracking, plate regions, warnings). Until they land,
// pending_engines.cpp provides stand-ins that find nothing.
#pragma once
#include <cstdint>

#include "adas_records.h"

// Night LBP contexts; the stand-ins create none.
LBPContext* qkInitialLBPContext(int32_t width, int32_t height, char (*names)[128],
                                int32_t count);
LBPContext* qkInitialLBPContextTrack(int32_t width, int32_t height, char (*names)[128],
                                     int32_t count);
void qkReleaseLBPContext(LBPContext* context);

void InitialCarDetector(LINEPAIR& lane, CARDETECTOR& det);
void LaneDetectImport(LINEPAIR& lane);
void CarTrackImport(CARDETECTOR& det, LINEPAIR& lane, WARN& warn);
void WarnImport(WARN& warn, LINEPAIR& lane, CARDETECTOR& det);
void CarDetectImport(CARDETECTOR& det);
void DefineRoi(PLATEDETECTOR& plate);
void GetPlateDetectFrame(uint8_t* full, PLATEDETECTOR& plate, int which);
