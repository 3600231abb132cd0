// The detector set as the library builds it at set-up and tears it down at
// release: the compiled-in vehicle and plate models handed to the detector
// records, and the Haar scan memories the scans fill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "adas_lifecycle.h"
#include "car_cascades.h"
#include "detector_setup.h"
#include "front_fixture.h"
#include "haar_models.h"
#include "haar_scan.h"
#include "lbp_engine.h"
#include "lbp_models.h"
#include "mat_c.h"
#include "plate_cascades.h"

namespace {

using DetectorSet = FrontFixture;

HaarDetector** const kDetect[kCarClasses] = {
    &xiaochebaiD, &xiaocheheiD, &mianbaobaiD, &mianbaoheiD, &dakeD,     &gongjiaoD, &huogui1D,
    &huogui2D,    &huogui3D,    &dakaD,       &zhongkaD,    &xiaokaD,   &nitoucheD, &youguanD,
    &tuoguaD,     &jiaobanD,    &houbeitaiD,  &pikaD,       &heishecheD};
HaarDetector** const kTrack[kCarClasses] = {
    &xiaochebaiT, &xiaocheheiT, &mianbaobaiT, &mianbaoheiT, &dakeT,     &gongjiaoT, &huogui1T,
    &huogui2T,    &huogui3T,    &dakaT,       &zhongkaT,    &xiaokaT,   &nitoucheT, &youguanT,
    &tuoguaT,     &jiaobanT,    &houbeitaiT,  &pikaT,       &heishecheT};
HaarDetector** const kPlate[] = {&lowLightD, &highLightD, &twoLineD,
                                 &lowLightT, &highLightT, &twoLineT};

TEST_F(DetectorSet, EachVehicleClassHasItsOwnDetectionAndTrackingCascade) {
  // Window heights of classes 0 to 18; every window is 24 wide.
  const int heights[kCarClasses] = {22, 22, 27, 25, 34, 29, 36, 41, 37, 23,
                                    18, 17, 28, 35, 15, 42, 25, 24, 24};
  Start();
  const CARDETECTOR& d = thd.slow.data.detect;
  const CARDETECTOR& t = thd.fast.data.track;
  for (int k = 0; k < kCarClasses; ++k) {
    ASSERT_NE(*kDetect[k], nullptr) << k;
    ASSERT_NE(*kTrack[k], nullptr) << k;
    EXPECT_EQ(d.cascades[k], (*kDetect[k])->cascade) << k;
    EXPECT_EQ(t.trackCascades[k], (*kTrack[k])->cascade) << k;
    // The two threads never share a cascade: it carries per-scan state.
    EXPECT_NE(d.cascades[k], t.trackCascades[k]) << k;
    for (const HaarClassifierCascade* c : {d.cascades[k], t.trackCascades[k]}) {
      ASSERT_NE(c, nullptr) << k;
      EXPECT_EQ(c->origWindow.width, 24) << k;
      EXPECT_EQ(c->origWindow.height, heights[k]) << k;
      EXPECT_EQ(c->count, 20) << k;
    }
    for (int j = 0; j < k; ++j) EXPECT_NE(d.cascades[j], d.cascades[k]) << j << " " << k;
  }
  // Two night contexts for 640 x 480 with the four models, one per thread.
  ASSERT_NE(lbpContextD, nullptr);
  ASSERT_NE(lbpContextT, nullptr);
  EXPECT_NE(lbpContextD, lbpContextT);
  EXPECT_EQ(d.lbpContext, lbpContextD);
  EXPECT_EQ(t.lbpContext, lbpContextT);
  for (const LBPContext* c : {lbpContextD, lbpContextT}) {
    EXPECT_EQ(c->width, 640);
    EXPECT_EQ(c->height, 480);
    EXPECT_EQ(c->detectorCount, 4);
    EXPECT_EQ(c->detectors[2].stages, ContainerTruck4_24x36_7640Detector.stages);
  }

  const PLATEDETECTOR& ps = thd.slow.data.plate;
  const PLATEDETECTOR& pf = thd.fast.data.plate;
  for (int m = 0; m < kHaarPlateModelCount; ++m) {
    ASSERT_NE(ps.cascades[m], nullptr) << m;
    ASSERT_NE(pf.trackCascades[m], nullptr) << m;
    EXPECT_NE(ps.cascades[m], pf.trackCascades[m]) << m;
    EXPECT_EQ(ps.cascades[m]->origWindow.width, haarModels[m].cascade->windowWidth) << m;
    EXPECT_EQ(pf.trackCascades[m]->origWindow.height, haarModels[m].cascade->windowHeight) << m;
  }
}

TEST_F(DetectorSet, ReleaseClearsEveryHandleAndARestartBuildsThemAgain) {
  Start();
  FreeRecords();
  for (int k = 0; k < kCarClasses; ++k) {
    EXPECT_EQ(*kDetect[k], nullptr) << k;
    EXPECT_EQ(*kTrack[k], nullptr) << k;
  }
  for (HaarDetector** h : kPlate) EXPECT_EQ(*h, nullptr);
  EXPECT_EQ(lbpContextD, nullptr);
  EXPECT_EQ(lbpContextT, nullptr);
  FreeRecords();  // nothing is released twice

  ASSERT_TRUE(SetUpRecords(in));
  for (int k = 0; k < kCarClasses; ++k) EXPECT_NE(*kDetect[k], nullptr) << k;
  for (HaarDetector** h : kPlate) EXPECT_NE(*h, nullptr);
}

// Runs the scans the stages run: every slot of a memory computed from a
// region, the last one left in the working copy.
void FillScanMemory(HAARMEM& mem, HaarClassifierCascade* cascade, std::vector<uint8_t>& pixels) {
  MatC* image = CreateMatHeaderC(48, 64, kMat8U);
  ASSERT_NE(image, nullptr);
  image->data = pixels.data();
  std::vector<RectC> hits;
  for (int selector = 0; selector < 3; ++selector)
    HaarDetectObjectsForROC(hits, image, mem, cascade, 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, selector,
                            1, 0, 3);
  ReleaseMatC(&image);
  // The scan never creates the spare pair; a caller may.
  mem.rocps[1].spare[0] = CreateMatC(4, 4, kMat8U);
}

std::vector<MatC*> Handles(const ROCPS& s) {
  return {s.spare[0], s.spare[1], s.chan0Sum, s.chan1Sum,
          s.graySqSum, s.graySum, s.chan0Img, s.chan1Img};
}

TEST_F(DetectorSet, ReleaseFreesTheMatricesOfAllFourScanMemories) {
  Start();
  std::vector<uint8_t> pixels(48 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 37) % 251);
  struct Case {
    HAARMEM* mem;
    HaarClassifierCascade* cascade;
  };
  const Case cases[] = {
      {&carHaarMemD, thd.slow.data.detect.cascades[0]},
      {&carHaarMemT, thd.fast.data.track.trackCascades[1]},
      {&plateHaarMemD, thd.slow.data.plate.cascades[0]},
      {&plateHaarMemT, thd.fast.data.plate.trackCascades[2]},
  };
  for (const Case& c : cases) {
    FillScanMemory(*c.mem, c.cascade, pixels);
    for (const ROCPS& slot : c.mem->rocps) EXPECT_NE(slot.graySum, nullptr);
    EXPECT_NE(c.mem->work.graySum, nullptr);
  }

  // Leaks and double frees are the sanitizer's to report.
  FreeRecords();
  for (const Case& c : cases) {
    for (const ROCPS& slot : c.mem->rocps)
      for (const MatC* m : Handles(slot)) EXPECT_EQ(m, nullptr);
    for (const MatC* m : Handles(c.mem->work)) EXPECT_EQ(m, nullptr);
  }
  FreeRecords();
}

}  // namespace
