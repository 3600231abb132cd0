/*
 * Holds six global Haar detector pointers. LoadPlateCascadeDataProj builds all six with
 * LoadCascadeData, and ReleasePlateCascadeDataProj passes each to ReleaseHaarDetector.
 */
#include "plate_cascades.h"

#include "haar_models.h"

HaarDetector* lowLightD = nullptr;
HaarDetector* highLightD = nullptr;
HaarDetector* twoLineD = nullptr;
HaarDetector* lowLightT = nullptr;
HaarDetector* highLightT = nullptr;
HaarDetector* twoLineT = nullptr;

void LoadPlateCascadeDataProj() {
  LoadCascadeData(lowLightD, cascadePara_lowLightD, stagePara_lowLightD, featurePara_lowLightD,
                  featureHarr_lowLightD);
  LoadCascadeData(highLightD, cascadePara_highLightD, stagePara_highLightD,
                  featurePara_highLightD, featureHarr_highLightD);
  LoadCascadeData(twoLineD, cascadePara_twoLineD, stagePara_twoLineD, featurePara_twoLineD,
                  featureHarr_twoLineD);
  // The three ...T detectors are loaded from the same parameter tables as their ...D counterparts,
  // so each pair starts from identical cascades.
  LoadCascadeData(lowLightT, cascadePara_lowLightD, stagePara_lowLightD, featurePara_lowLightD,
                  featureHarr_lowLightD);
  LoadCascadeData(highLightT, cascadePara_highLightD, stagePara_highLightD,
                  featurePara_highLightD, featureHarr_highLightD);
  LoadCascadeData(twoLineT, cascadePara_twoLineD, stagePara_twoLineD, featurePara_twoLineD,
                  featureHarr_twoLineD);
}

void ReleasePlateCascadeDataProj() {
  ReleaseHaarDetector(lowLightD);
  ReleaseHaarDetector(highLightD);
  ReleaseHaarDetector(twoLineD);
  ReleaseHaarDetector(lowLightT);
  ReleaseHaarDetector(highLightT);
  ReleaseHaarDetector(twoLineT);
}
