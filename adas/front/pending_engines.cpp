// Stand-ins for engines that are built elsewhere: they find nothing.
#include "pending_engines.h"

// Both initialisers return null, so no LBP context is ever created here.
LBPContext* qkInitialLBPContext(int32_t, int32_t, char (*)[128], int32_t) { return nullptr; }
LBPContext* qkInitialLBPContextTrack(int32_t, int32_t, char (*)[128], int32_t) {
  return nullptr;
}
void qkReleaseLBPContext(LBPContext*) {}

// Clears only the final lists; candidate lists stay as they were.
void qkNightCarDetect(CARDETECTOR& det) {
  det.detBoxes.clear();
  det.detClasses.clear();
}
// Always empties the list and reports zero hits.
int32_t qkNightCarTrack(std::vector<RectC>& hits, CARDETECTOR&, int32_t, SizeC, uint8_t*, RectC,
                        RectC, float, uint8_t) {
  hits.clear();
  return 0;
}
