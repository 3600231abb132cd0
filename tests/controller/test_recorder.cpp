// A stand-in recorder program for the controller's process tests, started
// by the device's start scripts under a recorder's name. What it does is
// read from the tree's "/tmp/test_recorder.mode":
//   ack     answer the exit order '1' with '1' in r_to_s
//   hang    never answer
//   report C  put the report byte C (a number) into r_to_s at start, then ack
// It appends what it did to "/tmp/test_recorder.log" of the tree.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "devroot.h"
#include "order_cells.h"
#include "shm_areas.h"

namespace {

void note(const std::string& line) {
  std::ofstream(devroot::path("/tmp/test_recorder.log"), std::ios::app) << line << "\n";
}

}  // namespace

int main() {
  if (std::getenv("DEVICE_ROOT") == nullptr) {
    fprintf(stderr, "test_recorder: runs only in a test tree\n");
    return 2;
  }
  std::string mode;
  int report = 0;
  std::ifstream(devroot::path("/tmp/test_recorder.mode")) >> mode >> report;
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
  note("started " + mode);
  if (mode == "report") Wchar_shm_r_to_s(static_cast<unsigned char>(report));
  for (;;) {
    if (Take_Order_shm_s_to_r() == '1') {
      note("exit order");
      if (mode != "hang") Wchar_shm_r_to_s('1');
    }
    usleep(10000);
  }
}
