// gps_daemon <Cfg_Model_Number> <Sub_Model_Number> <debug_level> <d_ch> <p_off>:
// runs the GPS receiver until the order '1' or '6' in s_to_g.
#include "devnode.h"
#include "gps_daemon.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("gps_daemon");
  return Gps_Daemon_Main(argc, argv);
}
