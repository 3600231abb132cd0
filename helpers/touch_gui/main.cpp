// touch_gui [Cfg_Model_Number [Sub_Model_Number [debug_level [channel]]]]:
// runs the GUI on the touch panel until it is stopped from outside.
#include "devnode.h"
#include "touch_gui.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("touch_gui");
  Start_Up_touch_gui(argc, argv);
  Main_Loop_touch_gui();
}
