// Every image a page draws lies on the 480x320 screen: each page painted
// at several steps and slot values, with popups and an event log whose
// marks reach the end of the time line, and each drawn rectangle checked.
#include <cstdio>
#include <cstring>
#include <set>

#include "draw.h"
#include "pages.h"
#include "painter_fixture.h"

namespace {

class PaintedScreen : public PainterTest {
 protected:
  void SetUp() override {
    PainterTest::SetUp();
    unsetenv("PAINTER_PNG_DIR");  // the draw log is enough here
    ASSERT_EQ(Init_sdl2_main(), 1);
  }
  void TearDown() override {
    Destroy_Quit_sdl2_main();
    PainterTest::TearDown();
  }
  // A shock at the start, a button half way and a shock at the save time.
  void event_log_over_the_line() {
    int32_t w[188] = {};
    w[0] = 2;
    w[4] = 1709798400;
    w[5] = w[4] + 3520;
    w[6] = 3;
    w[7] = 3;
    const int32_t times[3] = {w[4], w[4] + 1760, w[5]};
    const int32_t kinds[3] = {'7', '8', '7'};
    for (int i = 0; i < 3; ++i) {
      w[8 + i] = times[i];
      w[98 + i] = kinds[i];
    }
    event_log(std::string(reinterpret_cast<const char*>(w), sizeof w));
  }
  // The images the painter drew off the screen, one line each.
  std::set<std::string> off_screen(_PageInfo_d1 pg) {
    draw_log();
    testing::internal::CaptureStdout();
    Make_Page_Dispatch(&pg);
    testing::internal::GetCapturedStdout();
    return off_screen_in(draw_log());
  }
  static std::set<std::string> off_screen_in(const std::vector<std::string>& log) {
    std::set<std::string> out;
    for (const std::string& l : log) {
      if (l.rfind("img ", 0) != 0 && l.rfind("bootlogo ", 0) != 0) continue;
      const size_t at = l.find(" rect=");
      int x, y, w, h;
      if (at == std::string::npos || sscanf(l.c_str() + at, " rect=%d,%d,%d,%d", &x, &y, &w, &h) != 4) {
        out.insert("unread: " + l);
        continue;
      }
      if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 480 || y + h > 320)
        out.insert(l.substr(l.find(" path=") + 6));
    }
    return out;
  }
};

// Pages first..last at the steps and levels that choose their images.
class PaintedPages : public PaintedScreen, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PaintedPages, EveryDrawnImageLiesOnTheScreen) {
  event_log_over_the_line();
  std::set<std::string> off;
  for (int page = GetParam().first; page <= GetParam().second; ++page)
    for (int step : {0, 1, 8})
      // Levels every page takes (the card shares of pages 7 and 22 add up
      // to ten bars only for such values).
      for (int32_t v : {0, 3}) {
        _PageInfo_d1 pg = PgInfo_All[page];
        pg.step = static_cast<int8_t>(step);
        for (int s = 1; s < kPacketSlots; ++s) pg.slot[s].value = v;
        for (const std::string& l : off_screen(pg)) off.insert("page " + std::to_string(page) + ": " + l);
      }
  for (const std::string& l : off) ADD_FAILURE() << l;
}

INSTANTIATE_TEST_SUITE_P(PageRanges, PaintedPages,
                         testing::Values(std::pair{1, 10}, std::pair{11, 20}, std::pair{21, 30}, std::pair{31, 39}));

TEST_F(PaintedScreen, EveryPopupLiesOnTheScreen) {
  std::set<std::string> off;
  draw_log();
  for (int popup = 1; popup <= 40; ++popup)
    for (int background = 1; background <= 3; ++background) Call_PopUp_Function(Sdl_Renderer, 0, popup, background);
  for (const std::string& l : off_screen_in(draw_log())) ADD_FAILURE() << l;
}

TEST_F(PaintedScreen, EventMarksStandApartAlongTheLine) {
  event_log_over_the_line();
  const std::set<std::string> off = off_screen(PgInfo_All[PID_Preview_EventLog]);
  for (const std::string& l : off) ADD_FAILURE() << l;
  _PageInfo_d1 log_page = PgInfo_All[PID_Preview_EventLog];
  testing::internal::CaptureStdout();
  Make_Page_Dispatch(&log_page);
  testing::internal::GetCapturedStdout();
  std::vector<std::pair<int, int>> spans;
  for (const std::string& l : draw_log()) {
    if (l.find("/NotiBar.png") == std::string::npos) continue;
    int x, y, w, h;
    ASSERT_EQ(sscanf(l.c_str() + l.find(" rect="), " rect=%d,%d,%d,%d", &x, &y, &w, &h), 4) << l;
    spans.push_back({x, x + w});
  }
  ASSERT_EQ(spans.size(), 3u);
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LT(spans[i - 1].second, spans[i].first);
}

}  // namespace
