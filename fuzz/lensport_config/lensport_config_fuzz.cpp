// The USB camera's configuration file as the program reads it: the file's
// bytes (UTF-8 check), the TOML parse into the settings records and their
// display form.
#include <cstdint>

#include "fuzz_tree.h"
#include "lensport_config.h"
#include "program_start.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  fuzztree::write("/data/lensport.conf", data, size);
  auto text = lensport::read_config_file("/data/lensport.conf");
  if (!text) return 0;
  auto config = lensport::parse_config(*text);
  if (config) (void)lensport::display_form(*config);
  return 0;
}
