// page_painter: draws one GUI page and ends.
//   page_painter                      the packet the GUI left in s_to_u
//   page_painter page [step [item [value]]]
#include "devnode.h"
#include "painter_run.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("page_painter");
  return Page_Painter_Run(argc, argv);
}
