#include "gadget_engine.h"

namespace lensport {

// Not built yet: the engine comes with the device layer.
Error run_gadget(Config config) {
  (void)config;
  return Error::text("gadget engine not built");
}

}  // namespace lensport
