// The warning stage of one fast cycle and its small steps: gating by speed
// and stand-still, width-table upkeep, the vehicle/plate display choice,
// the nearest in-lane vehicle and the row of a very near vehicle.
#pragma once
#include "adas_records.h"

void WarnImport(WARN& warn, LINEPAIR& lane, CARDETECTOR& track);
void IgnoreWarn(WARN& warn);
void UpdataCarTable(WARN& warn);
void DispWho(WARN& warn);
void IsCarNear(WARN& warn);
void DistUpdateLane(WARN& warn, LINEPAIR& lane, CARDETECTOR& track);
