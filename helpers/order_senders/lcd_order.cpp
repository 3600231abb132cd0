// lcd_order [page [step [item [value]]]]: puts one GUI order into s_to_u,
// as if the user had touched the page; the GUI judges the page.
#include <cstdint>
#include <cstdlib>

#include "devnode.h"
#include "shm_areas.h"

namespace {
void Init_Value_lcd_order() {}
void Init_System_lcd_order() {}
}  // namespace

int main(int argc, char** argv) {
  devnode::guard_or_exit("lcd_order");
  Create_All_Shm_Id_cmd_packet(0);
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
  Init_Value_lcd_order();
  Init_System_lcd_order();

  uint8_t order[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  for (int i = 1; i < argc && i <= 4; ++i) order[3 + i] = static_cast<uint8_t>(atoi(argv[i]));
  Write_to_ShmAddr_All(Shm_addr_s_to_u, order, sizeof order);
  return 0;
}
