// lensport [configuration path]: the camera as a USB video-class device.
#include "devnode.h"
#include "gadget_engine.h"
#include "program_start.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("lensport");
  return lensport::program_start(argc, argv, lensport::run_gadget);
}
