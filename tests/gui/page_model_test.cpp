// Page packets: the default packet of every page, the rebuild rules and the
// copy in pkt_gui; the folder lookup and the GPIO reader.
#include <cstring>
#include <map>

#include "clock.h"
#include "gui_fixture.h"
#include "page_init.h"
#include "page_packet.h"
#include "vod_info.h"

namespace {

// Filling packets with this byte before a rebuild makes any byte the rebuild keeps stand out from
// the bytes it clears or sets.
constexpr unsigned char kOldByte = 0x5a;   // what packets held before a rebuild
constexpr unsigned char kAreaByte = 0xee;  // what pkt_gui held before

// Word i of run table k (T01..T11) gets 100 k + i, so every default shows
// which word it came from.
int32_t T(int k, int i) { return 100 * k + i; }

// Writes T(k, i) into each 4-byte word of the table in host byte order, so word 3 of table 5 holds
// 503. If the table's size is not a multiple of 4, its last bytes keep their old content.
template <class Table>
void fill_distinct(Table* t, int k) {
  auto* w = reinterpret_cast<unsigned char*>(t);
  for (size_t i = 0; i < sizeof(Table) / 4; ++i) {
    int32_t v = T(k, static_cast<int>(i));
    memcpy(w + 4 * i, &v, 4);
  }
}

// Common rows use the row defaults with nothing listed: value byte 0 and slot 0 holding the
// language. IndexOnly pages get only their header cleared and their page index set, so every later
// byte keeps its old content.
enum class Kind { Common, Row, IndexOnly };

// Item is stored into an int8_t and value into a 32-bit slot value, so items must stay within
// -128..127.
struct Slot {
  int item;
  int32_t value;
};

// Expected default row of one page; slots not listed are 0/0, slot 0's
// value is the language unless listed.
struct Expected {
  int page;
  Kind kind;
  // Copied into the packet's value byte as int8_t.
  int value11;
  // Keyed by slot index; an entry replaces that slot's default, including slot 0's language.
  std::map<int, Slot> slots;
};

class PageModel : public GuiTest {
 protected:
  // The fill gives every run-table word a distinct value. The writes that follow set single fields
  // afterwards, so those fields read as small numbers: page 35 expects slot 2 to read 6 from
  // ldws_speed_idx.
  void SetUp() override {
    GuiTest::SetUp();
    fill_distinct(&Cfg_T01_Videos_, 1);
    fill_distinct(&Cfg_T02_Audios_, 2);
    fill_distinct(&Cfg_T03_TuLcds_, 3);
    fill_distinct(&Cfg_T04_DefFun_, 4);
    fill_distinct(&Cfg_T05_AddFun_, 5);
    fill_distinct(&Cfg_T06_AdasDr_, 6);
    fill_distinct(&Cfg_T09_On_Gps_, 9);
    fill_distinct(&Cfg_T10_NextSt_, 10);
    fill_distinct(&Cfg_T11_HmMenu_, 11);
    Cfg_T03_TuLcds_.gui_lcd_value = 1;  // reboot-test flag (an item byte)
    Cfg_T06_AdasDr_.ldws_speed_idx = 6;  // lane-departure speed level (an item byte)
    // A marker value that shows up in the rows of pages 14, 20, 23 and 28.
    Cfg_V01_Videos_.lcd_rearcam_check = 1717;
  }

  // Expected packet: the old bytes with bytes 0..7 cleared, then the row.
  static _PageInfo_d1 expected_packet(const Expected& e, int language) {
    // Starts from the same old-byte fill the test writes into PgInfo_All, then clears bytes 0..7
    // as the rebuild does.
    _PageInfo_d1 p;
    memset(&p, kOldByte, sizeof p);
    memset(&p, 0, 8);
    p.page = static_cast<uint8_t>(e.page);
    if (e.kind == Kind::IndexOnly) return p;
    // Only row pages get these header fields zeroed; index-only pages returned above with them
    // still holding old bytes.
    p.step = p.item = p.popup_bg = p.popup_no = 0;
    p.value = static_cast<int8_t>(e.value11);
    for (int i = 0; i < kPacketSlots; ++i) {
      // For example, page 12 lists only slot 5 as {0, -1}, so its slot 0 still holds the language
      // and every other slot holds 0/0.
      Slot s = i == 0 ? Slot{0, language} : Slot{0, 0};
      if (auto it = e.slots.find(i); it != e.slots.end()) s = it->second;
      p.slot[i].item = static_cast<int8_t>(s.item);
      p.slot[i].value = s.value;
    }
    return p;
  }
};

// Lists pages 1 through 39 in order. Only slot 0 of each row and page 14's slot 4 depend on the
// language.
std::vector<Expected> expected_rows(int language) {
  using K = Kind;
  // With language 0, page 14's slot 4 comes from table 9 word 1 (901); with any other language it
  // is fixed at 3.
  const int32_t gps_or_3 = language == 0 ? T(9, 1) : 3;
  return {
      {1, K::Common, 0, {}},
      {2, K::Common, 0, {}},
      {3, K::IndexOnly, 0, {}},
      {4, K::IndexOnly, 0, {}},
      {5, K::IndexOnly, 0, {}},
      {6, K::Row, 4, {{1, {1, 0}}, {2, {2, 0}}, {3, {3, 0}}, {4, {4, T(11, 0)}}}},
      {7, K::Row, 3, {{1, {1, T(1, 7)}}, {2, {2, T(1, 8)}}, {3, {3, T(1, 9)}}}},
      {8, K::IndexOnly, 0, {}},
      {9, K::IndexOnly, 0, {}},
      {10, K::IndexOnly, 0, {}},
      {11, K::Row, 3, {}},
      {12, K::Row, 3, {{5, {0, -1}}}},
      {13, K::IndexOnly, 0, {}},
      {14, K::Row, 5,
       {{0, {1, language}}, {1, {1, T(2, 1)}}, {2, {2, T(4, 12)}}, {3, {3, T(6, 6)}}, {4, {4, gps_or_3}},
        {5, {5, T(3, 5)}}, {6, {0, 1717}}, {9, {6, T(6, 4)}}}},
      {15, K::Row, 5, {{1, {1, 0}}, {2, {2, 0}}, {3, {3, 0}}, {4, {4, 0}}, {5, {5, 0}}}},
      {16, K::Row, 2, {{0, {1, language}}, {1, {1, T(3, 4)}}, {2, {2, T(3, 1)}}, {3, {0, T(2, 1)}}}},
      {17, K::Row, 5,
       {{1, {1, T(5, 1)}}, {2, {2, T(5, 6)}}, {3, {3, T(5, 7)}}, {4, {4, T(5, 8)}}, {5, {5, T(5, 9)}},
        {6, {0, T(9, 1)}}, {7, {0, 2018}}, {8, {0, 4}}, {9, {0, 2}}}},
      {18, K::Row, 4, {{1, {1, T(5, 1)}}, {2, {2, T(5, 2)}}, {3, {3, T(5, 4)}}, {4, {4, T(5, 5)}}}},
      {19, K::Row, 4, {{1, {1, T(2, 1)}}, {2, {2, T(2, 0)}}, {3, {3, T(2, 2)}}, {4, {4, language}}}},
      {20, K::Row, 5,
       {{1, {1, T(4, 0)}}, {2, {2, T(4, 3)}}, {3, {3, T(4, 4)}}, {4, {4, T(4, 6)}}, {5, {5, T(4, 11)}},
        {6, {0, 1717}}}},
      {21, K::Row, 3, {{1, {1, T(4, 0)}}, {2, {2, T(4, 1)}}, {3, {3, T(4, 2)}}}},
      {22, K::Row, 3, {{1, {1, T(1, 7)}}, {2, {2, T(1, 8)}}, {3, {3, T(1, 9)}}}},
      {23, K::Row, 3,
       {{1, {1, T(4, 6)}}, {2, {2, T(4, 7)}}, {3, {3, T(4, 8)}}, {4, {4, T(4, 5)}}, {6, {0, 1717}}}},
      {24, K::Row, 4,
       {{1, {1, T(3, 0)}}, {2, {2, T(3, 1)}}, {3, {3, T(3, 2)}}, {4, {4, T(3, 3)}}, {5, {5, T(3, 4)}}}},
      {25, K::Common, 0, {}},
      {26, K::Common, 0, {}},
      {27, K::Common, 0, {}},
      {28, K::Row, 5,
       {{1, {1, 0}}, {2, {2, 0}}, {3, {3, T(1, 2)}}, {4, {4, T(1, 3)}}, {5, {5, T(1, 5)}}, {6, {6, 1717}},
        {7, {0, T(1, 6)}}}},
      {29, K::Common, 0, {}},
      // Fake clock: 2024-03-07 08:05.
      {30, K::Row, 0, {{1, {0, 2024}}, {2, {0, 3}}, {3, {0, 7}}}},
      {31, K::Row, 0, {{1, {0, 0}}, {2, {0, 8}}, {3, {0, 5}}}},
      {32, K::Row, 0, {{1, {0, T(11, 1)}}, {2, {0, T(11, 2)}}}},
      {33, K::Common, 0, {}},
      {34, K::Common, 0, {}},
      {35, K::Row, 4, {{1, {0, T(6, 1)}}, {2, {0, 6}}, {3, {0, T(6, 3)}}, {4, {0, T(6, 4)}}}},
      {36, K::Common, 0, {}},
      {37, K::Row, 4,
       {{0, {1, language}}, {1, {0, T(4, 15)}}, {2, {0, T(10, 7)}}, {3, {0, T(10, 8)}}, {4, {0, T(10, 9)}},
        {5, {0, T(10, 6)}}, {6, {0, T(10, 10)}}, {7, {0, T(9, 1)}}}},
      {38, K::Row, 0, {{0, {0, 0}}}},
      {39, K::Row, 0, {{0, {0, 0}}}},
  };
}

// Lists each differing byte as its offset with both values in decimal; the result is empty when
// the ranges match.
std::string hex_diff(const void* want, const void* got, int len) {
  std::string out;
  auto* a = static_cast<const unsigned char*>(want);
  auto* b = static_cast<const unsigned char*>(got);
  for (int i = 0; i < len; ++i)
    if (a[i] != b[i]) out += " byte " + std::to_string(i) + ": want " + std::to_string(a[i]) + " got " + std::to_string(b[i]);
  return out;
}

TEST_F(PageModel, EveryPageGetsItsDefaultPacketAndItsCopyInPktGui) {
  // Both passes refill the packets and pkt_gui first, so the second pass cannot pass on bytes left
  // over from the first.
  for (int language : {0, 2}) {
    SCOPED_TRACE("Language " + std::to_string(language));
    Cfg_T02_Audios_.Language = language;
    memset(PgInfo_All, kOldByte, sizeof PgInfo_All);
    memset(Shm_addr_pkt_gui, kAreaByte, kShmPktGuiSize);
    EXPECT_EQ(Init_Value_PageID_All(), 0);
    for (const Expected& e : expected_rows(language)) {
      SCOPED_TRACE("page " + std::to_string(e.page));
      const _PageInfo_d1 want = expected_packet(e, language);
      // The diff text is printed only on failure, naming each byte that differs.
      EXPECT_EQ(memcmp(&want, &PgInfo_All[e.page], kPacketSize), 0) << hex_diff(&want, &PgInfo_All[e.page], kPacketSize);
      // Page n's copy sits n packets into pkt_gui.
      EXPECT_EQ(memcmp(Shm_addr_pkt_gui + e.page * kPacketSize, &PgInfo_All[e.page], kPacketSize), 0);
    }
    // The first packet-sized block, page 0's place, is never written.
    for (int i = 0; i < kPacketSize; ++i) ASSERT_EQ(Shm_addr_pkt_gui[i], kAreaByte) << i;
    // Nothing from offset 4000 onward is written by the rebuild.
    for (int i = 4000; i < kShmPktGuiSize; ++i) ASSERT_EQ(Shm_addr_pkt_gui[i], kAreaByte) << i;
    EXPECT_EQ(memcmp(Shm_addr_pkt_gui + 1400, &PgInfo_All[PID_Preview], kPacketSize), 0);
    const unsigned char ff[4] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(memcmp(Shm_addr_pkt_gui + 1260, ff, 4), 0);  // Player slot 5 value -1
  }
}

// Pages 4 (index-only) and 14 (row) are edited after a first build. The rebuild must clear
// next_page on both, keep the from-fields and reserved bytes on both, and reset step and slot 0
// only on the row page.
TEST_F(PageModel, RebuildClearsNextPageButKeepsFromPageAndIndexOnlyBytes) {
  Cfg_T02_Audios_.Language = 2;
  Init_Value_PageID_All();
  for (int page : {4, 14}) {
    PgInfo_All[page].next_page = 7;
    PgInfo_All[page].from_page = 9;
    PgInfo_All[page].from_step = 3;
    PgInfo_All[page].step = 4;
    PgInfo_All[page].reserved96[0] = 0x77;
    PgInfo_All[page].slot[0].value = 5;
  }
  Init_Value_PgInfo_All_struct();
  EXPECT_EQ(PgInfo_All[4].next_page, 0);
  EXPECT_EQ(PgInfo_All[4].step, 4);  // index-only page: bytes 9..99 survive
  EXPECT_EQ(PgInfo_All[4].slot[0].value, 5);  // its old value, not the language
  EXPECT_EQ(PgInfo_All[14].next_page, 0);
  EXPECT_EQ(PgInfo_All[14].step, 0);
  EXPECT_EQ(PgInfo_All[14].slot[0].value, 2);
  for (int page : {4, 14}) {
    EXPECT_EQ(PgInfo_All[page].from_page, 9);
    EXPECT_EQ(PgInfo_All[page].from_step, 3);
    EXPECT_EQ(PgInfo_All[page].reserved96[0], 0x77);
  }
}

// The returned values match the value bytes of pages 14, 17 and 16 in the expected rows.
TEST_F(PageModel, InitialiserReturnsItsValueByteAndAllClearsClipListAndPageOnScreen) {
  EXPECT_EQ(Init_Value_PageID_100__Preview(&PgInfo_All[14]), 5);
  EXPECT_EQ(Init_Value_PageID_120__SetupAdd(&PgInfo_All[17]), 5);
  EXPECT_EQ(Init_Value_PageID_110__Screensaver(&PgInfo_All[16]), 2);
  // Filling with 0x33 means a zero byte afterwards can only come from Init_Value_PageID_All
  // clearing it.
  memset(&VOD_Info, 0x33, sizeof VOD_Info);
  memset(&PgInfo_Start, 0x33, sizeof PgInfo_Start);
  Init_Value_PageID_All();
  const auto* v = reinterpret_cast<const unsigned char*>(&VOD_Info);
  for (size_t i = 0; i < sizeof VOD_Info; ++i) ASSERT_EQ(v[i], 0) << i;
  const auto* s = reinterpret_cast<const unsigned char*>(&PgInfo_Start);
  for (size_t i = 0; i < sizeof PgInfo_Start; ++i) ASSERT_EQ(s[i], 0) << i;
}

// With ongps_flag set to 1, the flag reaches slot 4 only when the language is 0. Languages 1 and 3
// get the fixed 3.
TEST_F(PageModel, PreviewShowsTheSpeedCameraFlagOnlyForLanguageZero) {
  Cfg_T09_On_Gps_.ongps_flag = 1;
  for (auto [language, slot4] : {std::pair{0, 1}, {1, 3}, {3, 3}}) {
    Cfg_T02_Audios_.Language = language;
    Init_Value_PageID_100__Preview(&PgInfo_All[14]);
    EXPECT_EQ(PgInfo_All[14].slot[4].value, slot4) << language;
  }
}

// Hour 15 gives afternoon 1 and hour 3; hour 0 gives 0 and 0; hour 12 gives 1 and 0. The
// twelve-hour value runs 0..11, never 12.
TEST_F(PageModel, TimeSettingTakesTheLocalTimeInTwelveHourForm) {
  struct Case {
    int hour, minute;
    int afternoon, hour12;
  };
  for (Case c : {Case{15, 7, 1, 3}, Case{0, 30, 0, 0}, Case{12, 0, 1, 0}, Case{11, 59, 0, 11}}) {
    // mktime reads these fields as local time, and tm_isdst -1 lets it decide daylight saving. The
    // page therefore gets back the same wall-clock hour from the fake clock.
    struct tm t{};
    t.tm_year = 124;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_isdst = -1;
    clk::fake_set(CLOCK_REALTIME, {mktime(&t), 0});
    Init_Value_PageID_201__TimeSetting_T(&PgInfo_All[31]);
    EXPECT_EQ(PgInfo_All[31].slot[1].value, c.afternoon) << c.hour;
    EXPECT_EQ(PgInfo_All[31].slot[2].value, c.hour12) << c.hour;
    EXPECT_EQ(PgInfo_All[31].slot[3].value, c.minute) << c.hour;
    Init_Value_PageID_200__TimeSetting(&PgInfo_All[30]);
    EXPECT_EQ(PgInfo_All[30].slot[1].value, 2024);
    // tm_mon counts from 0, so month 11 shows as 12 on the page.
    EXPECT_EQ(PgInfo_All[30].slot[2].value, 12);
    EXPECT_EQ(PgInfo_All[30].slot[3].value, 31);
  }
}

// Indices without a folder give an empty string, and so do those outside the table: 0, 40 and -1.
TEST(PageFolder, LookupByPageIndex) {
  const std::pair<int, const char*> cases[] = {
      {9, "OBD/RPM"}, {10, "OBD/SPD"}, {15, "Preview"}, {37, "SetupRnD"}, {7, "MenuFormat"},
      {36, ""}, {38, ""}, {39, ""}, {0, ""}, {40, ""}, {-1, ""},
  };
  for (auto [index, folder] : cases) {
    // Zeroed first, so an index for which nothing is written also reads as empty.
    char buf[32] = {};
    Get_Png_Dir_form_PID(index, buf);
    EXPECT_STREQ(buf, folder) << index;
  }
}

class GpioValue : public testsupport::DeviceTreeTest {};

// Only content starting with 1 reads as one; "0", an empty file and a missing file all read 0.
TEST_F(GpioValue, OnlyAOneReadsAsOne) {
  tree()->write("/sys/class/gpio/gpio7/value", "1\n");
  tree()->write("/sys/class/gpio/gpio8/value", "0\n");
  tree()->write("/sys/class/gpio/gpio9/value", "");
  EXPECT_EQ(Get_gpio_value_1(7), 1);
  EXPECT_EQ(Get_gpio_value_1(8), 0);
  EXPECT_EQ(Get_gpio_value_1(9), 0);
  EXPECT_EQ(Get_gpio_value_1(10), 0);  // missing file
}

}  // namespace
