// Lane image and binarisation: the lane region cut and scaled out of the
// frame with tracked cars painted over, and the bright, sharp points of the
// two search bands.
#pragma once
#include <cstdint>

#include "adas_records.h"

void GetLineDetectFrame(LINEPAIR& lane);
void GetBinaImg(LINEPAIR& lane);
