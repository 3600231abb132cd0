// v3start_kr220 <model> [<level> [<channel>]]: the controller.
#include "devnode.h"
#include "v3start.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("v3start_kr220");
  return main_v3start(argc, argv);
}
