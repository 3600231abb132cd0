#include "fuzz_areas.h"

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

}  // namespace fuzztree
