// Stand-still detector: a small patch of the road ahead compared every
// third frame; a run of low-change samples raises `stopped`, a run of
// high-change samples at stable brightness ends it.
#pragma once
#include "adas_records.h"

void MoveDetect(WARN& warn);
