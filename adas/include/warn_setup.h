// Set-up of the warning record.
#pragma once
#include "adas_records.h"

// Camera model, width table, histories, result buffers, row stripes, sides,
// stand-still patch and score for a rows x cols image. Does nothing while
// the record's firstFrame is 0.
void IniWarn(WARN& warn, int rows, int cols);

// A history record as it starts: id, widthClass 5, ringIdx -1, boxIdx and
// distIdx 0xFF, everything else 0.
CARDISTTIMG FreshDistHistory(uint16_t id);
