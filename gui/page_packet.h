// The 100-byte page packet, the page table and the table of packets.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPageCount = 39;        // pages 1..39; index 0 means no page
constexpr int kPacketSize = 100;
constexpr int kPacketSlots = 10;

// One page packet, little-endian, the same bytes in memory, in pkt_gui and
// in s_to_u.
struct _PageInfo_d1 {
  uint8_t reserved0[4];
  int8_t next_page;
  uint8_t reserved5[3];
  uint8_t page;        // page index 1..39
  int8_t step;
  int8_t item;
  int8_t value;
  int8_t popup_bg;
  int8_t popup_no;
  int8_t from_page;
  int8_t from_step;
  struct Slot {
    int8_t item;
    uint8_t pad[3];
    int32_t value;
  } slot[kPacketSlots];
  uint8_t reserved96[4];
};
static_assert(sizeof(_PageInfo_d1) == kPacketSize);
static_assert(offsetof(_PageInfo_d1, next_page) == 4);
static_assert(offsetof(_PageInfo_d1, page) == 8);
static_assert(offsetof(_PageInfo_d1, step) == 9);
static_assert(offsetof(_PageInfo_d1, item) == 10);
static_assert(offsetof(_PageInfo_d1, value) == 11);
static_assert(offsetof(_PageInfo_d1, popup_bg) == 12);
static_assert(offsetof(_PageInfo_d1, popup_no) == 13);
static_assert(offsetof(_PageInfo_d1, from_page) == 14);
static_assert(offsetof(_PageInfo_d1, from_step) == 15);
static_assert(offsetof(_PageInfo_d1, slot) == 16);
static_assert(offsetof(_PageInfo_d1, slot[0].value) == 20);
static_assert(offsetof(_PageInfo_d1, slot[9].item) == 88);
static_assert(offsetof(_PageInfo_d1, slot[9].value) == 92);
static_assert(offsetof(_PageInfo_d1, reserved96) == 96);

// Page indexes of the page table.
enum PageIndex : int {
  PID_Start = 1, PID_Common, PID_ForcedFormat, PID_HomeMenu, PID_Manual, PID_MenuFormat,
  PID_MenuFormat_SD, PID_OBD, PID_OBD_RPM, PID_OBD_SPD, PID_PlayList, PID_Player, PID_Popup,
  PID_Preview, PID_Preview_EventLog, PID_Screensaver, PID_SetupAdd, PID_SetupAddVoltage,
  PID_SetupAudio, PID_SetupFunc, PID_SetupFunc_Gsens, PID_SetupFunc_SD, PID_SetupFunc_Motion,
  PID_SetupLCD, PID_SetupLCD_Cal, PID_SetupMain, PID_SetupOBD, PID_SetupVideo, PID_Test,
  PID_TimeSetting, PID_TimeSetting_T, PID_TimeSetting_G, PID_Update, PID_WifiSet, PID_SetupAdas,
  PID_LcdOff, PID_Setup_RnD, PID_TestUtil_SD, PID_TestUtil_Etc,
};

// Row of the page table: three-digit page number, name, image folder
// (nullptr: none).
struct PageTableRow {
  int number;
  const char* name;
  const char* folder;
};
// Row of page index 1..39; nullptr outside.
const PageTableRow* Page_Table_Row(int index);

// The packets of all pages (packet 0 unused) and the packet on screen.
extern _PageInfo_d1 PgInfo_All[kPageCount + 1];
extern _PageInfo_d1 PgInfo_Start;

// Writes the page's image folder with its terminator into buf (at least 13
// bytes); nothing for index 36 or outside 1..37.
void Get_Png_Dir_form_PID(int index, char* buf);

// 1 when the first character of the GPIO's sysfs value file is '1', else 0.
int Get_gpio_value_1(int gpio);
