// Assembly of one ADASOUT from the warning record and the tracking detector.
#pragma once
#include <cstdint>

#include "adas_boundary.h"

void GetResult(ADASOUT& out);
void GetLaneResult(ADASOUT& out);
void GetCarResult(ADASOUT& out, uint8_t& relevant, uint8_t& warns);
void GetSaveParaResult(ADASOUT& out);
void GetScoreResult(ADASOUT& out, uint8_t relevant, uint8_t warns);
