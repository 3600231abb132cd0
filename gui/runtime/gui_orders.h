// GUI orders from s_to_u, the actions that follow an accepted touch, and
// the 100 ms actions (player countdowns, idle returns, calibration start).
#pragma once
#include <cstdint>

#include "config_change.h"
#include "page_packet.h"

// The 8-byte order of the order sender, at offset 0 of s_to_u.
struct Lcd_Order_Packet {
  int8_t mark[4];  // 1, 2, 3, 4
  int8_t page;     // 1..39; 13 = timed popup on the preview
  int8_t step;     // also the slot that receives item and value
  int8_t item;     // page 13: the popup's limit in 100 ms ticks
  int8_t value;    // page 13: the popup number
};
static_assert(sizeof(Lcd_Order_Packet) == 8);

constexpr int kOrderPopupPage = 13;
constexpr int kPlayerBarTicks = 60;
constexpr int kPlayerStopTicks = 7;

// The order's page when one was taken, else the page of pg.
int Check_Order_from_shmem(_PageInfo_d1* pg);
// The after-touch actions of the page in pg; its page index.
int Check_Touch_Order_for__Page_ID(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);
// The 100 ms actions; the page index of pg.
int Gui_Timer_100ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT* chk);

// Entering the settings: the working record from the running one, and the
// recorder stopped for the time of the settings.
void Gui_Settings_Start(_CONFIG_CHECK_REBOOT* chk);
