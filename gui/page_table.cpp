/*
 * Holds the page table in page-index order and answers three lookups: a page's row, its image
 * folder copied into a caller's buffer, and a GPIO level read from sysfs.
 */
#include <cstdio>
#include <cstring>

#include "page_packet.h"
#include "util_files.h"

namespace {

// Row i-1 belongs to page index i, so the order must follow PageIndex. Several pages share one
// folder, such as MenuFormat_SD using MenuFormat, and indexes 36, 38 and 39 have none.
constexpr PageTableRow kPages[kPageCount] = {
    {0, "Start", "Start"},
    {10, "Common", "Common"},
    {20, "ForcedFormat", "ForcedFormat"},
    {30, "HomeMenu", "HomeMenu"},
    {40, "Manual", "Manual"},
    {50, "MenuFormat", "MenuFormat"},
    {51, "MenuFormat_SD", "MenuFormat"},
    {60, "OBD", "OBD"},
    {61, "OBD_RPM", "OBD/RPM"},
    {62, "OBD_SPD", "OBD/SPD"},
    {70, "PlayList", "PlayList"},
    {80, "Player", "Player"},
    {90, "Popup", "Popup"},
    {100, "Preview", "Preview"},
    {101, "Preview_EventLog", "Preview"},
    {110, "Screensaver", "Screensaver"},
    {120, "SetupAdd", "SetupAdd"},
    {121, "SetupAddVoltage", "SetupAdd"},
    {130, "SetupAudio", "SetupAudio"},
    {140, "SetupFunc", "SetupFunc"},
    {141, "SetupFunc_Gsens", "SetupFunc"},
    {142, "SetupFunc_SD", "SetupFunc"},
    {143, "SetupFunc_Motion", "SetupFunc"},
    {150, "SetupLCD", "SetupLCD"},
    {151, "SetupLCD_Cal", "SetupLCD"},
    {160, "SetupMain", "SetupMain"},
    {170, "SetupOBD", "SetupOBD"},
    {180, "SetupVideo", "SetupVideo"},
    {190, "Test", "Test"},
    {200, "TimeSetting", "TimeSetting"},
    {201, "TimeSetting_T", "TimeSetting"},
    {202, "TimeSetting_G", "TimeSetting"},
    {210, "Update", "Update"},
    {220, "WifiSet", "WifiSet"},
    {230, "SetupAdas", "SetupAdas"},
    {240, "LcdOff", nullptr},
    {990, "Setup_RnD", "SetupRnD"},
    {991, "TestUtil_SD", nullptr},
    {992, "TestUtil_Etc", nullptr},
};

}  // namespace

const PageTableRow* Page_Table_Row(int index) {
  if (index < 1 || index > kPageCount) return nullptr;
  return &kPages[index - 1];
}

void Get_Png_Dir_form_PID(int index, char* buf) {
  const PageTableRow* row = Page_Table_Row(index);
  if (row == nullptr || row->folder == nullptr) return;
  // The terminator is copied too; the longest folder, ForcedFormat, needs 13 bytes. With no
  // folder, buf is left unchanged.
  memcpy(buf, row->folder, strlen(row->folder) + 1);
}

int Get_gpio_value_1(int gpio) {
  char path[64];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", gpio);
  // Only a first character of '1' gives 1; any other character gives 0.
  return sysfs_getchar(path) == '1' ? 1 : 0;
}
