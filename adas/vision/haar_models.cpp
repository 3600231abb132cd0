/*
 * Loads detectors from haarModels, where day-car classes follow the plate models; out-of-range
 * classes give null.
 */
#include "haar_models.h"

void LoadHaarModel(HaarDetector*& out, const HaarModel& model) {
  LoadCascadeData(out, *model.cascade, model.stages, model.features, model.rects);
}

void LoadDayCarCascade(HaarDetector*& out, int32_t classCode) {
  if (classCode < 0 || classCode >= kHaarDayClassCount) {
    out = nullptr;
    return;
  }
  LoadHaarModel(out, haarModels[kHaarPlateModelCount + classCode]);
}
