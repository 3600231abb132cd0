// card_speed_test [Cfg_Model_Number [Sub_Model_Number [debug_level [channel]]]]:
// waits for a card, readies its layout and runs the card's write test.
#include "card_speed_test.h"
#include "devnode.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("card_speed_test");
  return Card_Speed_Test_Main(argc, argv);
}
