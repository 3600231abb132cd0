// Lane-departure warning: a lane line steeper than its learnt mean while
// the other is flatter is a crossing toward it; a crossing gives a short
// first phase at once and the warning when it lasts longer than the
// sensitivity's duration, unless the road bends the matching way.
#pragma once
#include <cstdint>

#include "adas_records.h"

// Warning duration in milliseconds for a lane sensitivity.
uint32_t LaneWarnDurationMs(int32_t laneSens);

void LaneWarning(WARN& warn, LINEPAIR& lane);
