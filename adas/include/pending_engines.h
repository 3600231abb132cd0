// Engines of the driver-assistance library that the boundary calls but that
// are built elsewhere (vision engines, lane detection, vehicle detection and
// tracking, plates, warnings). Until they land, pending_engines.cpp provides
// stand-ins that find nothing.
#pragma once
#include <cstdint>

#include "adas_records.h"

// Image/matrix header; the boundary only releases these.
struct MatC;

// Working memory of one Haar scan user: three sets of eight integral images.
struct HAARMEM {
  MatC* sets[3][8];
};

// A built Haar detector; its first member is the cascade.
struct HaarDetector {
  HaarClassifierCascade* cascade;
};

extern HAARMEM carHaarMemD, carHaarMemT, plateHaarMemD, plateHaarMemT;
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
extern HaarDetector *lowLightD, *highLightD, *twoLineD;
extern HaarDetector *lowLightT, *highLightT, *twoLineT;

void LoadCascadeDataProj();
void ReleaseCascadeDataProj();
void LoadPlateCascadeDataProj();
void ReleasePlateCascadeDataProj();
void ReleaseMatC(MatC** mat);

void InitialCarDetector(LINEPAIR& lane, CARDETECTOR& det);
void LaneDetectImport(LINEPAIR& lane);
void CarTrackImport(CARDETECTOR& det, LINEPAIR& lane, WARN& warn);
void WarnImport(WARN& warn, LINEPAIR& lane, CARDETECTOR& det);
void CarDetectImport(CARDETECTOR& det);
void DefineRoi(PLATEDETECTOR& plate);
void GetPlateDetectFrame(uint8_t* full, PLATEDETECTOR& plate, int which);
