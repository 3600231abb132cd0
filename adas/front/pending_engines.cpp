// Stand-ins for engines that are built elsewhere: they find nothing.
#include "pending_engines.h"

LBPContext* qkInitialLBPContext(int32_t, int32_t, char (*)[128], int32_t) { return nullptr; }
LBPContext* qkInitialLBPContextTrack(int32_t, int32_t, char (*)[128], int32_t) {
  return nullptr;
}
void qkReleaseLBPContext(LBPContext*) {}

// The lane memory step clears the first-frame flag on the first frame.
void LaneDetectImport(LINEPAIR& lane) { lane.firstFrame = 0; }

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
void WarnImport(WARN&, LINEPAIR&, CARDETECTOR&) {}
void CarDetectImport(CARDETECTOR& det) {
  det.detBoxes.clear();
  det.detClasses.clear();
}
int32_t qkNightCarTrack(std::vector<RectC>& hits, CARDETECTOR&, int32_t, SizeC, uint8_t*, RectC,
                        RectC, float, uint8_t) {
  hits.clear();
  return 0;
}
