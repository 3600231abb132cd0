// Stand-ins of the after-touch actions and the 100 ms actions until the GUI
// orders land: each records its call and changes nothing.
#include <string>

#include "gui_runtime.h"
#include "gui_touch.h"

int Check_Touch_Order_for__Page_ID(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) {
  gui_facade::record("Check_Touch_Order_for__Page_ID " + std::to_string(pg->page));
  return pg->page;
}

int Gui_Timer_100ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) {
  gui_facade::record("Gui_Timer_100ms_Function " + std::to_string(pg->page));
  return pg->page;
}
