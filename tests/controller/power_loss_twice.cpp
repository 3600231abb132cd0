// A process of its own for the once-per-life backup latch: runs two
// power-loss flows to their end on the tree of DEVICE_ROOT (fake clock, no
// shared memory) and prints how often each ran "/system/bin/backup.sh".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "controller_globals.h"
#include "power_flows.h"
#include "runner.h"
#include "step_records.h"

namespace {

int count_in_journal(const std::string& line) {
  int n = 0;
  for (const std::string& l : runner::journal()) n += l == line;
  return n;
}

}  // namespace

int main() {
  if (std::getenv("DEVICE_ROOT") == nullptr) {
    fprintf(stderr, "power_loss_twice: DEVICE_ROOT must name a test tree\n");
    return 2;
  }
  clk::fake({1700000000, 0}, {1000, 0});
  for (int round = 0; round < 2; round++) {
    Init_Value_Timer();
    Init_Value_Power_Flows();
    Record_First_Flag = 4;
    PoffBoot_exit_rec = 0;
    State_Flag.step_pwr_off = 1;
    runner::clear_journal();
    for (int tick = 0; tick < 300 && count_in_journal("/sbin/reboot") == 0; tick++) Step_Process_Power_Off_Now(5000, 12000);
    fprintf(stderr, "backup=%d\n", count_in_journal("/system/bin/backup.sh"));
  }
  return 0;
}
