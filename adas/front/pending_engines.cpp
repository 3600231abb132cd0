// Stand-ins for engines that are built elsewhere: they find nothing.
#include "pending_engines.h"

HAARMEM carHaarMemD, carHaarMemT, plateHaarMemD, plateHaarMemT;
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
HaarDetector *lowLightD, *highLightD, *twoLineD;
HaarDetector *lowLightT, *highLightT, *twoLineT;

// No trained cascades yet: every handle stays null.
void LoadCascadeDataProj() {}
void ReleaseCascadeDataProj() {}
void LoadPlateCascadeDataProj() {}
void ReleasePlateCascadeDataProj() {}

// Nothing allocates matrices yet, so every slot is null.
void ReleaseMatC(MatC** mat) {
  if (mat) *mat = nullptr;
}

void InitialCarDetector(LINEPAIR&, CARDETECTOR&) {}

// The lane memory step clears the first-frame flag on the first frame.
void LaneDetectImport(LINEPAIR& lane) { lane.firstFrame = 0; }

void CarTrackImport(CARDETECTOR&, LINEPAIR&, WARN&) {}
void WarnImport(WARN&, LINEPAIR&, CARDETECTOR&) {}
void CarDetectImport(CARDETECTOR& det) {
  det.detBoxes.clear();
  det.detClasses.clear();
}
void DefineRoi(PLATEDETECTOR&) {}
void GetPlateDetectFrame(uint8_t*, PLATEDETECTOR&, int) {}
