// The configuration records found at start: config.bin on the card and on
// the flash, config.ini beside each and the model name file, weighed,
// checked and applied as the controller's start does with a card in.
// Input: card config.bin, flash config.bin, card config.ini, flash
// config.ini (each with a 2-byte length first), then zvmodelname.txt.
#include <cstdint>
#include <cstring>

#include "clock.h"
#include "config_boot.h"
#include "config_record.h"
#include "controller_globals.h"
#include "fuzz_parts.h"
#include "fuzz_tree.h"
#include "model_files.h"
#include "model_table.h"

namespace {

constexpr const char* kFiles[] = {"/mnt/extsd/config.bin", "/data/runs/config.bin", "/mnt/extsd/config.ini",
                                  "/data/runs/config.ini", "/mnt/extsd/zvmodelname.txt"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  auto p = fuzztree::parts(data, size, 5);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i]) fuzztree::write(kFiles[i], *p[i]);
    else fuzztree::remove(kFiles[i]);
  }
  clk::fake({1709798709, 42517000}, {1000, 0});
  Cfg_Model_Number = 3;
  Sub_Model_Number = 0;
  SdCard_In_State = 1;
  FWV_Change_Flag = 0;
  memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
  Set_Use_Model_Type_Define(3);
  Init_Value_Config();
  Load_Config_Data_Process(0);
  return 0;
}
