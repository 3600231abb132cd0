// The touch calibration page: its steps on raw positions, the computation
// of the two rounds with clamps and comparison, the saved limits and files,
// and the offer again after a failed calibration.

#include <array>
#include <functional>

#include "gui_cal_clock.h"
#include "power_cut.h"
#include "runtime_fixture.h"

namespace {

struct Point {
  int x, y;
};
using Round = std::array<Point, 5>;

// The painted target centres.
constexpr Round kTargets = {{{30, 30}, {450, 30}, {450, 290}, {30, 290}, {240, 160}}};
// x distances 165, y distances 76, centre (242, 166).
constexpr Round kGood = {{{75, 84}, {405, 84}, {405, 236}, {75, 236}, {242, 166}}};

class GuiCalPage : public GuiRunTest {
 protected:
  void SetUp() override {
    GuiRunTest::SetUp();
    Touch_Cal_Count = Touch_Cal_Flag = 0;
  }
  // One touch at a raw position on the packet; returns the handler's page.
  static int touch(_PageInfo_d1* pg, int raw_x, int raw_y) {
    _Touch_Get_Data ts{};
    ts.raw_x = raw_x;
    ts.raw_y = raw_y;
    return Ts_Get_PageId_from_151__SetupLCD_Cal(&ts, pg);
  }
  // Steps 1..10 with the two rounds; returns the page after the last touch.
  static int calibrate(const Round& r1, const Round& r2) {
    _PageInfo_d1 pg = PgInfo_All[PID_SetupLCD_Cal];
    pg.step = 1;
    int page = 0;
    for (const Round* r : {&r1, &r2})
      for (const Point& p : *r) page = touch(&pg, p.x, p.y);
    return page;
  }
  std::array<std::string, 4> files() {
    return {tree()->read("/data/etc/tscal_x"), tree()->read("/data/etc/tscal_y"),
            tree()->read("/data/etc/tscal_dx"), tree()->read("/data/etc/tscal_dy")};
  }
  static std::vector<std::string> card_log_lines() {
    std::vector<std::string> out;
    for (const std::string& l : runner::journal())
      if (l.find(">> /mnt/extsd/zv_log.txt") != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_F(GuiCalPage, TargetCentresClampToLimitsWithEighteenErrors) {
  EXPECT_EQ(calibrate(kTargets, kTargets), PID_SetupLCD);
  const std::array<std::string, 4> want = {"1150\n", "1450\n", "002\n", "006\n"};
  EXPECT_EQ(files(), want);
  const std::vector<std::string> log = card_log_lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(" touch_save_cal_err=18 x= 1.150_002 y= 1.450_006 "), std::string::npos) << log[0];
  EXPECT_EQ(Touch_Cal_Flag, 1);
  EXPECT_EQ(Touch_Cal_Count, 1);
  EXPECT_FLOAT_EQ(TsPos_Last.fx, 1.15f);
  EXPECT_FLOAT_EQ(TsPos_Last.fy, 1.45f);
}

TEST_F(GuiCalPage, GoodTouchesSaveSinglePrecisionThousandthsAndClearTheOffer) {
  Touch_Cal_Count = 1;
  Touch_Cal_Flag = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(calibrate(kGood, kGood), PID_SetupLCD);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::array<std::string, 4> want = {"1272\n", "1710\n", "002\n", "006\n"};
  EXPECT_EQ(files(), want);
  EXPECT_NE(out.find("[Touch_Cal] TsPos_Last fx=1272 fy=1710 dx=002 dy=006 cal_err_flag=0 "), std::string::npos);
  EXPECT_EQ(out.find("[Touch_Cal] 0"), std::string::npos) << "no clamp line";
  EXPECT_EQ(Touch_Cal_Flag, 0);
  EXPECT_EQ(Touch_Cal_Count, 0);
  EXPECT_TRUE(card_log_lines().empty());
  EXPECT_FLOAT_EQ(TsPos_Last.fx, 1.272f);
  EXPECT_FLOAT_EQ(TsPos_Last.fy, 1.71f);
  EXPECT_EQ(TsPos_Last.dx, 2);
  EXPECT_EQ(TsPos_Last.dy, 6);
  // The files are written before they are shown.
  const std::vector<std::string> want_j = {"cat /data/etc/tscal_x", "cat /data/etc/tscal_y", "cat /data/etc/tscal_dx",
                                           "cat /data/etc/tscal_dy"};
  EXPECT_EQ(runner::journal(), want_j);
}

// A power cut while a calibration file is written leaves the last one saved:
// the child may not grow a file past 2 bytes, and the first write beyond
// ends it. The runner's journal is out of its reach meanwhile.
TEST_F(GuiCalPage, CutSaveLeavesTheLastFilesWhole) {
  const struct {
    const char* name;
    std::function<void()> save;
  } saves[] = {{"page", [] { calibrate(kGood, kGood); }}, {"default", [] { Set_touch_cal_Init_value_save(); }}};
  for (const auto& c : saves) {
    const std::array<std::string, 4> before = {"1300\n", "1800\n", "004\n", "008\n"};
    tree()->write("/data/etc/tscal_x", before[0]);
    tree()->write("/data/etc/tscal_y", before[1]);
    tree()->write("/data/etc/tscal_dx", before[2]);
    tree()->write("/data/etc/tscal_dy", before[3]);
    testsupport::save_cut_at(c.save, 2);
    EXPECT_EQ(files(), before) << c.name;
    EXPECT_EQ(Gui_Touch_Load_Calibration(), 0) << c.name;
  }
}

TEST_F(GuiCalPage, StartQuestionSplitsAtTheMiddle) {
  struct Case {
    int raw_x, raw_y, page, step;
  };
  const Case cases[] = {
      {240, 100, PID_SetupLCD_Cal, 0}, {100, 100, PID_SetupLCD_Cal, 1}, {1, 319, PID_SetupLCD_Cal, 1},
      {300, 100, PID_SetupLCD, 0},     {479, 1, PID_SetupLCD, 0},       {100, 0, PID_SetupLCD_Cal, 0},
      {300, 320, PID_SetupLCD_Cal, 0}, {480, 100, PID_SetupLCD_Cal, 0},
  };
  for (const Case& c : cases) {
    _PageInfo_d1 pg = PgInfo_All[PID_SetupLCD_Cal];
    pg.step = 0;
    EXPECT_EQ(touch(&pg, c.raw_x, c.raw_y), c.page) << c.raw_x << "," << c.raw_y;
    EXPECT_EQ(pg.page, c.page);
    if (c.page == PID_SetupLCD_Cal) {
      EXPECT_EQ(pg.step, c.step) << c.raw_x << "," << c.raw_y;
    }
  }
  EXPECT_TRUE(runner::journal().empty());
}

TEST_F(GuiCalPage, TouchOutsideThePanelRangeIsIgnored) {
  const Point outside[] = {{0, 100}, {100, 320}, {480, 100}, {100, 0}, {-5, -5}};
  for (const Point& p : outside) {
    _PageInfo_d1 pg = PgInfo_All[PID_SetupLCD_Cal];
    pg.step = 3;
    TsCal_v1.p3x = TsCal_v1.p3y = 7;
    EXPECT_EQ(touch(&pg, p.x, p.y), PID_SetupLCD_Cal);
    EXPECT_EQ(pg.step, 3);
    EXPECT_EQ(TsCal_v1.p3x, 7);
  }
  _PageInfo_d1 pg = PgInfo_All[PID_SetupLCD_Cal];
  pg.step = 3;
  EXPECT_EQ(touch(&pg, 479, 319), PID_SetupLCD_Cal);
  EXPECT_EQ(pg.step, 4);
  EXPECT_EQ(TsCal_v1.p3x, 479);
}

TEST_F(GuiCalPage, RoundsDifferingByMoreThanTwentyCountACompareError) {
  Round r1 = kGood, r2 = kGood;
  r1[0].x = 90;  // dx1 150
  r2[0].x = 65;  // dx1 175
  testing::internal::CaptureStdout();
  calibrate(r1, r2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Touch_Cal] 41 compare dtx1=025 "), std::string::npos) << out;
  EXPECT_EQ(out.find("[Touch_Cal] 42"), std::string::npos);
  const std::vector<std::string> log = card_log_lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("touch_save_cal_err=1 "), std::string::npos);
}

TEST_F(GuiCalPage, ClampsAreNumberedPerRoundAndLimit) {
  Round r1 = kGood, r2 = kGood;
  r1[0].x = 200;  // dx1 40: below, line 01
  r2[4].y = 190;  // yc 30: above, line 40
  testing::internal::CaptureStdout();
  calibrate(r1, r2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Touch_Cal] 01 vx1=0200 dx1=0140 "), std::string::npos) << out;
  EXPECT_NE(out.find("[Touch_Cal] 40 yc1=0190 dyc=0022 "), std::string::npos) << out;
}

// The saved dy range reaches past what the touch thread accepts: 21 is
// saved as it is and limited, with an error, when the thread next loads it.
TEST_F(GuiCalPage, OffsetTwentyOneIsSavedAndLimitedOnTheNextLoad) {
  Round r = kGood;
  r[4].y = 181;
  calibrate(r, r);
  EXPECT_EQ(tree()->read("/data/etc/tscal_dy"), "021\n");
  EXPECT_EQ(Touch_Cal_Flag, 0);
  EXPECT_EQ(Gui_Touch_Load_Calibration(), 1);
  EXPECT_EQ(TsPos_Last.dy, 20);
}

TEST_F(GuiCalPage, ThirdFailedCalibrationIsKeptWithoutOffer) {
  for (int i = 1; i <= 3; ++i) {
    Touch_Cal_Flag = 0;
    calibrate(kTargets, kTargets);
    EXPECT_EQ(Touch_Cal_Flag, i < 3 ? 1 : 0) << i;
    EXPECT_EQ(Touch_Cal_Count, i < 3 ? i : 0) << i;
    EXPECT_EQ(card_log_lines().size(), static_cast<size_t>(i < 3 ? i : 2)) << i;
  }
  EXPECT_EQ(tree()->read("/data/etc/tscal_x"), "1150\n");
}

// The portrait model turns the raw axes: points that are good there are
// far out on the other models.
TEST_F(GuiCalPage, PortraitModelHasItsOwnDistances) {
  constexpr Round kTurned = {{{405, 84}, {405, 236}, {75, 236}, {75, 84}, {242, 166}}};
  struct Case {
    int model;
    const char* x_file;
    int count;
  };
  const Case cases[] = {{5, "1272\n", 0}, {3, "1377\n", 1}};
  for (const Case& c : cases) {
    Cfg_Model_Number = c.model;
    Touch_Cal_Count = 0;
    calibrate(kTurned, kTurned);
    EXPECT_EQ(tree()->read("/data/etc/tscal_x"), c.x_file) << c.model;
    EXPECT_EQ(Touch_Cal_Count, c.count) << c.model;
  }
}

TEST_F(GuiCalPage, ReturnToSetupLcdResetsTheCalibrationStep) {
  PgInfo_All[PID_SetupLCD].step = 3;
  _PageInfo_d1 pg = PgInfo_All[PID_SetupLCD_Cal];
  pg.step = 0;
  EXPECT_EQ(touch(&pg, 300, 100), PID_SetupLCD);
  EXPECT_EQ(pg.page, PID_SetupLCD);
  EXPECT_EQ(pg.step, 0);
  EXPECT_EQ(PgInfo_All[PID_SetupLCD].from_page, PID_SetupLCD_Cal);
}

}  // namespace
