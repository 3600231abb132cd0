// debug_order [type [cmd [b1 [b2 [b3]]]]]: sends one debug order (a debug
// level, an order character into a cell, a printout request); the exit
// status is the low byte of cmd.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "debug_order.h"
#include "devnode.h"
#include "log_line.h"
#include "shm_areas.h"

namespace {
void Init_Value_debug_order() {}
void Init_System_debug_order() {}
}  // namespace

int main(int argc, char** argv) {
  devnode::guard_or_exit("debug_order");
  Create_All_Shm_Id_cmd_packet(0);
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
  Init_Value_debug_order();
  Init_System_debug_order();

  int arg[5] = {0, 0, 0, 0, 0};  // type, cmd, b1, b2, b3
  for (int i = 1; i < argc && i <= 5; ++i) arg[i - 1] = atoi(argv[i]);
  unsigned char rec[8] = {};
  for (int i = 0; i < 4; ++i) rec[4 + i] = static_cast<unsigned char>(arg[1 + i]);
  uint32_t word;
  memcpy(&word, rec + 4, sizeof word);
  Log_Line("[v3order] Set order type=%d cmd=%d nORd=%d__%d_%d_%d_%d \r\n", arg[0], arg[1], static_cast<int>(word),
           arg[1], arg[2], arg[3], arg[4]);
  Write_Debug_Cmd_to_Shm_addr_order_(static_cast<unsigned char>(arg[0]), static_cast<unsigned char>(arg[1]), rec);
  return arg[1] & 0xFF;
}
