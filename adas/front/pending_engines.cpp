// Stand-ins for engines that are built elsewhere: they find nothing.
#include "pending_engines.h"

LBPContext* qkInitialLBPContext(int32_t, int32_t, char (*)[128], int32_t) { return nullptr; }
LBPContext* qkInitialLBPContextTrack(int32_t, int32_t, char (*)[128], int32_t) {
  return nullptr;
}
void qkReleaseLBPContext(LBPContext*) {}

void InitialCarDetector(LINEPAIR&, CARDETECTOR&) {}

std::atomic<TrackOracle> trackOracle{nullptr};

void CarTrackImport(CARDETECTOR& det, LINEPAIR&, WARN& warn) {
  const TrackOracle oracle = trackOracle.load();
  if (oracle == nullptr) return;
  std::vector<OracleTrack> tracks;
  if (!oracle(warn.frameCount, tracks)) return;
  det.trackBoxes.clear();
  det.trackClasses.clear();
  det.trackIds.clear();
  det.trackShow.clear();
  det.trackMaxId = 0;
  for (const OracleTrack& t : tracks) {
    det.trackBoxes.push_back(t.box);
    det.trackClasses.push_back(t.cls);
    det.trackIds.push_back(t.id);
    det.trackShow.push_back(1);
    if (t.id > det.trackMaxId) det.trackMaxId = t.id;
  }
}
void CarDetectImport(CARDETECTOR& det) {
  det.detBoxes.clear();
  det.detClasses.clear();
}
void DefineRoi(PLATEDETECTOR&) {}
void GetPlateDetectFrame(uint8_t*, PLATEDETECTOR&, int) {}
