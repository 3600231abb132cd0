// card_prepare [Cfg_Model_Number [Sub_Model_Number [debug_level [channel]]]]:
// readies the card and the configuration, then reboots the system when the
// card is exchanged.
#include "card_prepare.h"
#include "devnode.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("card_prepare");
  return Card_Prepare_Main(argc, argv);
}
