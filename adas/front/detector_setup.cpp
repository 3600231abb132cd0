/*
 * Binds trained cascades to the two processing instances and gives back their buffers at shutdown.
 * Detection cascades go to the slow instance and tracking cascades to the fast one, for the car
 * classes and the three plate slots. Each Release function passes one subsystem's heap buffers to
 * FreeNull and releases the related Haar matrices and cascade data.
 */
#include "detector_setup.h"

#include <cstdlib>

#include "adas_alloc.h"
#include "adas_records.h"
#include "car_cascades.h"
#include "haar_scan.h"
#include "mat_c.h"
#include "plate_cascades.h"

namespace {

// A null handle leaves a null cascade in its slot.
HaarClassifierCascade* CascadeOf(const HaarDetector* handle) {
  return handle ? handle->cascade : nullptr;
}

// The eight matrix handles of each of the three slots. The working copy
// only shares a slot's handles: it is cleared, not released.
void ReleaseHaarMem(HAARMEM& mem) {
  for (ROCPS& slot : mem.rocps) {
    for (MatC** m : {&slot.spare[0], &slot.spare[1], &slot.chan0Sum, &slot.chan1Sum,
                     &slot.graySqSum, &slot.graySum, &slot.chan0Img, &slot.chan1Img})
      ReleaseMatC(m);
  }
  mem.work = ROCPS{};
}

}  // namespace

void InitialDayCarDetectors() {
  HaarDetector* const detect[kCarClasses] = {
      xiaochebaiD, xiaocheheiD, mianbaobaiD, mianbaoheiD, dakeD,    gongjiaoD, huogui1D,
      huogui2D,    huogui3D,    dakaD,       zhongkaD,    xiaokaD,  nitoucheD, youguanD,
      tuoguaD,     jiaobanD,    houbeitaiD,  pikaD,       heishecheD};
  HaarDetector* const track[kCarClasses] = {
      xiaochebaiT, xiaocheheiT, mianbaobaiT, mianbaoheiT, dakeT,    gongjiaoT, huogui1T,
      huogui2T,    huogui3T,    dakaT,       zhongkaT,    xiaokaT,  nitoucheT, youguanT,
      tuoguaT,     jiaobanT,    houbeitaiT,  pikaT,       heishecheT};
  CARDETECTOR& d = thd.slow.data.detect;
  CARDETECTOR& t = thd.fast.data.track;
  // Slot k of both tables goes to slot k of each instance, so a class's detect and track cascades
  // stay paired by position.
  for (int k = 0; k < kCarClasses; ++k) {
    d.cascades[k] = CascadeOf(detect[k]);
    t.trackCascades[k] = CascadeOf(track[k]);
  }
  // Each instance gets its own LBP context.
  d.lbpContext = lbpContextD;
  t.lbpContext = lbpContextT;
}

// Night detection works through the LBP contexts.
void InitialNightCarDetectors() {}

void InitialPlateDetectors() {
  PLATEDETECTOR& d = thd.slow.data.plate;
  PLATEDETECTOR& t = thd.fast.data.plate;
  // Plate slots 0, 1 and 2 hold the same kinds in the detect and track instances.
  d.cascades[0] = CascadeOf(lowLightD);
  d.cascades[1] = CascadeOf(highLightD);
  d.cascades[2] = CascadeOf(twoLineD);
  t.trackCascades[0] = CascadeOf(lowLightT);
  t.trackCascades[1] = CascadeOf(highLightT);
  t.trackCascades[2] = CascadeOf(twoLineT);
}

void InitialDetectors() {
  InitialDayCarDetectors();
  InitialNightCarDetectors();
  InitialPlateDetectors();
}

void ReleaseCar() {
  CARDETECTOR& d = thd.slow.data.detect;
  CARDETECTOR& t = thd.fast.data.track;
  // Car buffers are split between the instances: level images, ROI and column table on the
  // detector, and row scores and merge buffers on the tracker.
  FreeNull(d.level2.buffer);
  FreeNull(d.level1.buffer);
  FreeNull(d.level0.buffer);
  FreeNull(d.roiBuf);
  FreeNull(t.trackRoiBuf);
  FreeNull(t.rowScores);
  FreeNull(d.colTable);
  FreeNull(t.trackColTable);
  FreeNull(t.matchFlags);
  FreeNull(t.idUsed);
  ReleaseHaarMem(carHaarMemD);
  ReleaseHaarMem(carHaarMemT);
  ReleaseCascadeDataProj();
}

void ReleasePlate() {
  // Every plate entry point is exported and may be driven on either
  // instance, so both give back every buffer.
  for (PLATEDETECTOR* p : {&thd.slow.data.plate, &thd.fast.data.plate}) {
    FreeNull(p->colTable);
    FreeNull(p->trackColTable);
    FreeNull(p->matchFlags);
    FreeNull(p->idUsed);
    FreeNull(p->detImage);
    FreeNull(p->trackImage);
    FreeNull(p->roiBuf);
    FreeNull(p->trackRoiBuf);
  }
  ReleaseHaarMem(plateHaarMemD);
  ReleaseHaarMem(plateHaarMemT);
  ReleasePlateCascadeDataProj();
}

void ReleaseLane() {
  LINEPAIR& l = thd.fast.data.lane;
  FreeNull(l.candidates);
  FreeNull(l.unionLines);
  FreeNull(l.acc);
  FreeNull(l.peaks);
  FreeNull(l.laneImg);
  FreeNull(l.leftPts);
  FreeNull(l.rightPts);
  FreeNull(l.rowStart);
  FreeNull(l.leftRowMean);
  FreeNull(l.leftRowMax);
  FreeNull(l.rightRowMean);
  FreeNull(l.rightRowMax);
  FreeNull(l.rowBands);
  FreeNull(l.leftGrad);
  FreeNull(l.rightGrad);
  FreeNull(l.leftLine.rhoMask);
  FreeNull(l.rightLine.rhoMask);
  FreeNull(l.leftRowX);
  FreeNull(l.rightRowX);
  FreeNull(l.leftRowN);
  FreeNull(l.rightRowN);
  FreeNull(l.scratchA);
  FreeNull(l.scratchB);
  FreeNull(l.hoodEdges);
  FreeNull(l.rampLeft);
  FreeNull(l.rampRight);
  if (l.angleDiff) {
    // Each row buffer is released before the array holding it, with angleDiffRows and rhoDiffRows
    // bounding the loops.
    for (int i = 0; i < l.angleDiffRows; ++i) FreeNull(l.angleDiff[i]);
    FreeNull(l.angleDiff);
  }
  if (l.rhoDiff) {
    for (int i = 0; i < l.rhoDiffRows; ++i) FreeNull(l.rhoDiff[i]);
    FreeNull(l.rhoDiff);
  }
  if (l.clusters) {
    // A cluster's member list is released through the cluster before the cluster itself; null
    // clusters skip that step.
    for (int i = 0; i < l.clusterCount; ++i) {
      if (l.clusters[i]) FreeNull(l.clusters[i]->members);
      FreeNull(l.clusters[i]);
    }
    FreeNull(l.clusters);
  }
}

void ReleaseWarn() {
  WARN& w = thd.fast.data.warn;
  FreeNull(w.results);
  FreeNull(w.widthTable);
  FreeNull(w.rowStripes);
  // Each lane array and each bucket's items are released in turn.
  for (auto& arr : w.laneArr) FreeNull(arr);
  FreeNull(w.patchPrev);
  FreeNull(w.patchCur);
  FreeNull(w.plateResults);
  FreeNull(w.colTable);
  for (auto& b : w.buckets) FreeNull(b.items);
}
