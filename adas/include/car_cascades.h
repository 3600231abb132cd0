// The vehicle detector set: a Haar detector per day vehicle class, built
// twice (D for the detection thread, T for the tracking thread), and the
// two night LBP contexts.
#pragma once

#include "haar_cascade.h"

struct LBPContext;

extern LBPContext* lbpContextD;
extern LBPContext* lbpContextT;

// Vehicle class handles, detection (D) and tracking (T), in class order.
extern HaarDetector *xiaochebaiD, *xiaocheheiD, *mianbaobaiD, *mianbaoheiD,
    *dakeD, *gongjiaoD, *huogui1D, *huogui2D, *huogui3D, *dakaD, *zhongkaD,
    *xiaokaD, *nitoucheD, *youguanD, *tuoguaD, *jiaobanD, *houbeitaiD,
    *pikaD, *heishecheD;
extern HaarDetector *xiaochebaiT, *xiaocheheiT, *mianbaobaiT, *mianbaoheiT,
    *dakeT, *gongjiaoT, *huogui1T, *huogui2T, *huogui3T, *dakaT, *zhongkaT,
    *xiaokaT, *nitoucheT, *youguanT, *tuoguaT, *jiaobanT, *houbeitaiT,
    *pikaT, *heishecheT;

// Creates the two LBP contexts and the 38 vehicle detectors.
void LoadCascadeDataProj();
// Releases exactly what LoadCascadeDataProj created; handles become null.
void ReleaseCascadeDataProj();
