// The six plate detectors: detection (D) and tracking (T) instances of the
// three plate models, built from the same D tables.
#pragma once

#include "haar_cascade.h"

extern HaarDetector* lowLightD;
extern HaarDetector* highLightD;
extern HaarDetector* twoLineD;
extern HaarDetector* lowLightT;
extern HaarDetector* highLightT;
extern HaarDetector* twoLineT;

void LoadPlateCascadeDataProj();
void ReleasePlateCascadeDataProj();
