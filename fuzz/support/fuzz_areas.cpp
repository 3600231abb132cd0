/*
 * Brings a controller program's shared areas up in the order create, look up ids, then attach, and
 * sets model 3 in the model words before its factory record is loaded.
 */
#include "fuzz_areas.h"

#include "config_defaults.h"
#include "controller_globals.h"
#include "model_table.h"
#include "shm_areas.h"
#include "util_files.h"

namespace fuzztree {

void attach_areas() {
  Create_All_Shm_Id_cmd_packet(0);
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
}

void start_program() {
  attach_areas();
  Init_Value_Util();
}

void use_model3(_CONFIG_DATA* factory) {
  Cfg_Model_Number = 3;
  Set_Use_Model_Type_Define(3);
  Load_Factory_Reset_Config__V3_Model(factory);
}

}  // namespace fuzztree
