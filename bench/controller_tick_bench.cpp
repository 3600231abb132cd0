// The controller's tick loop on a board tree for a given time: each pass
// runs Loop_Pass_v3start and the 10 ms sleep as the program does. Prints the
// ticks run against elapsed / 50 ms and the lateness of each wake-up.
// Run under scripts/ipc-isolated with DEVICE_ROOT set to a laid-out tree.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "clock.h"
#include "controller_globals.h"
#include "gui_runtime.h"
#include "gui_touch.h"
#include "model_table.h"
#include "shm_areas.h"
#include "v3start.h"

namespace {
int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}
int ticks = 0;
void counted_tick(Tick_State* st) {
  ticks++;
  Tick_v3start(st);
}
}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 10;
  Create_All_Shm_Id_cmd_packet(0);
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
  Arg_Model_Number = Cfg_Model_Number = 3;
  Set_Use_Model_Type_Define(3);
  Init_Value_v3start();
  Init_System_v3start();
  Init_Value_kr220_gui();
  Start_RunTh_Flag = 1;

  Tick_State st;
  Init_Tick_State(&st);
  std::vector<int> late;
  late.reserve(static_cast<size_t>(seconds) * 100 + 100);
  const int64_t start = mono_us();
  const int64_t end = start + seconds * 1000000LL;
  while (mono_us() < end) {
    Loop_Pass_v3start(&st, counted_tick);
    const int64_t before = mono_us();
    clk::sleep_ms(10);
    late.push_back(static_cast<int>(mono_us() - before - 10000));
  }
  // Ticks that fell due up to now (the accumulator carries the rest).
  Loop_Pass_v3start(&st, counted_tick);
  const int64_t elapsed = mono_us() - start;
  std::sort(late.begin(), late.end());
  auto pct = [&](double p) { return late[std::min(late.size() - 1, static_cast<size_t>(p * late.size()))]; };
  printf("elapsed_us %lld ticks %d expected %lld passes %zu\n", static_cast<long long>(elapsed), ticks,
         static_cast<long long>(elapsed / 50000), late.size());
  printf("lateness_us p50 %d p99 %d max %d\n", pct(0.50), pct(0.99), late.back());
  Detach_All_Shm_Id_cmd_packet(0);
  return 0;
}
