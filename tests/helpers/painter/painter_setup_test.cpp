// The settings, card-format, clock and service pages by their draw log.
#include <cstdint>
#include <cstring>

#include "draw.h"
#include "pages.h"
#include "painter_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// An image drawn at (x, y), any record, any folder.
std::string at(const std::string& name, int x, int y) {
  // Builds the middle of a log line, "/name.png rect=x,y,", leaving width and height open, so
  // count() matches it by substring under any folder.
  return "/" + name + ".png rect=" + std::to_string(x) + "," + std::to_string(y) + ",";
}
// Builds a whole text line in the S_titled4 font. The string is quoted, so an empty s still
// matches only a line that draws empty text.
std::string txt(int size, int r, int g, int b, int x, int y, const std::string& s) {
  return "text font=S_titled4 size=" + std::to_string(size) + " rgb=" + std::to_string(r) + "," + std::to_string(g) +
         "," + std::to_string(b) + " at=" + std::to_string(x) + "," + std::to_string(y) + " \"" + s + "\"";
}
// Counts log lines that contain part anywhere, not lines equal to it.
int count(const Lines& l, const std::string& part) {
  int n = 0;
  for (const std::string& s : l) n += s.find(part) != std::string::npos;
  return n;
}

class SetupPainters : public PainterTest {
 protected:
  void SetUp() override {
    PainterTest::SetUp();
    ASSERT_EQ(Init_sdl2_main(), 1);
  }
  void TearDown() override {
    Destroy_Quit_sdl2_main();
    PainterTest::TearDown();
  }
  // Starts from a copy of PgInfo_All[page], so the table itself is not changed. Slot 0's value is
  // zeroed and its item set, and only the listed slots are overridden. The leading draw_log() call
  // drains earlier lines, so the returned log holds this page's draw alone.
  Lines paint(int page, int step, std::initializer_list<std::pair<int, int32_t>> slots, int8_t item0 = 0) {
    _PageInfo_d1 pg = PgInfo_All[page];
    pg.step = static_cast<int8_t>(step);
    pg.slot[0].value = 0;
    pg.slot[0].item = item0;
    for (const auto& s : slots) pg.slot[s.first].value = s.second;
    draw_log();
    EXPECT_EQ(Make_Page_Dispatch(&pg), -1);
    return draw_log();
  }
};

TEST_F(SetupPainters, CardSharesAsTextsAndBar) {
  // With zero levels on page 22 the shares read 70, 20 and 10 percent at x 125, 225 and 325, and
  // the bar count follows them: 7 green, 2 yellow and 1 red make ten bars.
  const Lines sd = paint(22, 0, {{1, 0}, {2, 0}, {3, 0}});
  EXPECT_EQ(count(sd, txt(18, 245, 245, 245, 125, 110, "70%")), 1);
  EXPECT_EQ(count(sd, txt(18, 245, 245, 245, 225, 110, "20%")), 1);
  EXPECT_EQ(count(sd, txt(18, 245, 245, 245, 325, 110, "10%")), 1);
  EXPECT_EQ(count(sd, "/SD_Bar_green.png rect="), 7);
  EXPECT_EQ(count(sd, "/SD_Bar_yellow.png rect="), 2);
  EXPECT_EQ(count(sd, "/SD_Bar_red.png rect="), 1);
  EXPECT_EQ(count(sd, at("SD_Bar_red", 384, 232)), 1);
  EXPECT_EQ(count(sd, at("SD_Down_green", 298, 211)), 1);
  EXPECT_EQ(count(sd, at("SD_Up_red", 370, 247)), 1);
  EXPECT_EQ(count(sd, at("SD_Menu_Bar1", 47, 214)), 1);

  // On page 7, slot 1 at 9 gives nine green bars, the first at (60, 242), and an empty text at
  // (85, 140).
  const Lines mf = paint(7, 0, {{1, 9}, {2, 0}, {3, 0}});
  EXPECT_EQ(count(mf, txt(18, 245, 245, 245, 85, 140, "")), 1);
  EXPECT_EQ(count(mf, "/SD_Bar_green.png rect="), 9);
  EXPECT_EQ(count(mf, at("SD_Bar_green", 60, 242)), 1);
  EXPECT_EQ(count(mf, at("SD_Menu_Bar1", 47, 224)), 1);
  EXPECT_EQ(count(mf, "/SD_Up_green.png"), 1);
}

// Shares come with the packet: a level far out of range moves the markers
// off the screen, never past the int range.
TEST_F(SetupPainters, CardShareMarkersOfLevelsFarOutOfRangeStayOffScreen) {
  // INT32_MAX fills all ten bars green and puts both markers at x 960. INT32_MIN on page 7 puts
  // the down marker at 69 and the up marker at -480.
  const Lines high = paint(22, 0, {{1, INT32_MAX}, {2, 0}, {3, 0}});
  EXPECT_EQ(count(high, "/SD_Bar_green.png rect="), 10);
  EXPECT_EQ(count(high, at("SD_Down_green", 960, 211)), 1);
  EXPECT_EQ(count(high, at("SD_Up_red", 960, 247)), 1);
  const Lines low = paint(7, 0, {{1, INT32_MIN}, {2, INT32_MIN}, {3, 0}});
  EXPECT_EQ(count(low, at("SD_Down_green", 69, 221)), 1);
  EXPECT_EQ(count(low, at("SD_Up_red", -480, 257)), 1);
}

TEST_F(SetupPainters, ParkingCutOffPage) {
  // Slot 3 at 1 selects the images ending in _s and the green "[0.4V]" text, with slot 4 at 5.
  // Slot 1 at 8 shows the 12.0 V image and slot 2 at 0 the TimeNoused image.
  const Lines ext = paint(18, 0, {{1, 8}, {2, 0}, {3, 1}, {4, 5}});
  EXPECT_EQ(count(ext, at("Cutoff_VoltMenu_s", 67, 82)), 1);
  EXPECT_EQ(count(ext, at("Cutoff_12.0v_s", 61, 226)), 1);
  EXPECT_EQ(count(ext, at("Cutoff_TimeNoused_s", 200, 226)), 1);
  EXPECT_EQ(count(ext, txt(14, 149, 255, 114, 331, 223, "[0.4V]")), 1);
  const Lines plain = paint(18, 0, {{1, 3}, {2, 7}, {3, 0}, {4, -1}});
  EXPECT_EQ(count(plain, at("Cutoff_VoltMenu", 67, 82)), 1);
  EXPECT_EQ(count(plain, at("Cutoff_11.5v", 61, 226)), 1);
  EXPECT_EQ(count(plain, at("Cutoff_48h", 200, 226)), 1);
  EXPECT_EQ(count(plain, "Cutoff_Cable_Off"), 0);  // compared unsigned: no row
  EXPECT_EQ(count(plain, "[0."), 0);
}

TEST_F(SetupPainters, GSensorLevels) {
  // With slot 1 at 0, page 21 draws two Com_None images, three blocks at x 80, 105 and 130, and
  // both threshold texts, but no step or user-set image. With slot 1 at 1 and slot 2 at 5,
  // Com_Step5 appears at (113, 217).
  const Lines off = paint(21, 0, {{1, 0}, {2, 3}, {3, 6}});
  EXPECT_EQ(count(off, "/Com_None.png"), 2);
  for (int x : {80, 105, 130}) EXPECT_EQ(count(off, at("Com_Block", x, 259)), 1) << x;
  EXPECT_EQ(count(off, "/Com_Block.png"), 3);
  EXPECT_EQ(count(off, txt(12, 245, 245, 245, 68, 230, "X:0.50 Y:0.45 Z:0.45")), 1);
  EXPECT_EQ(count(off, txt(12, 245, 245, 245, 288, 230, "X:0.15 Y:0.15 Z:0.15")), 1);
  EXPECT_EQ(count(off, "/Com_Step"), 0);
  EXPECT_EQ(count(off, "/Com_Userset"), 0);
  const Lines on = paint(21, 0, {{1, 1}, {2, 5}, {3, 6}});
  EXPECT_EQ(count(on, at("Com_Step5", 113, 217)), 1);
  EXPECT_EQ(count(on, at("Com_Userset", 333, 217)), 1);
}

TEST_F(SetupPainters, DisplayCalibrationAndAssistancePages) {
  EXPECT_EQ(paint(24, 1, {}).size(), 3u);  // title, back, present
  const Lines lcd = paint(24, 1, {});
  EXPECT_EQ(count(lcd, "/LcdMain_Title.png"), 1);
  EXPECT_EQ(count(lcd, "/Zv_SMain_BackHome.png"), 1);
  const Lines lcd0 = paint(24, 0, {{1, 2}, {2, 5}, {3, 1}, {4, 1}});
  EXPECT_EQ(count(lcd0, "/ScreenEn_OnUser.png"), 1);
  EXPECT_EQ(count(lcd0, "/Autooff_30.png"), 1);

  // On page 25 the pointer follows the step: step 3 puts it at (435, 275) and step 10 at (225,
  // 145), while step 0 draws Com_yes instead.
  EXPECT_EQ(count(paint(25, 3, {}), at("Tscal_Pointer", 435, 275)), 1);
  EXPECT_EQ(count(paint(25, 10, {}), at("Tscal_Pointer", 225, 145)), 1);
  EXPECT_EQ(count(paint(25, 0, {}), at("Com_yes", 94, 240)), 1);

  // Slot 2 at 12 draws no LDWS speed image, and slot 4 at 15 draws the 30 mph FCWS image. With
  // slot 2 at 0 the page shows the Off speed and the disabled sensitivity.
  const Lines adas = paint(35, 0, {{1, 1}, {2, 12}, {3, 0}, {4, 15}});
  EXPECT_EQ(count(adas, "/Zv_SAdas_LDWS_Sens2.png"), 1);
  EXPECT_EQ(count(adas, "/Zv_SAdas_LDWS_Speed_"), 0);
  EXPECT_EQ(count(adas, "/Zv_SAdas_FCWS_Speed_30mph.png"), 1);
  const Lines adas_off = paint(35, 0, {{2, 0}});
  EXPECT_EQ(count(adas_off, "/Zv_SAdas_LDWS_Speed_Off.png"), 1);
  EXPECT_EQ(count(adas_off, "/Zv_SAdas_LDWS_SensDIs.png"), 1);
}

TEST_F(SetupPainters, ClockPages) {
  // Page 31 at step 2 with slots 0, 0 and 7 shows hour "12", minute "07" and the AM_dis image.
  const Lines t = paint(31, 2, {{1, 0}, {2, 0}, {3, 7}});
  EXPECT_EQ(count(t, txt(24, 10, 10, 10, 159, 164, "12")), 1);
  EXPECT_EQ(count(t, at("Time_Box02", 141, 171)), 1);
  EXPECT_EQ(count(t, at("Time_AM_dis", 141, 113)), 1);
  EXPECT_EQ(count(t, txt(24, 10, 10, 10, 256, 164, "07")), 1);
  // Page 30 at step 1 shows the year from slot 1 at (159, 70), with the Box01 frame under it.
  const Lines d = paint(30, 1, {{1, 2024}, {2, 3}, {3, 7}});
  EXPECT_EQ(count(d, txt(24, 10, 10, 10, 159, 70, "2024")), 1);
  EXPECT_EQ(count(d, at("Time_Box01", 141, 77)), 1);
  const struct {
    int index;
    const char* label;
  } zones[] = {{28, "GMT+09:00"}, {40, "GMT+09:00"}, {8, "GMT-04:30"}, {256 + 8, "GMT-04:30"}, {0, "GMT-12:00"}};
  for (const auto& z : zones) {
    char buf[16];
    Make_GMT_display_value(buf, z.index);
    EXPECT_STREQ(buf, z.label);
    EXPECT_EQ(count(paint(32, 0, {{1, z.index}}), txt(16, 10, 10, 10, 148, 172, z.label)), 1) << z.index;
  }
}

TEST_F(SetupPainters, ServicePages) {
  // The reported 3.96 MB/s is shown as "  4.0 MB/sec" in red at step 1. Step 2 shows no speed.
  // Page 39 shows 12.5 in green, padded to five characters.
  tree()->write("/mnt/extsd/sd_test.dat", "1048576 bytes (1.0 MB, 1.0 MiB) copied, 0.26 s, 3.96 MB/s\n");
  const Lines slow = paint(38, 1, {});
  EXPECT_EQ(count(slow, txt(22, 245, 245, 245, 10, 100, "SD R/W Test New")), 1);
  EXPECT_EQ(count(slow, txt(24, 245, 5, 5, 20, 160, "  4.0 MB/sec")), 1);
  EXPECT_EQ(count(paint(38, 2, {}), "MB/sec"), 0);
  tree()->write("/mnt/extsd/sd_test.dat", "1048576 bytes (1.0 MB, 1.0 MiB) copied, 0.1 s, 12.5 MB/s\n");
  EXPECT_EQ(count(paint(39, 0, {}), txt(24, 5, 245, 5, 20, 160, " 12.5 MB/sec")), 1);

  // Item 1 in slot 0 shows "Reset Test". Slots 1 and 2 show 1 and 4, and "2021.02.10" and the
  // build line appear. With slot 7 at 0 there is no safe_db line; slots 7 to 9 at 2021, 2 and 10
  // give "safe_db: 20210210".
  const Lines rnd = paint(37, 0, {{1, 1}, {2, 4}, {7, 0}}, 1);
  EXPECT_EQ(count(rnd, txt(14, 245, 245, 245, 382, 100, "Reset Test")), 1);
  EXPECT_EQ(count(rnd, txt(24, 245, 245, 245, 412, 135, "1")), 1);
  EXPECT_EQ(count(rnd, txt(24, 245, 245, 245, 148, 135, "4")), 1);
  EXPECT_EQ(count(rnd, "2021.02.10"), 1);
  EXPECT_EQ(count(rnd, "build__: "), 1);
  EXPECT_EQ(count(rnd, "safe_db"), 0);
  EXPECT_EQ(count(paint(37, 0, {{7, 2021}, {8, 2}, {9, 10}}), "\"safe_db: 20210210\""), 1);

  // At step 1 page 29 shows the correction in mV. At step 0 it shows the voltage rounded to two
  // places, 12.345 giving "12.35 V", with "Loss = 0.3V". Step 4 only presents.
  Gps_PsData p{};
  p.voltCorrMv = -250;
  p.vcarVolt = 12.345f;
  start_packet(p);
  EXPECT_EQ(count(paint(29, 1, {}), txt(22, 245, 245, 245, 245, 165, "-250 mV")), 1);
  const Lines ask = paint(29, 0, {});
  EXPECT_EQ(count(ask, txt(22, 245, 245, 245, 245, 165, "12.35 V")), 1);
  EXPECT_EQ(count(ask, txt(16, 245, 245, 245, 330, 275, "Loss = 0.3V")), 1);
  EXPECT_EQ(paint(29, 4, {}), (Lines{"present"}));
}

TEST_F(SetupPainters, SettingPagesLeaveTheirPictures) {
  // Pages drawn in this process through Make_Page_Dispatch still leave their named PNGs.
  paint(35, 0, {{1, 1}, {2, 6}, {3, 2}, {4, 8}});
  EXPECT_TRUE(painted("35-SetupAdas-s0.png"));
  paint(30, 0, {{1, 2024}, {2, 3}, {3, 7}});
  EXPECT_TRUE(painted("30-TimeSetting-s0.png"));
}

}  // namespace
