/*
 * Builds each page's default packet from words of the Cfg_ tables and the local clock, stores it
 * in PgInfo_All and copies it into pkt_gui. Most initialisers fill a Row and hand it to write_row,
 * which sets bytes 8..13 and the ten slots and then publishes. The index-only pages set byte 8
 * alone. Init_Value_PgInfo_All_struct runs every initialiser in page-index order after clearing
 * each packet's first eight bytes. Init_Value_PageID_All also clears the clip list and
 * PgInfo_Start first.
 */
#include "page_init.h"

#include <cstring>
#include <ctime>

#include "clock.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "vod_info.h"

// Packet i belongs to page index i, so PgInfo_All[PID_Preview] is packet 14; no initialiser writes
// packet 0.
_PageInfo_d1 PgInfo_All[kPageCount + 1];
_PageInfo_d1 PgInfo_Start;
// The variable shares its type's name, so the type must be spelled struct VOD_Info from here on,
// and sizeof VOD_Info below measures this object.
struct VOD_Info VOD_Info;

namespace {

// Word i of a run table, as the tables are numbered word by word.
template <class Table>
int32_t word(const Table& t, int i) {
  int32_t v;
  // memcpy reads the four bytes at byte offset 4*i in host byte order without alignment or
  // aliasing limits; word 3, for instance, is bytes 12..15 of the table.
  memcpy(&v, reinterpret_cast<const unsigned char*>(&t) + 4 * i, sizeof v);
  return v;
}

// Word 3 of Cfg_T02_Audios_ is the slot-0 value of every page written through write_row, unless
// the row sets has_slot0.
int32_t language() { return word(Cfg_T02_Audios_, 3); }
int32_t reboot_test_flag() { return word(Cfg_T03_TuLcds_, 9); }
int32_t rear_camera_flag() { return word(Cfg_V01_Videos_, 17); }
int32_t ongps_flag() { return word(Cfg_T09_On_Gps_, 1); }

// One slot's defaults: the item byte and the 32-bit value copied into slot i of the packet.
struct SlotDefault {
  int8_t item;
  int32_t value;
};

// The bytes every page with a default row writes: 8..13, the ten item
// bytes and the ten values. Slot 0's value is the language unless the row
// gives it (has_slot0).
struct Row {
  // Byte 11 of the packet, and also the value every Row-based initialiser returns through publish.
  int8_t value11 = 0;
  SlotDefault slot[kPacketSlots] = {};
  // When false, write_row overwrites slot 0 with item 0 and the language, whatever slot[0] holds.
  bool has_slot0 = false;
};

int publish(int index, _PageInfo_d1* pg) {
  // Packet index i lands at byte i*100 of pkt_gui, so PID_Preview (14) fills bytes 1400..1499; all
  // 100 bytes are copied, including bytes the initialiser did not touch.
  Write_to_ShmAddr_Point(Shm_addr_pkt_gui, index * kPacketSize, pg, kPacketSize);
  // Byte 11 is an int8_t widened to int, so a stored 0xFF comes back as -1.
  return pg->value;
}

int write_row(int index, _PageInfo_d1* pg, Row row) {
  // language() is read on every write, so slot 0 follows Cfg_T02_Audios_ as it stands when the
  // page is rebuilt.
  if (!row.has_slot0) row.slot[0] = {0, language()};
  // Bytes 0..7, 14 and 15, the slot padding and bytes 96..99 are not written here; the rebuild
  // clears 0..7 beforehand, and the others keep what the packet held.
  pg->page = static_cast<uint8_t>(index);
  pg->step = 0;
  pg->item = 0;
  pg->value = row.value11;
  pg->popup_bg = 0;
  pg->popup_no = 0;
  for (int i = 0; i < kPacketSlots; ++i) {
    pg->slot[i].item = row.slot[i].item;
    pg->slot[i].value = row.slot[i].value;
  }
  return publish(index, pg);
}

// Row{} leaves byte 11 and slots 1..9 at zero and gives slot 0 item 0 with the language, so these
// pages return 0.
int common_clear(int index, _PageInfo_d1* pg) { return write_row(index, pg, Row{}); }

// The pages whose bytes 9..99 survive every rebuild.
int index_only(int index, _PageInfo_d1* pg) {
  // The result is whatever byte 11 already held; PgInfo_All is global storage that starts at zero,
  // so the first rebuild returns 0 for these pages.
  pg->page = static_cast<uint8_t>(index);
  return publish(index, pg);
}

// Card share of the always, event and motion folder (MenuFormat_SD and
// SetupFunc_SD show the same three).
Row card_share_row() {
  Row r;
  r.value11 = 3;
  // Slot i gets item i and word 6 + i, so slots 1..3 carry words 7, 8 and 9 of Cfg_T01_Videos_.
  for (int i = 1; i <= 3; ++i) r.slot[i] = {static_cast<int8_t>(i), word(Cfg_T01_Videos_, 6 + i)};
  return r;
}

// Callers value-initialise the tm first and ignore the bool this returns.
bool local_now(struct tm* out) { return clk::local(clk::now(), out); }

}  // namespace

int Init_Value_PageID_000__Start(_PageInfo_d1* pg) { return common_clear(PID_Start, pg); }
int Init_Value_PageID_010__Common(_PageInfo_d1* pg) { return common_clear(PID_Common, pg); }
// ForcedFormat, HomeMenu and Manual, like the OBD pages and Popup below, only stamp their index.
int Init_Value_PageID_020__ForcedFormat(_PageInfo_d1* pg) { return index_only(PID_ForcedFormat, pg); }
int Init_Value_PageID_030__HomeMenu(_PageInfo_d1* pg) { return index_only(PID_HomeMenu, pg); }
int Init_Value_PageID_040__Manual(_PageInfo_d1* pg) { return index_only(PID_Manual, pg); }

// Slots 1..3 carry items 1..3 with value 0; slot 4's value is word 0 of Cfg_T11_HmMenu_.
int Init_Value_PageID_050__MenuFormat(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 4;
  r.slot[1] = {1, 0};
  r.slot[2] = {2, 0};
  r.slot[3] = {3, 0};
  r.slot[4] = {4, word(Cfg_T11_HmMenu_, 0)};
  return write_row(PID_MenuFormat, pg, r);
}

int Init_Value_PageID_051__MenuFormat_SD(_PageInfo_d1* pg) {
  return write_row(PID_MenuFormat_SD, pg, card_share_row());
}

int Init_Value_PageID_060__OBD(_PageInfo_d1* pg) { return index_only(PID_OBD, pg); }
int Init_Value_PageID_061__OBD_RPM(_PageInfo_d1* pg) { return index_only(PID_OBD_RPM, pg); }
int Init_Value_PageID_062__OBD_SPD(_PageInfo_d1* pg) { return index_only(PID_OBD_SPD, pg); }

int Init_Value_PageID_070__PlayList(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 3;
  return write_row(PID_PlayList, pg, r);
}

// Slot 5 gets item 0 and value -1; slots 1..4 stay zero.
int Init_Value_PageID_080__Player(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 3;
  r.slot[5] = {0, -1};
  return write_row(PID_Player, pg, r);
}

int Init_Value_PageID_090__Popup(_PageInfo_d1* pg) { return index_only(PID_Popup, pg); }

// Slot 0 keeps the language as its value but takes its item byte from word 9 of Cfg_T03_TuLcds_,
// cut to int8_t; has_slot0 keeps write_row from resetting it.
int Init_Value_PageID_100__Preview(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 5;
  r.has_slot0 = true;
  r.slot[0] = {static_cast<int8_t>(reboot_test_flag()), language()};
  r.slot[1] = {1, word(Cfg_T02_Audios_, 1)};
  r.slot[2] = {2, word(Cfg_T04_DefFun_, 12)};
  r.slot[3] = {3, word(Cfg_T06_AdasDr_, 6)};
  // The speed-camera icon only exists for language 0; other languages show 3.
  r.slot[4] = {4, language() == 0 ? ongps_flag() : 3};
  r.slot[5] = {5, word(Cfg_T03_TuLcds_, 5)};
  r.slot[6] = {0, rear_camera_flag()};
  // Slot 9 pairs word 2 of Cfg_T06_AdasDr_, cut to int8_t, as its item with word 4 as its value;
  // slots 7 and 8 stay zero.
  r.slot[9] = {static_cast<int8_t>(word(Cfg_T06_AdasDr_, 2)), word(Cfg_T06_AdasDr_, 4)};
  return write_row(PID_Preview, pg, r);
}

// Slots 1..5 carry items 1..5, each with value 0.
int Init_Value_PageID_101__Preview_EventLog(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 5;
  for (int i = 1; i <= 5; ++i) r.slot[i] = {static_cast<int8_t>(i), 0};
  return write_row(PID_Preview_EventLog, pg, r);
}

// As on Preview, slot 0's item is word 9 of Cfg_T03_TuLcds_; slot 3 has item 0 with word 1 of
// Cfg_T02_Audios_, and byte 11 is 2.
int Init_Value_PageID_110__Screensaver(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 2;
  r.has_slot0 = true;
  r.slot[0] = {static_cast<int8_t>(reboot_test_flag()), language()};
  r.slot[1] = {1, word(Cfg_T03_TuLcds_, 4)};
  r.slot[2] = {2, word(Cfg_T03_TuLcds_, 1)};
  r.slot[3] = {0, word(Cfg_T02_Audios_, 1)};
  return write_row(PID_Screensaver, pg, r);
}

int Init_Value_PageID_120__SetupAdd(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 5;
  r.slot[1] = {1, word(Cfg_T05_AddFun_, 1)};
  r.slot[2] = {2, word(Cfg_T05_AddFun_, 6)};
  r.slot[3] = {3, word(Cfg_T05_AddFun_, 7)};
  r.slot[4] = {4, word(Cfg_T05_AddFun_, 8)};
  r.slot[5] = {5, word(Cfg_T05_AddFun_, 9)};
  // Slots 6..9 carry item 0; slot 6 holds the ongps word and slots 7..9 fixed numbers.
  r.slot[6] = {0, ongps_flag()};
  r.slot[7] = {0, 2018};
  r.slot[8] = {0, 4};
  r.slot[9] = {0, 2};
  return write_row(PID_SetupAdd, pg, r);
}

int Init_Value_PageID_121__SetupAddVoltage(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 4;
  r.slot[1] = {1, word(Cfg_T05_AddFun_, 1)};
  r.slot[2] = {2, word(Cfg_T05_AddFun_, 2)};
  r.slot[3] = {3, word(Cfg_T05_AddFun_, 4)};
  r.slot[4] = {4, word(Cfg_T05_AddFun_, 5)};
  return write_row(PID_SetupAddVoltage, pg, r);
}

// Slot 4 repeats the language, so on this page it appears in both slot 0 and slot 4.
int Init_Value_PageID_130__SetupAudio(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 4;
  r.slot[1] = {1, word(Cfg_T02_Audios_, 1)};
  r.slot[2] = {2, word(Cfg_T02_Audios_, 0)};
  r.slot[3] = {3, word(Cfg_T02_Audios_, 2)};
  r.slot[4] = {4, language()};
  return write_row(PID_SetupAudio, pg, r);
}

// Slot 6 carries word 17 of Cfg_V01_Videos_ with item 0, as on SetupFunc_Motion and Preview.
int Init_Value_PageID_140__SetupFunc(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 5;
  r.slot[1] = {1, word(Cfg_T04_DefFun_, 0)};
  r.slot[2] = {2, word(Cfg_T04_DefFun_, 3)};
  r.slot[3] = {3, word(Cfg_T04_DefFun_, 4)};
  r.slot[4] = {4, word(Cfg_T04_DefFun_, 6)};
  r.slot[5] = {5, word(Cfg_T04_DefFun_, 11)};
  r.slot[6] = {0, rear_camera_flag()};
  return write_row(PID_SetupFunc, pg, r);
}

int Init_Value_PageID_141__SetupFunc_Gsens(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 3;
  // Slot i reads word i-1: slot 1 takes word 0 and slot 3 takes word 2 of Cfg_T04_DefFun_.
  for (int i = 1; i <= 3; ++i) r.slot[i] = {static_cast<int8_t>(i), word(Cfg_T04_DefFun_, i - 1)};
  return write_row(PID_SetupFunc_Gsens, pg, r);
}

int Init_Value_PageID_142__SetupFunc_SD(_PageInfo_d1* pg) {
  // Same row as MenuFormat_SD.
  return write_row(PID_SetupFunc_SD, pg, card_share_row());
}

int Init_Value_PageID_143__SetupFunc_Motion(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 3;
  r.slot[1] = {1, word(Cfg_T04_DefFun_, 6)};
  r.slot[2] = {2, word(Cfg_T04_DefFun_, 7)};
  r.slot[3] = {3, word(Cfg_T04_DefFun_, 8)};
  // Slot 4 takes word 5 after slots 1..3 took words 6..8; slot 5 stays zero.
  r.slot[4] = {4, word(Cfg_T04_DefFun_, 5)};
  r.slot[6] = {0, rear_camera_flag()};
  return write_row(PID_SetupFunc_Motion, pg, r);
}

int Init_Value_PageID_150__SetupLCD(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 4;
  // Slot i reads word i-1 of Cfg_T03_TuLcds_, so slot 5 reads word 4.
  for (int i = 1; i <= 5; ++i) r.slot[i] = {static_cast<int8_t>(i), word(Cfg_T03_TuLcds_, i - 1)};
  return write_row(PID_SetupLCD, pg, r);
}

int Init_Value_PageID_151__SetupLCD_Cal(_PageInfo_d1* pg) { return common_clear(PID_SetupLCD_Cal, pg); }
int Init_Value_PageID_160__SetupMain(_PageInfo_d1* pg) { return common_clear(PID_SetupMain, pg); }
int Init_Value_PageID_170__SetupOBD(_PageInfo_d1* pg) { return common_clear(PID_SetupOBD, pg); }

int Init_Value_PageID_180__SetupVideo(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 5;
  // Slots 1 and 2 are fixed at 0; slot 6 carries word 17 of Cfg_V01_Videos_ with item 6, whereas
  // SetupFunc uses item 0.
  r.slot[1] = {1, 0};
  r.slot[2] = {2, 0};
  r.slot[3] = {3, word(Cfg_T01_Videos_, 2)};
  r.slot[4] = {4, word(Cfg_T01_Videos_, 3)};
  r.slot[5] = {5, word(Cfg_T01_Videos_, 5)};
  r.slot[6] = {6, rear_camera_flag()};
  r.slot[7] = {0, word(Cfg_T01_Videos_, 6)};
  return write_row(PID_SetupVideo, pg, r);
}

int Init_Value_PageID_190__Test(_PageInfo_d1* pg) { return common_clear(PID_Test, pg); }

int Init_Value_PageID_200__TimeSetting(_PageInfo_d1* pg) {
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets below; byte 11 stays 0.
  struct tm t{};
  local_now(&t);
  Row r;
  r.slot[1] = {0, t.tm_year + 1900};
  r.slot[2] = {0, t.tm_mon + 1};
  r.slot[3] = {0, t.tm_mday};
  return write_row(PID_TimeSetting, pg, r);
}

int Init_Value_PageID_201__TimeSetting_T(_PageInfo_d1* pg) {
  struct tm t{};
  local_now(&t);
  // 12-hour split: hour 15 gives slots 1 and 2 the values 1 and 3, hour 12 gives 1 and 0, and hour
  // 9 gives 0 and 9.
  const bool afternoon = t.tm_hour >= 12;
  Row r;
  r.slot[1] = {0, afternoon ? 1 : 0};
  r.slot[2] = {0, afternoon ? t.tm_hour - 12 : t.tm_hour};
  r.slot[3] = {0, t.tm_min};
  return write_row(PID_TimeSetting_T, pg, r);
}

int Init_Value_PageID_202__TimeSetting_G(_PageInfo_d1* pg) {
  Row r;
  // Slots 1 and 2 are words 1 and 2 of Cfg_T11_HmMenu_, both with item 0.
  r.slot[1] = {0, word(Cfg_T11_HmMenu_, 1)};
  r.slot[2] = {0, word(Cfg_T11_HmMenu_, 2)};
  return write_row(PID_TimeSetting_G, pg, r);
}

int Init_Value_PageID_210__Update(_PageInfo_d1* pg) { return common_clear(PID_Update, pg); }
int Init_Value_PageID_220__WifiSet(_PageInfo_d1* pg) { return common_clear(PID_WifiSet, pg); }

int Init_Value_PageID_230__SetupAdas(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 4;
  // Slot i takes word i of Cfg_T06_AdasDr_ with item 0, so slot 1 takes word 1 and slot 4 takes
  // word 4.
  for (int i = 1; i <= 4; ++i) r.slot[i] = {0, word(Cfg_T06_AdasDr_, i)};
  return write_row(PID_SetupAdas, pg, r);
}

int Init_Value_PageID_240__LcdOff(_PageInfo_d1* pg) { return common_clear(PID_LcdOff, pg); }

// Slot 0's item is word 9 of Cfg_T03_TuLcds_, as on Preview; slots 1..7 all carry item 0, mostly
// words 6..10 of Cfg_T10_NextSt_.
int Init_Value_PageID_990__Setup_RnD(_PageInfo_d1* pg) {
  Row r;
  r.value11 = 4;
  r.has_slot0 = true;
  r.slot[0] = {static_cast<int8_t>(reboot_test_flag()), language()};
  r.slot[1] = {0, word(Cfg_T04_DefFun_, 15)};
  r.slot[2] = {0, word(Cfg_T10_NextSt_, 7)};
  r.slot[3] = {0, word(Cfg_T10_NextSt_, 8)};
  r.slot[4] = {0, word(Cfg_T10_NextSt_, 9)};
  r.slot[5] = {0, word(Cfg_T10_NextSt_, 6)};
  r.slot[6] = {0, word(Cfg_T10_NextSt_, 10)};
  r.slot[7] = {0, ongps_flag()};
  return write_row(PID_Setup_RnD, pg, r);
}

// The test pages clear slot 0 too: their language stays 0 until published.
int Init_Value_PageID_991__TestUtil_SD(_PageInfo_d1* pg) {
  Row r;
  r.has_slot0 = true;
  return write_row(PID_TestUtil_SD, pg, r);
}

int Init_Value_PageID_992__TestUtil_Etc(_PageInfo_d1* pg) {
  Row r;
  r.has_slot0 = true;
  return write_row(PID_TestUtil_Etc, pg, r);
}

int Init_Value_PgInfo_All_struct() {
  using Init = int (*)(_PageInfo_d1*);
  // Entry i must initialise page index i. Each initialiser stamps its own PID into byte 8 and
  // publishes at that PID's offset, while the loop passes PgInfo_All[i], so an entry out of order
  // would write one page's defaults into another page's packet. Entry 0 is null and never called.
  static constexpr Init kInit[kPageCount + 1] = {
      nullptr,
      Init_Value_PageID_000__Start, Init_Value_PageID_010__Common,
      Init_Value_PageID_020__ForcedFormat, Init_Value_PageID_030__HomeMenu,
      Init_Value_PageID_040__Manual, Init_Value_PageID_050__MenuFormat,
      Init_Value_PageID_051__MenuFormat_SD, Init_Value_PageID_060__OBD,
      Init_Value_PageID_061__OBD_RPM, Init_Value_PageID_062__OBD_SPD,
      Init_Value_PageID_070__PlayList, Init_Value_PageID_080__Player,
      Init_Value_PageID_090__Popup, Init_Value_PageID_100__Preview,
      Init_Value_PageID_101__Preview_EventLog, Init_Value_PageID_110__Screensaver,
      Init_Value_PageID_120__SetupAdd, Init_Value_PageID_121__SetupAddVoltage,
      Init_Value_PageID_130__SetupAudio, Init_Value_PageID_140__SetupFunc,
      Init_Value_PageID_141__SetupFunc_Gsens, Init_Value_PageID_142__SetupFunc_SD,
      Init_Value_PageID_143__SetupFunc_Motion, Init_Value_PageID_150__SetupLCD,
      Init_Value_PageID_151__SetupLCD_Cal, Init_Value_PageID_160__SetupMain,
      Init_Value_PageID_170__SetupOBD, Init_Value_PageID_180__SetupVideo,
      Init_Value_PageID_190__Test, Init_Value_PageID_200__TimeSetting,
      Init_Value_PageID_201__TimeSetting_T, Init_Value_PageID_202__TimeSetting_G,
      Init_Value_PageID_210__Update, Init_Value_PageID_220__WifiSet,
      Init_Value_PageID_230__SetupAdas, Init_Value_PageID_240__LcdOff,
      Init_Value_PageID_990__Setup_RnD, Init_Value_PageID_991__TestUtil_SD,
      Init_Value_PageID_992__TestUtil_Etc,
  };
  // Bytes 0..7, including next_page at byte 4, are cleared in all 40 packets, packet 0 too, before
  // any initialiser publishes, so every published packet carries zeros there.
  for (auto& pg : PgInfo_All) memset(&pg, 0, 8);
  int result = 0;
  // The last call, TestUtil_Etc, writes byte 11 as 0, so the rebuild returns 0.
  for (int i = 1; i <= kPageCount; ++i) result = kInit[i](&PgInfo_All[i]);
  return result;
}

int Init_Value_PageID_All() {
  // No initialiser touches PgInfo_Start, so after this call it stays zero.
  memset(&VOD_Info, 0, sizeof VOD_Info);
  memset(&PgInfo_Start, 0, sizeof PgInfo_Start);
  return Init_Value_PgInfo_All_struct();
}

void Init_Value_gui_page_init() {}
void Printf_Value_PageID_All() {}
