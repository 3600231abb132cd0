// config_loader [Cfg_Model_Number [Sub_Model_Number [debug_level [channel]]]]:
// loads the configuration once and publishes it in all its places.
#include "config_loader.h"
#include "devnode.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("config_loader");
  return Config_Loader_Main(argc, argv);
}
