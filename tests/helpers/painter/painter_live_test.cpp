// The preview, event-log and screensaver pages by their draw log, the
// start-packet reader and the speed-camera popup.
#include <cstring>

#include "clock.h"
#include "draw.h"
#include "pages.h"
#include "painter_fixture.h"
#include "shm_areas.h"

namespace {

using Lines = std::vector<std::string>;

// Builds the exact draw-log line the painter writes for one text draw: font, point size, RGB,
// top-left corner, then the string in double quotes. Tests compare whole lines, so every space and
// separator must match.
std::string text_line(const std::string& font, int size, int r, int g, int b, int x, int y, const std::string& s) {
  return "text font=" + font + " size=" + std::to_string(size) + " rgb=" + std::to_string(r) + "," +
         std::to_string(g) + "," + std::to_string(b) + " at=" + std::to_string(x) + "," + std::to_string(y) + " \"" +
         s + "\"";
}
// Near-white 14-point text, as used for the status-bar line at y 297 on the preview page.
std::string white14(int x, int y, const std::string& s) { return text_line("S_titled4", 14, 245, 245, 245, x, y, s); }

// Matches a whole log line. has_prefix below matches only its start (rfind at position 0), for
// lines whose trailing rect is not checked.
bool has(const Lines& lines, const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
bool has_prefix(const Lines& lines, const std::string& p) {
  for (const std::string& l : lines)
    if (l.rfind(p, 0) == 0) return true;
  return false;
}

// Calls the page functions in this process rather than through the built painter. SDL must come up
// (Init_sdl2_main returns 1) before any page is drawn, and it is shut down before the base fixture
// removes the tree.
class LivePages : public PainterTest {
 protected:
  void SetUp() override {
    PainterTest::SetUp();
    ASSERT_EQ(Init_sdl2_main(), 1);
  }
  void TearDown() override {
    Destroy_Quit_sdl2_main();
    PainterTest::TearDown();
  }
  // Builds a start packet with hemispheres N and E. The fix value is written through raw byte
  // offset 246 of the packet, not through a member.
  static Gps_PsData gps(char status, float speed, int32_t distance, float volt, uint8_t fix = 0, int32_t unit = 0) {
    Gps_PsData p{};
    p.status = status;
    p.latHemi = 'N';
    p.lonHemi = 'E';
    p.dispSpeed = speed;
    p.dispMileage = distance;
    p.vcarVolt = volt;
    p.speedUnit = unit;
    reinterpret_cast<unsigned char*>(&p)[246] = fix;
    return p;
  }
  // Drains the log first, so the result holds only this dispatch's lines. A painted page makes
  // Make_Page_Dispatch return -1.
  Lines paint(_PageInfo_d1 pg) {
    draw_log();
    EXPECT_EQ(Make_Page_Dispatch(&pg), -1);
    return draw_log();
  }
  // The preview page's table entry with the given step and language slot 0.
  _PageInfo_d1 preview(int step) {
    _PageInfo_d1 pg = PgInfo_All[PID_Preview];
    pg.step = static_cast<int8_t>(step);
    pg.slot[0].value = 0;
    return pg;
  }
  // The event-log record: 188 words, with the format mark every saved
  // log carries.
  void write_event_log(std::vector<int32_t> words) {
    // A zero first word becomes kEvtLogMark, so tests can leave word 0 unset. The record is 752
    // bytes (188 words of 4 bytes). Longer word lists are cut and shorter ones are zero-padded.
    if (!words.empty() && words[0] == 0) words[0] = kEvtLogMark;
    std::string bytes(752, '\0');
    memcpy(bytes.data(), words.data(), std::min<size_t>(words.size() * 4, bytes.size()));
    event_log(bytes);
  }
  // The event-log page prints its EvtLoadQ trace to stdout, so tests read that output instead of
  // the draw log.
  std::string painted_stdout(_PageInfo_d1 pg) {
    testing::internal::CaptureStdout();
    Make_Page_Dispatch(&pg);
    return testing::internal::GetCapturedStdout();
  }
};

// The cases show that an unknown or zero status becomes 'V', that an unknown or zero hemisphere
// falls back to N or E, and that a lowercase 'e' is raised to 'E'.
TEST_F(LivePages, StartPacketIsCopiedFromByte4AndItsLettersRepaired) {
  const struct {
    char status, lat, lon;
    char want_status, want_lat, want_lon;
  } cases[] = {
      {'A', 'S', 'W', 'A', 'S', 'W'}, {'F', 'N', 'E', 'F', 'N', 'E'}, {'x', 'q', 0, 'V', 'N', 'E'},
      {0, 'S', 'e', 'V', 'S', 'E'},
  };
  for (const auto& c : cases) {
    Gps_PsData in = gps(c.status, 33.5f, 1000, 12.0f);
    in.latHemi = c.lat;
    in.lonHemi = c.lon;
    in.aliveMark1 = 'Z';
    memset(in.reserved0, 0x11, sizeof in.reserved0);
    start_packet(in);
    Gps_PsData out;
    // Filling the output with 0x77 makes any byte the reader leaves unwritten visible.
    memset(&out, 0x77, sizeof out);
    Read_Gps_Packet_Data_G(&out);
    EXPECT_EQ(out.status, c.want_status);
    EXPECT_EQ(out.latHemi, c.want_lat);
    EXPECT_EQ(out.lonHemi, c.want_lon);
    const auto* b = reinterpret_cast<const unsigned char*>(&out);
    // The first four bytes come back zero while bytes 4 and 7 carry the 0x11 filler, so the copy
    // starts past the packet's first four bytes.
    EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);
    EXPECT_EQ(b[4], 0x11);
    EXPECT_EQ(b[7], 0x11);
    EXPECT_FLOAT_EQ(out.dispSpeed, 33.5f);
  }
}

// The status letter at 208,297: with 'A', fix 0 draws green, fix 1 magenta and fix 4 yellow. 'V'
// stays white even with fix 4.
TEST_F(LivePages, StatusLetterColourFollowsTheFixAndItsType) {
  const struct {
    char status;
    uint8_t fix;
    int r, g, b;
  } cases[] = {{'A', 0, 5, 245, 5}, {'A', 1, 245, 5, 245}, {'A', 4, 245, 245, 5}, {'V', 4, 245, 245, 245}};
  for (const auto& c : cases) {
    start_packet(gps(c.status, 0, 0, 12.0f, c.fix));
    const Lines l = paint(preview(0));
    EXPECT_TRUE(has(l, text_line("S_titled4", 14, c.r, c.g, c.b, 208, 297, std::string(1, c.status))))
        << c.status << " fix " << int(c.fix);
  }
}

// Speed shows as a three-wide integer, truncated (57.8 gives 57). Distance is divided by 1000 and
// truncated to one decimal: 12345 gives 12.3 and 1234567890 gives 1234567.8. A negative distance
// shows 0.0. Voltage is rounded (12.46 gives 12.5) and zero-padded (9.0 gives 09.0).
TEST_F(LivePages, SpeedDistanceAndVoltageLine) {
  const struct {
    float speed;
    int32_t unit;
    int32_t distance;
    float volt;
    const char* want;
  } cases[] = {
      {4.9f, 0, 12345, 12.46f, "  0Km/h      12.3Km 12.5V"},
      {57.8f, 0, 12045, 9.0f, " 57Km/h      12.0Km 09.0V"},
      {4.0f, 1, 0, 0.0f, "  4Km/h       0.0Km 00.0V"},
      {2.9f, 2, -50, 14.0f, "  0Km/h       0.0Km 14.0V"},
      {123.4f, 0, 1234567890, 12.0f, "123Km/h 1234567.8Km 12.0V"},
  };
  for (const auto& c : cases) {
    start_packet(gps('A', c.speed, c.distance, c.volt, 0, c.unit));
    EXPECT_TRUE(has(paint(preview(0)), white14(236, 297, c.want))) << c.want;
  }
}

// Slots 9, 4, 1 and 0 feed the panel; the same packet is drawn with 'A' and then 'V'.
TEST_F(LivePages, Step4ShowsTheAssistancePanelOnlyWithAFix) {
  _PageInfo_d1 pg = preview(4);
  pg.slot[9].item = 1;
  pg.slot[9].value = 2;
  pg.slot[4].value = 1;
  pg.slot[1].value = 3;
  pg.slot[0].item = 1;
  start_packet(gps('A', 50, 0, 12.0f));
  const Lines l = paint(pg);
  for (int rec : {376, 384, 387, 385, 359}) EXPECT_TRUE(has(l, img(rec))) << rec;
  // Only the prefix is checked, so this line's width and height are not compared.
  EXPECT_TRUE(has_prefix(l, "img rec=378 page=14 lang=0 path=/system/share/GUI/Preview/Preview_Mic_On17.png rect=179,303"));
  EXPECT_TRUE(has(l, text_line("S_titled4", 24, 245, 5, 245, 110, 160, "Reboot Test")));

  // Without a fix the base record 376 still draws, but the panel records 384 and 359 do not.
  start_packet(gps('V', 50, 0, 12.0f));
  const Lines v = paint(pg);
  EXPECT_TRUE(has(v, img(376)));
  EXPECT_FALSE(has(v, img(384)));
  EXPECT_FALSE(has(v, img(359)));
}

// Each case lists the popup's whole draw log. A distance of 12345 shows as "9999m". Type 99 with
// limit 100 draws only record 434, and with limit 65 draws nothing. The case with mode 0 and
// distance 0 draws no distance text.
TEST_F(LivePages, SpeedCameraPopupByTypeSubTypeModeAndDistance) {
  const struct {
    int mode, type, sub, limit, distance;
    Lines want;
  } cases[] = {
      {1, 1, 0, 60, 350,
       {img(354), "img rec=317 page=14 lang=0 path=/system/share/GUI/Preview/1_0.png rect=196,112,100,30",
        text_line("S_titled4", 18, 12, 12, 12, 218, 173, "350m"), img(439)}},
      {1, 48, 3, 50, 350, {img(352), img(429)}},
      {2, 1, 17, 60, 80,
       {img(353), "img rec=319 page=14 lang=0 path=/system/share/GUI/Preview/1_17.png rect=190,130,100,30",
        text_line("S_titled4", 18, 12, 12, 12, 228, 165, "80m")}},
      {1, 2, 0, 60, 12345,
       {img(355), img(322), text_line("S_titled4", 18, 12, 12, 12, 212, 165, "9999m")}},
      {1, 48, 0, 110, 5, {img(352), text_line("S_titled4", 18, 12, 12, 12, 226, 180, "5m"), img(426)}},
      {0, 7, 0, 60, 0, {img(354), "img rec=331 page=14 lang=0 path=/system/share/GUI/Preview/7_0.png rect=196,112,100,30"}},
      {1, 99, 0, 100, 500, {img(434)}},
      {1, 99, 0, 65, 500, {}},
  };
  for (const auto& c : cases) {
    // Field order follows the case struct: mode, type, sub, limit, distance.
    _Gui_onGPS_Info info{c.mode, c.type, c.sub, c.limit, c.distance};
    draw_log();
    EXPECT_EQ(Call_PopUp_OnGps(Sdl_Renderer, 0, 0, &info), 0);
    EXPECT_EQ(draw_log(), c.want) << "type " << c.type << " sub " << c.sub << " mode " << c.mode;
  }
}

// Popup 41 on the preview takes mode from slot 4, type and sub from slot 7's item and value, and
// limit and distance from slot 8's item and value. These are the numbers of the first case above,
// which is why the same "350m" and record 439 appear, still before "present".
TEST_F(LivePages, PreviewDrawsTheSpeedCameraPopupFromItsSlots) {
  _PageInfo_d1 pg = preview(0);
  pg.popup_no = 41;
  pg.slot[4].value = 1;
  pg.slot[7].item = 1;
  pg.slot[7].value = 0;
  pg.slot[8].item = 60;
  pg.slot[8].value = 350;
  const Lines l = paint(pg);
  EXPECT_TRUE(has(l, text_line("S_titled4", 18, 12, 12, 12, 218, 173, "350m")));
  EXPECT_TRUE(has(l, img(439)));
  EXPECT_EQ(l.back(), "present");
}

TEST_F(LivePages, EventLogMarksShocksAndButtonsAlongTheParkingTime) {
  // Start and save 2 s apart: the shortest span with 88 pixels a second.
  std::vector<int32_t> w(188, 0);
  // Word 1 and word 3 are the counts summed into the red figure at y 120 (2 + 1 = 3). Words 4 and
  // 5 are the start and save times, word 6 the next ring slot and word 7 the count.
  w[1] = 2;
  w[2] = 1;
  w[3] = 1;
  w[4] = 1709798400;
  w[5] = 1709798402;
  w[6] = 3;
  w[7] = 3;
  // Event times start at word 8 and their kinds at word 98. Kind '7' prints as type 55, '8' as 56,
  // and ':' (58) gets no marker.
  const int32_t times[3] = {1709798401, 1709798401, 1709798402};
  const int32_t kinds[3] = {'7', ':', '8'};
  for (int i = 0; i < 3; ++i) {
    w[8 + i] = times[i];
    w[98 + i] = kinds[i];
  }
  write_event_log(w);
  const std::string out = painted_stdout(PgInfo_All[PID_Preview_EventLog]);
  // A t_sec of 4 spread over 352 pixels is 0.011 s a pixel, i.e. 88 pixels a second. An event 1 s
  // after the start lands at 63 + 88 = 151, and one 2 s after at 63 + 176 = 239.
  EXPECT_NE(out.find("[page_painter] EvtLoadQ e_cnt=3 e_in=3 t_sec=4 t_scale=     0.011 \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[page_painter] EvtLoadQ type=55 pos_x=151 \r\n"), std::string::npos);
  EXPECT_NE(out.find("[page_painter] EvtLoadQ type=56 pos_x=239 \r\n"), std::string::npos);
  EXPECT_EQ(out.find("type=58"), std::string::npos);
  const Lines l = draw_log();
  EXPECT_TRUE(has(l, text_line("S_titled4", 20, 255, 127, 39, 300, 85, "1")));
  EXPECT_TRUE(has(l, text_line("S_titled4", 20, 255, 5, 5, 300, 120, "3")));
  EXPECT_TRUE(has(l, text_line("S_titled4", 20, 245, 245, 245, 204, 50, "2024.03.07 08:00:00")));
  EXPECT_TRUE(has(l, text_line("S_titled4", 20, 245, 245, 245, 204, 155, "2024.03.07 08:00:02")));
}

// With a count of 120, which is beyond the 90-slot ring, the page shows e_cnt=90 and starts at
// next slot 30. 3520 s over 352 pixels is 10 s a pixel, so slot s at time 10*s sits at x = s + 63.
TEST_F(LivePages, EventLogWalksAFullRingFromItsNextSlot) {
  std::vector<int32_t> w(188, 0);
  w[4] = 1000000;
  w[5] = 1000000 + 3520;  // 10 s a pixel
  w[6] = 30;
  w[7] = 120;
  for (int slot = 0; slot < 90; ++slot) {
    w[8 + slot] = 1000000 + 10 * slot;
    w[98 + slot] = '7';
  }
  write_event_log(w);
  const std::string out = painted_stdout(PgInfo_All[PID_Preview_EventLog]);
  EXPECT_NE(out.find("e_cnt=90 e_in=30 t_sec=3520 t_scale=    10.000"), std::string::npos) << out;
  std::vector<int> xs;
  for (size_t at = out.find("pos_x="); at != std::string::npos; at = out.find("pos_x=", at + 1))
    xs.push_back(std::stoi(out.substr(at + 6)));
  ASSERT_EQ(xs.size(), 90u);
  EXPECT_EQ(xs.front(), 30 + 63);  // slot 30 first
  EXPECT_EQ(xs[59], 89 + 63);
  EXPECT_EQ(xs[60], 0 + 63);  // then round to slot 0
  EXPECT_EQ(xs.back(), 29 + 63);
}

TEST_F(LivePages, EventLogWithBadSlotOrCountStaysInsideTheRing) {
  // A slot outside the ring refuses the whole log when it is read; a count
  // outside is kept inside the ring by the page.
  const struct {
    int32_t next, count;
    size_t markers;
    int first_x;
  } cases[] = {{500, 120, 0, 0}, {-7, 95, 0, 0}, {5, -3, 0, 0}, {5, 2, 2, 63}, {30, 120, 90, 93}};
  for (const auto& c : cases) {
    std::vector<int32_t> w(188, 0);
    w[4] = 0;
    w[5] = 352;
    w[6] = c.next;
    w[7] = c.count;
    for (int slot = 0; slot < 90; ++slot) {
      w[8 + slot] = slot;
      w[98 + slot] = '8';
    }
    write_event_log(w);
    const std::string out = painted_stdout(PgInfo_All[PID_Preview_EventLog]);
    size_t n = 0;
    int first = 0;
    for (size_t at = out.find("pos_x="); at != std::string::npos; at = out.find("pos_x=", at + 1), ++n)
      if (n == 0) first = std::stoi(out.substr(at + 6));
    EXPECT_EQ(n, c.markers) << c.next << "/" << c.count;
    if (n > 0) {
      EXPECT_EQ(first, c.first_x);
    }
  }
}

TEST_F(LivePages, EventLogTimesAndCountsAtTheInt32LimitsStayOnTheBar) {
  const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const struct {
    int32_t start, save, time, shocks, buttons;
    const char* span;
    int x;
    const char* shown;
  } cases[] = {
      {kMin, kMax, 0, 1, 0, "t_sec=4294967295 ", 176 + 63, "1"},
      {0, 2, kMax, 1, 0, "t_sec=4 ", 352 + 63, "1"},
      {1000, 1352, 0, 1, 0, "t_sec=352 ", 63, "1"},
      {0, 352, 100, kMax, 1, "t_sec=352 ", 100 + 63, "2147483648"},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> w(188, 0);
    w[1] = c.shocks;
    w[3] = c.buttons;
    w[4] = c.start;
    w[5] = c.save;
    w[6] = 1;
    w[7] = 1;
    w[8] = c.time;
    w[98] = '7';
    write_event_log(w);
    draw_log();
    const std::string out = painted_stdout(PgInfo_All[PID_Preview_EventLog]);
    EXPECT_NE(out.find(c.span), std::string::npos) << out;
    EXPECT_NE(out.find("pos_x=" + std::to_string(c.x) + " "), std::string::npos) << out;
    EXPECT_TRUE(has(draw_log(), text_line("S_titled4", 20, 255, 5, 5, 300, 120, c.shown))) << c.shown;
  }
}

TEST_F(LivePages, EventLogWithoutARecordShowsOnlyItsBackground) {
  // An absent record and a 100-byte one, which is shorter than the 752-byte record, both give only
  // the background record 364 and the present.
  for (const std::string& content : {std::string(), std::string(100, '\1')}) {
    if (!content.empty()) event_log(content);
    _PageInfo_d1 pg = PgInfo_All[PID_Preview_EventLog];
    pg.slot[0].value = 0;
    EXPECT_EQ(paint(pg), (Lines{img(364), "present"}));
  }
}

TEST_F(LivePages, ScreensaverViewsByTheSettingAndMotion) {
  // Date digits draw in the light green colour and all other digits in near-white.
  const auto cour = [](int size, int x, int y, const std::string& s, bool date = false) {
    return date ? text_line("cour", size, 221, 254, 164, x, y, s) : text_line("cour", size, 245, 245, 245, x, y, s);
  };
  // 2024-03-07 08:05:09, a Thursday.
  const Lines header = {img(453), img(454), img(463), cour(30, 32, 34, "2024", true), cour(30, 166, 34, "3", true),
                        cour(30, 238, 34, "7", true)};
  // Hour and minute of the faked time in 120-point digits, between records 452 and 456.
  Lines clock = {img(452), cour(120, 140, 100, "8"), cour(120, 260, 100, "05"), img(456)};
  // The speed view: a small time line, then the speed 123.9 shown as the digits 1, 2 and 3 in 100
  // point, then the unit picture.
  const Lines speed_123 = {"img rec=452 page=16 lang=0 path=/system/share/GUI/Screensaver/Am.png rect=60,265,36,18",
                           cour(38, 130, 244, "8"), cour(38, 160, 244, ":05"), cour(100, 118, 100, "1"),
                           cour(100, 178, 100, "2"), cour(100, 243, 100, "3"),
                           "img rec=457 page=16 lang=0 path=/system/share/GUI/Screensaver/Kph.png rect=318,175,76,32"};
  // Appends a view's lines to the header and closes with "present".
  const auto join = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    a.push_back("present");
    return a;
  };
  const struct {
    int view;
    Gps_PsData gps;
    Lines want;
  } cases[] = {
      {3, gps('A', 4.9f, 0, 12), join(header, {})},
      {1, gps('A', 4.9f, 0, 12), join(header, clock)},
      {1, gps('A', 123.9f, 0, 12), join(header, speed_123)},
      {1, gps('V', 123.9f, 0, 12), join(header, clock)},
      {2, gps('A', 123.9f, 0, 12), join(header, clock)},
      {4, gps('A', 3.0f, 0, 12, 0, 1), join({}, {})},
      {4, gps('A', 2.0f, 0, 12, 0, 1), join({}, clock)},
      {0, gps('A', 2.0f, 0, 12), join({}, {})},
  };
  for (const auto& c : cases) {
    start_packet(c.gps);
    _PageInfo_d1 pg = PgInfo_All[PID_Screensaver];
    pg.slot[0].value = 0;
    pg.slot[0].item = 0;
    pg.slot[2].value = c.view;
    EXPECT_EQ(paint(pg), c.want) << "view " << c.view << " speed " << c.gps.dispSpeed;
  }
}

TEST_F(LivePages, ScreensaverHourRunsOnATwelveHourDial) {
  const struct {
    int hour;
    Lines digits;
  } cases[] = {
      {0, {text_line("cour", 120, 245, 245, 245, 140, 100, "0")}},
      {12, {text_line("cour", 120, 245, 245, 245, 70, 100, "1"), text_line("cour", 120, 245, 245, 245, 140, 100, "2")}},
      {13, {text_line("cour", 120, 245, 245, 245, 140, 100, "1")}},
      {23, {text_line("cour", 120, 245, 245, 245, 70, 100, "1"), text_line("cour", 120, 245, 245, 245, 140, 100, "1")}},
  };
  for (const auto& c : cases) {
    // Each case moves the faked real-time clock by whole hours from midnight.
    clk::fake_set(CLOCK_REALTIME, {1709769600 + c.hour * 3600, 0});  // 2024-03-07 00:00 UTC
    _PageInfo_d1 pg = PgInfo_All[PID_Screensaver];
    pg.slot[0].value = 0;
    pg.slot[2].value = 4;
    const Lines l = paint(pg);
    ASSERT_GE(l.size(), 2u + c.digits.size());
    // Record 452 is drawn before noon and 460 from noon on. Hour 0 shows "0", 12 shows "12", 13
    // shows "1" and 23 shows "11". The tens digit sits at x 70 and the units digit at x 140.
    EXPECT_EQ(l[0], img(c.hour < 12 ? 452 : 460));
    EXPECT_EQ(Lines(l.begin() + 1, l.begin() + 1 + c.digits.size()), c.digits) << c.hour;
  }
}

TEST_F(LivePages, PaintedPagesLeaveTheirPictures) {
  _PageInfo_d1 pg = preview(4);
  pg.slot[9].item = 1;
  pg.slot[9].value = 1;
  start_packet(gps('A', 60, 5000, 12.0f));
  paint(pg);
  // Painted files are named by page number, page name and step, and land in PAINTER_PNG_DIR. probe
  // decodes one pixel back to the table record that filled it.
  EXPECT_EQ(probe("14-Preview-s4.png", 52, 125).record, 384);

  std::vector<int32_t> w(188, 0);
  w[4] = 0;
  w[5] = 352;
  w[7] = 1;
  w[98] = '7';
  write_event_log(w);
  paint(PgInfo_All[PID_Preview_EventLog]);
  // The event's mark at the line's start, the time line around it free.
  EXPECT_EQ(probe("15-Preview_EventLog-s0.png", 64, 270).record, 347);
  EXPECT_EQ(probe("15-Preview_EventLog-s0.png", 300, 280).record, 364);

  _PageInfo_d1 ss = PgInfo_All[PID_Screensaver];
  ss.slot[2].value = 2;
  paint(ss);
  // On the screensaver, view 2 puts the clock record 456 under pixel 240,200.
  EXPECT_EQ(probe("16-Screensaver-s0.png", 240, 200).record, 456);
}

}  // namespace
