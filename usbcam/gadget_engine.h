// The gadget engine: runs for the life of the process and returns only
// when its start-up fails.
#pragma once
#include "lensport_config.h"
#include "lensport_error.h"

namespace lensport {

Error run_gadget(Config config);

}  // namespace lensport
