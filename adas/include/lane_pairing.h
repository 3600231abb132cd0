// Line union and lane pairing: candidates that describe one line are
// merged, then the innermost line on each side of the reference vanishing
// point is chosen and the pair is checked against geometry and history.
#pragma once
#include <cstdint>

#include "adas_records.h"

void UnionLines(LINEPAIR& lane);
void JudgeZoom(LINEPAIR& lane);
