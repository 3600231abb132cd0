// Vanishing-row learning: the mean of the last 15 samples of the horizon
// row, taken from a trustworthy lane or from small distant vehicles, and
// the vehicle-based corrections of the lane's reference vanishing point.
#pragma once
#include "adas_records.h"

void LaneUpdataCar(LINEPAIR& lane, CARDETECTOR& track);
void CarUpdataLane(LINEPAIR& lane, CARDETECTOR& track);
