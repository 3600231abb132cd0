// The controller's screen orders drawn by the real painter: each order goes
// through the GUI run time, the worker loop's drawing runs the painter in
// the tree, and the PNG shows the page with its popup image.
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_words.h"
#include "painter_fixture.h"

namespace {

class ScreenOrders : public PainterTest {
 protected:
  void SetUp() override {
    PainterTest::SetUp();
    Init_Value_kr220_gui();
  }
  // The worker loop's pass.
  void worker_pass() {
    ASSERT_GT(Th_A2_GuiImage, 0);
    Th_A2_GuiImage = 0;
    ASSERT_EQ(runner::exit_code(runner::system(kPainterCommand)), 0);
  }
  // The popup image's centre pixel decodes to its record.
  void expect_popup(const std::string& file, int rec) {
    ASSERT_TRUE(painted(file)) << file;
    const _PNG_Img_Info& p = iPng[rec];
    EXPECT_EQ(probe(file, p.x + p.w / 2, p.y + p.h / 2).record, rec) << file;
  }
};

TEST_F(ScreenOrders, EachOrderLeavesItsPageWithThePopup) {
  Image_Order__No_SdCard();
  worker_pass();
  expect_popup("02-Common-s0-p5.png", 303);

  Gui_Image_Order__with_PageID_Step(PID_Common, 0);
  PgInfo_All[PID_Common].popup_no = 0;
  Image_Order_PopUp__Now_motion_recorder(&PgInfo_Start);
  worker_pass();
  expect_popup("02-Common-s0-p27.png", 312);

  Image_Order_PopUp__HighTemp_Start(&PgInfo_Start);
  worker_pass();
  expect_popup("36-LcdOff-s0-p17.png", 298);

  Gui_Image_Order__with_PageID_Step(PID_SetupMain, 0);
  Image_Order_PopUp__RearCam_Removed(&PgInfo_Start, 50);
  worker_pass();
  expect_popup("26-SetupMain-s0-p12.png", 293);
}

}  // namespace
