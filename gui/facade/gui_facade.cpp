/*
 * Logs each call of the three controller entry points with its page index, then returns that
 * index, or 0 when no packet is given.
 */
#include "gui_facade.h"

#include <string>

namespace {
// A null packet is logged as "-".
std::string page_of(const _PageInfo_d1* pg) { return pg ? std::to_string(pg->page) : std::string("-"); }
void rec(const char* name, const _PageInfo_d1* pg) { gui_facade::record(std::string(name) + " " + page_of(pg)); }
}  // namespace

int Check_Order_from_shmem(_PageInfo_d1* pg) {
  rec("Check_Order_from_shmem", pg);
  return pg ? pg->page : 0;
}
int Check_Touch_Order_for__Page_ID(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) {
  rec("Check_Touch_Order_for__Page_ID", pg);
  return pg ? pg->page : 0;
}
int Gui_Timer_100ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) {
  rec("Gui_Timer_100ms_Function", pg);
  return pg ? pg->page : 0;
}
