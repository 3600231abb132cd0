// Stand-ins for engines that are built elsewhere: they find nothing.
#include "pending_engines.h"

LBPContext* qkInitialLBPContext(int32_t, int32_t, char (*)[128], int32_t) { return nullptr; }
LBPContext* qkInitialLBPContextTrack(int32_t, int32_t, char (*)[128], int32_t) {
  return nullptr;
}
void qkReleaseLBPContext(LBPContext*) {}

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
