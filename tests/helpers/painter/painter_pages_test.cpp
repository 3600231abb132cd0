// The plain pages, the popup layer, the drawing primitives and the overlay,
// called in process on the tree's display stand-in.
#include "clock.h"
#include "draw.h"
#include "overlay.h"
#include "pages.h"
#include "painter_fixture.h"
#include "run_tables.h"

namespace {

// Same SDL set-up as the live pages. paint builds the packet the way publish does but dispatches
// it in this process and returns only its log lines.
class Pages : public PainterTest {
 protected:
  void SetUp() override {
    PainterTest::SetUp();
    ASSERT_EQ(Init_sdl2_main(), 1);
  }
  void TearDown() override {
    Destroy_Quit_sdl2_main();
    PainterTest::TearDown();
  }
  std::vector<std::string> paint(int page, int step = 0, int popup = 0, int background = 0, int language = 0) {
    draw_log();
    _PageInfo_d1 pg = PgInfo_All[page];
    pg.step = static_cast<int8_t>(step);
    pg.popup_no = static_cast<int8_t>(popup);
    pg.popup_bg = static_cast<int8_t>(background);
    pg.slot[0].value = language;
    EXPECT_EQ(Make_Page_Dispatch(&pg), -1);
    return draw_log();
  }
};

using Lines = std::vector<std::string>;
// The overlay clear covering the full 480x320 screen. Every case that expects a present ends with
// "present".
const std::string kOverlay = "overlay clear=0,0,480,320";
const std::string kPresent = "present";

TEST_F(Pages, PlainPagesDrawTheirImagesInOrder) {
  // Page 1 clears the overlay and presents nothing. On page 2, steps 1, 4, 5, 8 and 9 pick
  // different boot-logo records, while steps 0 and 10 draw no logo.
  const Lines back_home = {img(26), img(700), kPresent};
  const struct {
    int page, step, popup, background;
    Lines lines;
  } cases[] = {
      {1, 0, 0, 0, {kOverlay}},
      {2, 0, 0, 0, {kOverlay, kPresent}},
      {2, 1, 0, 0, {kOverlay, "bootlogo rec=6 path=/system/share/GUI/Common/boot_logo_bg.png rect=0,0,480,320", kPresent}},
      {2, 4, 0, 0, {kOverlay, "bootlogo rec=9 path=/system/share/GUI/Common/boot_logo_bg_C.png rect=0,0,480,320", kPresent}},
      {2, 5, 0, 0, {kOverlay, "bootlogo rec=2 path=/system/share/GUI/Common/boot_logo_acc.png rect=0,0,480,320", kPresent}},
      {2, 8, 0, 0, {kOverlay, "bootlogo rec=5 path=/system/share/GUI/Common/boot_logo_acc_C.png rect=0,0,480,320", kPresent}},
      {2, 9, 0, 0, {kOverlay, "bootlogo rec=1 path=/system/share/GUI/Common/boot_logo.png rect=0,0,480,320", kPresent}},
      {2, 10, 0, 0, {kOverlay, kPresent}},
      {2, 9, 19, 1,
       {kOverlay, "bootlogo rec=1 path=/system/share/GUI/Common/boot_logo.png rect=0,0,480,320", img(26), img(279),
        img(304), kPresent}},
      {5, 0, 0, 0, back_home},
      {8, 0, 0, 0, back_home},
      {9, 0, 0, 0, back_home},
      {10, 0, 0, 0, back_home},
      {27, 0, 0, 0, back_home},
      {33, 0, 0, 0, back_home},
      {34, 0, 0, 0, back_home},
      {13, 0, 0, 0, {kPresent}},
      {13, 0, 6, 3, {img(281), img(286), kPresent}},
      {26, 0, 0, 0, {img(26), img(701), img(705), img(700), kPresent}},
      {26, 0, 25, 2, {img(26), img(701), img(705), img(700), img(280), img(310), kPresent}},
      {36, 0, 0, 0, {kOverlay, img(26), kPresent}},
      {20, 0, 0, 0,
       {img(26), "img rec=614 page=20 lang=0 path=/system/share/GUI/SetupFunc/MainMenu_Gsensor.png rect=20,100,87,140",
        "img rec=601 page=20 lang=0 path=/system/share/GUI/SetupFunc/AutoPark_30s.png rect=108,100,87,140",
        "img rec=617 page=20 lang=0 path=/system/share/GUI/SetupFunc/MainMenu_SD_En.png rect=196,100,87,140",
        "img rec=615 page=20 lang=0 path=/system/share/GUI/SetupFunc/MainMenu_Motion.png rect=284,100,87,140",
        "img rec=644 page=20 lang=0 path=/system/share/GUI/SetupFunc/PipArea_Disable.png rect=372,100,87,140",
        "img rec=34 page=2 lang=0 path=/system/share/GUI/Common/Com_V_Line_1.png rect=107,134,1,40",
        "img rec=34 page=2 lang=0 path=/system/share/GUI/Common/Com_V_Line_1.png rect=195,134,1,40",
        "img rec=34 page=2 lang=0 path=/system/share/GUI/Common/Com_V_Line_1.png rect=283,134,1,40",
        "img rec=34 page=2 lang=0 path=/system/share/GUI/Common/Com_V_Line_1.png rect=371,134,1,40", img(604), img(700),
        kPresent}},
      // An empty speed-camera record draws no popup over the status bar.
      {14, 0, 41, 0,
       {img(414), "img rec=377 page=14 lang=0 path=/system/share/GUI/Preview/Preview_Mic_Off17.png rect=179,303,15,17",
        "text font=S_titled4 size=14 rgb=245,245,245 at=1,297 \"2024.03.07 08:05:09\"",
        "text font=S_titled4 size=14 rgb=245,245,245 at=198,296 \"[ ]\"",
        "text font=S_titled4 size=14 rgb=245,245,245 at=208,297 \"V\"",
        "text font=S_titled4 size=14 rgb=245,245,245 at=236,297 \"  0Km/h       0.0Km 00.0V\"", kPresent}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paint(c.page, c.step, c.popup, c.background), c.lines)
        << "page " << c.page << " step " << c.step << " popup " << c.popup << "/" << c.background;
  }
}

// Only backgrounds 1 to 3 and popups 1 to 40 draw, with the background first. Popup 0, 41, 42 or a
// negative number adds nothing, and index 0 of kImage is never drawn.
TEST_F(Pages, EveryPopupNumberWithEveryBackground) {
  const int kImage[41] = {0,   285, 287, 301, 302, 303, 286, 288, 289, 290, 291, 292, 293, 294,
                          295, 296, 297, 298, 299, 304, 305, 306, 307, 308, 309, 310, 311, 312,
                          313, 314, 332, 349, 363, 364, 315, 315, 283, 480, 494, 678, 792};
  const int kBackground[4] = {0, 279, 280, 281};
  for (int popup = -1; popup <= 42; ++popup)
    for (int background = -1; background <= 4; ++background) {
      draw_log();
      Call_PopUp_Function(Sdl_Renderer, 0, popup, background);
      Lines want;
      if (background >= 1 && background <= 3) want.push_back(img(kBackground[background]));
      if (popup >= 1 && popup <= 40) want.push_back(img(kImage[popup]));
      EXPECT_EQ(draw_log(), want) << popup << "/" << background;
    }
}

TEST_F(Pages, HomeMenuShowsTheDateTimeAndVersion) {
  struct tm t{};
  // tm_year 121 and tm_mon 3 are April 2021. Hour 13 shows as "PM 13:05", keeping the 24-hour
  // figure, and hour 9 as "AM 09:05".
  t.tm_year = 121;
  t.tm_mon = 3;
  t.tm_mday = 19;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_isdst = -1;
  clk::fake_set(CLOCK_REALTIME, {mktime(&t), 0});
  // Nine bytes of version text without a terminator, with a percent sign.
  memcpy(Cfg_V07_VerSet_.fw_version_text, "V1%d_2345", 9);
  // The pad byte follows the nine version bytes. The shown text stops after those nine, and "%d"
  // comes out literally after the fixed word.
  Cfg_V07_VerSet_.fw_text_pad = 'Z';
  publish_config();
  const Lines want = {img(55), "text font=S_titled4 size=14 rgb=245,245,245 at=30,282 \"2021.04.19 PM 13:05\"",
                      "text font=S_titled4 size=12 rgb=245,245,245 at=345,284 \"Tavor V1%d_2345\"", kPresent};
  EXPECT_EQ(paint(4), want);
  t.tm_hour = 9;
  clk::fake_set(CLOCK_REALTIME, {mktime(&t), 0});
  EXPECT_EQ(paint(4)[1], "text font=S_titled4 size=14 rgb=245,245,245 at=30,282 \"2021.04.19 AM 09:05\"");
}

TEST_F(Pages, LanguageVariantFallsBackToThePlainFile) {
  // The share tree is rebuilt with only SetupMain, so every other picture is absent.
  std::filesystem::remove(tree()->path("/system/share/GUI"));
  std::filesystem::create_directories(tree()->path("/system/share/GUI"));
  std::filesystem::copy(GUI_SHARE_DIR "/GUI/SetupMain", tree()->path("/system/share/GUI/SetupMain"),
                        std::filesystem::copy_options::recursive);
  auto draw = [&](int language) {
    draw_log();
    PngImage_to_SDL_with_Lang_Img(Sdl_Renderer, 26, language, &iPng[700]);
    return draw_log();
  };
  // Language 2 looks in JAP/ with a _J suffix, and language 1 in ENG/ with _E. replace swaps the
  // first ".png" in the expected line.
  EXPECT_EQ(draw(2), Lines{img(700, 2, "JAP/").replace(img(700, 2, "JAP/").find(".png"), 4, "_J.png")});
  EXPECT_EQ(draw(1), Lines{img(700, 1, "ENG/").replace(img(700, 1, "ENG/").find(".png"), 4, "_E.png")});
  std::filesystem::remove(tree()->path("/system/share/GUI/SetupMain/JAP/Zv_SMain_BackHome_J.png"));
  // When the variant file is removed, the plain file is drawn instead.
  EXPECT_EQ(draw(2), Lines{img(700, 2)});
  // Language 0 never takes a variant (the English one is still there); an
  // unknown language draws the plain file.
  EXPECT_EQ(draw(0), Lines{img(700, 0)});
  EXPECT_EQ(draw(5), Lines{img(700, 5)});
  EXPECT_EQ(draw(-1), Lines{img(700, -1)});
  // A missing file draws nothing and is marked.
  std::filesystem::remove(tree()->path("/system/share/GUI/SetupMain/Zv_SMain_BackHome.png"));
  // The missing plain file is reported by a " missing" suffix on the same line.
  EXPECT_EQ(draw(0), Lines{img(700, 0) + " missing"});
}

TEST_F(Pages, TextIsCutToItsFieldAndDrawnLiterally) {
  _Text_Disp_Data t{};
  // 150 characters are cut to 99.
  Text_Printf(&t, "%s", std::string(150, 'x').c_str());
  EXPECT_EQ(std::string(t.text), std::string(99, 'x'));
  t.size = 12;
  t.r = 1;
  // The %s argument "%d" is printed once and then drawn literally by both fonts. t.r = 1 gives rgb
  // 1,0,0, and the zeroed struct puts the text at 0,0.
  Text_Printf(&t, "50%% off %s", "%d");
  draw_log();
  TextStr_to_window_SDL_Render_from_(Sdl_Renderer, &t);
  TextCour_to_window_SDL_Render_from_(Sdl_Renderer, &t);
  const Lines want = {"text font=S_titled4 size=12 rgb=1,0,0 at=0,0 \"50% off %d\"",
                      "text font=cour size=12 rgb=1,0,0 at=0,0 \"50% off %d\""};
  EXPECT_EQ(draw_log(), want);
  // With the fonts gone the text line is still logged, marked " missing".
  std::filesystem::remove(tree()->path("/system/share/fonts"));
  TextStr_to_window_SDL_Render_from_(Sdl_Renderer, &t);
  EXPECT_EQ(draw_log(), Lines{"text font=S_titled4 size=12 rgb=1,0,0 at=0,0 \"50% off %d\" missing"});
}

// The overlay on the recording fake.
class Overlay : public ::testing::Test {
 protected:
  // set_devices routes the overlay's device calls to the recording fake, and nullptr restores the
  // default after each test.
  void SetUp() override { display::set_devices(&fake_); }
  void TearDown() override { display::set_devices(nullptr); }
  display::FakeDisplay fake_;
};

TEST_F(Overlay, ClearsTheRectangleAndPutsTheLayerOnTop) {
  ASSERT_EQ(Disp_alpha_window_Init(), 0);
  Disp_alpha_window_Drawing(0, 0, 480, 320);
  Disp_alpha_window_DeInit();
  // Every frame byte ends up zero. 614400 is 480 * 320 * 4 bytes, and the layer's get/set with
  // z=11 happens once at init and once after the draw.
  for (unsigned char b : fake_.frame) ASSERT_EQ(b, 0);
  const std::vector<std::string> want = {"open /dev/disp", "open /dev/fb0", "fbinfo fix", "fbinfo var",
                                         "map 614400", "get 0 2 3", "set 0 2 3 z=11", "get 0 2 3",
                                         "set 0 2 3 z=11", "unmap", "close /dev/fb0", "close /dev/disp"};
  EXPECT_EQ(fake_.calls, want);
}

TEST_F(Overlay, EmptyRectangleClearsNothingButUpdatesTheLayer) {
  ASSERT_EQ(Disp_alpha_window_Init(), 0);
  fake_.calls.clear();
  // A rectangle whose right edge is left of its left edge, and one of zero height, leave the
  // fake's 0xAB fill intact, yet each still updates the layer.
  Disp_alpha_window_Drawing(10, 0, 5, 320);
  Disp_alpha_window_Drawing(0, 20, 480, 20);
  for (unsigned char b : fake_.frame) ASSERT_EQ(b, 0xAB);
  const std::vector<std::string> want = {"get 0 2 3", "set 0 2 3 z=11", "get 0 2 3", "set 0 2 3 z=11"};
  EXPECT_EQ(fake_.calls, want);
  Disp_alpha_window_DeInit();
}

TEST_F(Overlay, ClearsOnlyThePartOfTheRectangleOnScreen) {
  // Four bytes a pixel, 480 pixels a row. The byte index gives x = (i % stride) / 4 and y = i /
  // stride.
  constexpr int kStride = 480 * 4;
  const struct {
    int x0, y0, x1, y1;
    int left, top, right, bottom;  // the pixels expected clear
  } cases[] = {
      {100, 10, 110, 12, 100, 10, 110, 12},
      {-5, 310, 500, 400, 0, 310, 480, 320},
      {470, -3, 999, 2, 470, 0, 480, 2},
  };
  for (const auto& c : cases) {
    display::FakeDisplay fake;
    display::set_devices(&fake);
    ASSERT_EQ(Disp_alpha_window_Init(), 0);
    Disp_alpha_window_Drawing(c.x0, c.y0, c.x1, c.y1);
    Disp_alpha_window_DeInit();
    size_t cleared = 0;
    for (size_t i = 0; i < fake.frame.size(); ++i) {
      const int x = static_cast<int>(i % kStride) / 4, y = static_cast<int>(i / kStride);
      const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
      ASSERT_EQ(fake.frame[i], inside ? 0 : 0xAB) << c.x0 << ',' << c.y0 << " byte " << i;
      cleared += inside;
    }
    EXPECT_EQ(cleared, static_cast<size_t>((c.right - c.left) * (c.bottom - c.top) * 4));
  }
  display::set_devices(&fake_);
}

TEST_F(Overlay, FailuresSkipTheClear) {
  const struct {
    const char* op;
    int init;
    std::vector<std::string> tail;  // calls after the fb0 screen information
  } cases[] = {
      {"open /dev/disp", -1, {}},
      {"open /dev/fb0", 0, {}},
      {"map", 0, {"map 614400", "close /dev/fb0", "get 0 2 3", "set 0 2 3 z=11"}},
      {"get", 0, {"map 614400", "get 0 2 3", "unmap", "set 0 2 3 z=11"}},
      {"set", 0, {"map 614400", "get 0 2 3", "set 0 2 3 z=11", "unmap"}},
  };
  for (const auto& c : cases) {
    display::FakeDisplay fake;
    display::set_devices(&fake);
    fake.fail(c.op, EIO);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Disp_alpha_window_Init(), c.init) << c.op;
    Disp_alpha_window_Drawing(0, 0, 480, 320);
    Disp_alpha_window_DeInit();
    const std::string err = testing::internal::GetCapturedStderr();
    for (unsigned char b : fake.frame) ASSERT_EQ(b, 0xAB) << c.op;
    if (std::string(c.op) == "open /dev/disp") {
      EXPECT_EQ(err, "Can't open /dev/disp(Input/output error)\n");
    }
    if (std::string(c.op) == "open /dev/fb0") {
      EXPECT_EQ(err, "Open /dev/fb0 failed\n");
    }
    if (c.tail.empty()) continue;
    // Skips the first four calls: the two opens and the two fbinfo reads.
    const std::vector<std::string> tail(fake.calls.begin() + 4, fake.calls.begin() + 4 + c.tail.size());
    EXPECT_EQ(tail, c.tail) << c.op;
  }
  display::set_devices(&fake_);
}

}  // namespace
