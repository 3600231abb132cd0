/*
 * Builds the two LBP contexts and two full sets of 19 car cascades, one reached through
 * detectHandles and one through trackHandles, and releases them again. Each class's two instances
 * are loaded from the same per-class tables, so the two sets start identical. Release frees the
 * contexts, nulls their pointers, then releases every handle.
 */
#include "car_cascades.h"

#include "haar_models.h"
#include "lbp_engine.h"

LBPContext* lbpContextD = nullptr;
LBPContext* lbpContextT = nullptr;

HaarDetector *xiaochebaiD, *xiaocheheiD, *mianbaobaiD, *mianbaoheiD, *dakeD,
    *gongjiaoD, *huogui1D, *huogui2D, *huogui3D, *dakaD, *zhongkaD, *xiaokaD,
    *nitoucheD, *youguanD, *tuoguaD, *jiaobanD, *houbeitaiD, *pikaD,
    *heishecheD;
HaarDetector *xiaochebaiT, *xiaocheheiT, *mianbaobaiT, *mianbaoheiT, *dakeT,
    *gongjiaoT, *huogui1T, *huogui2T, *huogui3T, *dakaT, *zhongkaT, *xiaokaT,
    *nitoucheT, *youguanT, *tuoguaT, *jiaobanT, *houbeitaiT, *pikaT,
    *heishecheT;

namespace {

constexpr int kDayClasses = 19;
// Keeps the handle arrays the same length as the model tables they are loaded from.
static_assert(kDayClasses == kHaarDayClassCount);

// The handles of one thread, in class order.
HaarDetector** const detectHandles[kDayClasses] = {
    &xiaochebaiD, &xiaocheheiD, &mianbaobaiD, &mianbaoheiD, &dakeD,     &gongjiaoD, &huogui1D,
    &huogui2D,    &huogui3D,    &dakaD,       &zhongkaD,    &xiaokaD,   &nitoucheD, &youguanD,
    &tuoguaD,     &jiaobanD,    &houbeitaiD,  &pikaD,       &heishecheD};
HaarDetector** const trackHandles[kDayClasses] = {
    &xiaochebaiT, &xiaocheheiT, &mianbaobaiT, &mianbaoheiT, &dakeT,     &gongjiaoT, &huogui1T,
    &huogui2T,    &huogui3T,    &dakaT,       &zhongkaT,    &xiaokaT,   &nitoucheT, &youguanT,
    &tuoguaT,     &jiaobanT,    &houbeitaiT,  &pikaT,       &heishecheT};

constexpr int kNightModels = 4;
constexpr int kContextWidth = 640;
constexpr int kContextHeight = 480;

}  // namespace

void LoadCascadeDataProj() {
  // Model names for the LBP engine, which does not read them.
  char names[kNightModels][128] = {};
  // The names passed are all empty and zero-filled, since the engine does not read them.
  lbpContextD = qkInitialLBPContext(kContextWidth, kContextHeight, names, kNightModels);
  lbpContextT = qkInitialLBPContextTrack(kContextWidth, kContextHeight, names, kNightModels);
  // Both instances of a class come from its D tables.
  for (int k = 0; k < kDayClasses; ++k) LoadDayCarCascade(*detectHandles[k], k);
  for (int k = 0; k < kDayClasses; ++k) LoadDayCarCascade(*trackHandles[k], k);
}

void ReleaseCascadeDataProj() {
  qkReleaseLBPContext(lbpContextD);
  lbpContextD = nullptr;
  qkReleaseLBPContext(lbpContextT);
  lbpContextT = nullptr;
  // Releases every handle through its address, in the same class order as loading.
  for (HaarDetector** h : detectHandles) ReleaseHaarDetector(*h);
  for (HaarDetector** h : trackHandles) ReleaseHaarDetector(*h);
}
