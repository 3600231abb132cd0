// Stand-ins for the controller modules that are not built yet (see
// pending_steps.h). They do nothing beyond what keeps a running car.
#include "pending_steps.h"

#include "step_records.h"

// ---- rear-camera watch: armed by the recorder control, cleared by its status
int RearCam_OnOff_Flag = 0, RearCam_OnOff_Count = 0;
