// The setting imports from text files: config.ini patching a record (then
// the record's range check) and, in test mode, config.txt setting the board
// voltages. Input: the config.ini text (2-byte length first), then the
// config.txt text.
#include <cstdint>
#include <cstring>

#include "config_record.h"
#include "config_import.h"
#include "config_validate.h"
#include "controller_globals.h"
#include "fuzz_parts.h"
#include "fuzz_areas.h"
#include "fuzz_tree.h"

namespace {

constexpr const char* kIni = "/mnt/extsd/config.ini";
constexpr const char* kTxt = "/mnt/extsd/config.txt";
_CONFIG_DATA factory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  fuzztree::use_model3(&factory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  auto p = fuzztree::parts(data, size, 2);
  _CONFIG_DATA record = factory;
  if (p[0]) {
    fuzztree::write(kIni, *p[0]);
    if (Load_config_ini_files_from__(&record, kIni) > 0) isValid_config_data(&record);
  }
  if (p[1]) {
    fuzztree::write(kTxt, *p[1]);
    Load_config_txt_files__for_TestMode_Only(kTxt);
  }
  return 0;
}
