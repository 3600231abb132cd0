// Compiled for a 32-bit target only: the boundary header's layout checks
// (offsets and sizes of ADASIN, FRAMEIN, ADASOUT and CARRESULT) must hold
// where pointers are 4 bytes.
#include <cstdint>

#include "adas_boundary.h"

static_assert(sizeof(void*) == 4, "build this file with -m32");
static_assert(UINTPTR_MAX == 0xFFFFFFFFu);

// The stored LBP model records: 20-byte header and 12-byte stage records
// where a reference is 4 bytes.
#include "lbp_model.h"
