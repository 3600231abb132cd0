// Hit boxes of the frame and the icon grids, the dispatcher's three
// results and the origin bookkeeping of CommonSet_Change_PID_PgInfo_All_flag2.
#include "runtime_fixture.h"

namespace {

using GuiDispatch = GuiRunTest;

// The full frame check must give 5 for x 21..77 and 6 for x 79..135 in the top button row; x=78
// between them falls to 7. It must give 1 to 4 for the four corner squares and 121 and 122 for the
// top and bottom strips. Any other point from 11,11 to 469,309 gives 7, and points outside all
// boxes give 0.
TEST(GuiHitBoxes, FramePointsToCodes) {
  struct Case {
    int x, y, code;
  };
  const Case cases[] = {
      {21, 16, 5},   {77, 64, 5},   {78, 40, 7},   {79, 40, 6},   {135, 64, 6},  {136, 40, 7},
      {50, 65, 7},   {50, 10, 0},   {11, 11, 7},   {469, 309, 7}, {470, 200, 0}, {10, 10, 0},
      {4, 4, 1},     {9, 9, 1},     {471, 4, 2},   {476, 9, 2},   {4, 311, 3},   {9, 316, 3},
      {476, 316, 4}, {477, 316, 0}, {3, 4, 0},     {300, 5, 121}, {300, 15, 7},  {261, 1, 121},
      {459, 10, 121}, {460, 5, 0},  {300, 0, 0},   {100, 315, 122}, {100, 309, 7}, {31, 319, 122},
      {229, 310, 122}, {230, 315, 0}, {100, 320, 0}, {240, 160, 7}, {480, 320, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Ts_Check__Home_Back_Button(c.x, c.y), c.code) << c.x << "," << c.y;
  // The corner check alone gives 4 at the bottom right and 0 at the centre.
  EXPECT_EQ(Ts_Check__Left_Right_Top_Bottom(476, 316), 4);
  EXPECT_EQ(Ts_Check__Left_Right_Top_Bottom(240, 160), 0);
  // At 300,15 the full check gives 7, while the strip check alone gives 121, so in the full check
  // the body code wins there.
  EXPECT_EQ(Ts_Check__Top_Bottom_String_Debug(300, 15), 121);  // the strip alone, without the frame
  EXPECT_EQ(Ts_Check__Top_Bottom_String_Debug(100, 305), 122);
}

// Each grid numbers its icons per row, 101 upward in one row and 111 upward in another. Gaps give
// 0. For example, on the M2 grid x=240 is a gap and 241 starts icon 102; on the M5 grid 108 is a
// gap and 109 starts 102.
TEST(GuiHitBoxes, IconGridsPointsToCodes) {
  using Grid = int (*)(int, int);
  struct Case {
    Grid grid;
    int x, y, code;
  };
  const Case cases[] = {
      {Ts_Check__M2_Icon_Array_PM, 240, 100, 0},   {Ts_Check__M2_Icon_Array_PM, 241, 100, 102},
      {Ts_Check__M2_Icon_Array_PM, 61, 81, 101},   {Ts_Check__M2_Icon_Array_PM, 60, 100, 0},
      {Ts_Check__M2_Icon_Array_PM, 100, 80, 0},    {Ts_Check__M2_Icon_Array_PM, 100, 209, 101},
      {Ts_Check__M2_Icon_Array_PM, 100, 210, 0},   {Ts_Check__M2_Icon_Array_PM, 100, 212, 0},
      {Ts_Check__M2_Icon_Array_PM, 100, 215, 0},   {Ts_Check__M2_Icon_Array_PM, 100, 216, 111},
      {Ts_Check__M2_Icon_Array_PM, 419, 279, 112}, {Ts_Check__M2_Icon_Array_PM, 420, 279, 0},
      {Ts_Check__M2_Icon_Array_PM, 100, 280, 0},   {Ts_Check__M3_Icon_Array_PM, 179, 100, 101},
      {Ts_Check__M3_Icon_Array_PM, 180, 100, 0},   {Ts_Check__M3_Icon_Array_PM, 181, 100, 102},
      {Ts_Check__M3_Icon_Array_PM, 300, 250, 0},   {Ts_Check__M3_Icon_Array_PM, 301, 250, 113},
      {Ts_Check__M34_Icon_Array_PM, 301, 250, 113}, {Ts_Check__M34_Icon_Array_PM, 420, 250, 0},
      {Ts_Check__M4_Icon_Array_PM, 31, 100, 101},  {Ts_Check__M4_Icon_Array_PM, 135, 100, 0},
      {Ts_Check__M4_Icon_Array_PM, 136, 100, 102}, {Ts_Check__M4_Icon_Array_PM, 345, 250, 0},
      {Ts_Check__M4_Icon_Array_PM, 449, 250, 114}, {Ts_Check__M4_Icon_Array_PM, 450, 250, 0},
      {Ts_Check__M45_Icon_Array_PM, 29, 100, 101}, {Ts_Check__M45_Icon_Array_PM, 134, 100, 0},
      {Ts_Check__M45_Icon_Array_PM, 451, 250, 114}, {Ts_Check__M45_Icon_Array_PM, 346, 250, 0},
      {Ts_Check__M5_Icon_Array_PM, 21, 100, 101},  {Ts_Check__M5_Icon_Array_PM, 108, 100, 0},
      {Ts_Check__M5_Icon_Array_PM, 109, 100, 102}, {Ts_Check__M5_Icon_Array_PM, 283, 250, 113},
      {Ts_Check__M5_Icon_Array_PM, 372, 250, 0},   {Ts_Check__M5_Icon_Array_PM, 459, 250, 115},
      {Ts_Check__M5_Icon_Array_PM, 460, 250, 0},   {Ts_Check__M5_Icon_Array_PM, 20, 250, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.grid(c.x, c.y), c.code) << c.x << "," << c.y;
}

// Changes a slot and stays on its page, so the dispatcher must report 1.
int slot9_value(_Touch_Get_Data*, _PageInfo_d1* pg) {
  pg->slot[9].value += 1;
  return pg->page;
}
// Writes only next_page, from_page, from_step and a reserved byte. The dispatcher must treat that
// as no change (result 0).
int origin_only(_Touch_Get_Data*, _PageInfo_d1* pg) {
  pg->next_page = 99;
  pg->from_page = 7;
  pg->from_step = 3;
  pg->reserved96[0] = 1;
  return pg->page;
}
// Replaces the packet with another page's, so the dispatcher must report 2.
int to_setup_main(_Touch_Get_Data*, _PageInfo_d1* pg) {
  *pg = PgInfo_All[PID_SetupMain];
  return PID_SetupMain;
}

TEST_F(GuiDispatch, ResultsZeroOneAndTwo) {
  _Touch_Get_Data ts{};
  ts.x = 200;
  ts.y = 100;
  _PageInfo_d1 cur = PgInfo_All[PID_SetupVideo];
  _PageInfo_d1 out{};
  out.page = 77;
  const _PageInfo_d1 untouched = out;

  // A touch that changes nothing: the rear brightness icon without a rear camera.
  LCD_RearCam_check = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Ts_Get_PageId_from_All__Change(&ts, &cur, &out), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[get_pid] x_y=200_100 pos_no=022 pg_here=28 page_id=28 step=00,00,05_00,00 flag=3 \r\n"),
            std::string::npos)
      << log;
  // On result 0 the output packet must stay as it was, over all kPacketSize bytes.
  EXPECT_EQ(memcmp(&out, &untouched, kPacketSize), 0);

  Ts_Set_Page_Handler(PID_SetupVideo, origin_only);  // bytes 4, 14, 15 and the rest take no part
  EXPECT_EQ(Ts_Get_PageId_from_All__Change(&ts, &cur, &out), 0);
  EXPECT_EQ(memcmp(&out, &untouched, kPacketSize), 0);

  Ts_Set_Page_Handler(PID_SetupVideo, slot9_value);
  const _PageInfo_d1 before = cur;
  EXPECT_EQ(Ts_Get_PageId_from_All__Change(&ts, &cur, &out), 1);
  // The handler works on a copy that lands in out, so out carries the incremented slot while cur
  // must stay byte-identical.
  EXPECT_EQ(out.slot[9].value, cur.slot[9].value + 1);
  EXPECT_EQ(memcmp(&cur, &before, kPacketSize), 0);  // the current packet is never written

  Ts_Set_Page_Handler(PID_SetupVideo, to_setup_main);
  EXPECT_EQ(Ts_Get_PageId_from_All__Change(&ts, &cur, &out), 2);
  EXPECT_EQ(out.page, PID_SetupMain);
}

TEST_F(GuiDispatch, IndexOutsideThePagesCallsNoHandler) {
  _Touch_Get_Data ts{};
  _PageInfo_d1 cur = PgInfo_All[PID_SetupVideo];
  _PageInfo_d1 out{};
  cur.page = 0;
  // Page 0 must return 0 with out untouched. Page 40 must return 2 with out a plain copy of cur.
  EXPECT_EQ(Ts_Get_PageId_from_All__Change(&ts, &cur, &out), 0);
  EXPECT_EQ(out.page, 0);
  cur.page = 40;
  EXPECT_EQ(Ts_Get_PageId_from_All__Change(&ts, &cur, &out), 2);
  EXPECT_EQ(memcmp(&out, &cur, kPacketSize), 0);
}

// A blank touch at 0,0 on every page 1..kPageCount must return its own page and set next_page to
// it. Indexes 0 and 40 must have no handler.
TEST_F(GuiDispatch, EveryPageHasAHandlerThatReturnsItsPage) {
  _Touch_Get_Data ts{};
  for (int p = 1; p <= kPageCount; ++p) {
    ASSERT_NE(Ts_Get_Page_Handler(p), nullptr) << p;
    _PageInfo_d1 work = PgInfo_All[p];
    EXPECT_EQ(Ts_Get_Page_Handler(p)(&ts, &work), p);
    EXPECT_EQ(work.next_page, p);
  }
  EXPECT_EQ(Ts_Get_Page_Handler(0), nullptr);
  EXPECT_EQ(Ts_Get_Page_Handler(40), nullptr);
}

// Mode 1 must record only the origin (from_page, from_step) and leave step and popup fields alone.
// Mode 2 must also clear step, popup_bg and popup_no on both pages. Neither mode may set the
// origin page's own from_page.
TEST_F(GuiDispatch, OriginBookkeepingModes) {
  for (int p : {PID_SetupMain, PID_SetupAudio}) {
    PgInfo_All[p].step = 3;
    PgInfo_All[p].popup_bg = 1;
    PgInfo_All[p].popup_no = 25;
  }
  CommonSet_Change_PID_PgInfo_All_flag2(1, PID_SetupAudio, PID_SetupMain, 3);
  EXPECT_EQ(PgInfo_All[PID_SetupAudio].from_page, PID_SetupMain);
  EXPECT_EQ(PgInfo_All[PID_SetupAudio].from_step, 3);
  for (int p : {PID_SetupMain, PID_SetupAudio}) {
    EXPECT_EQ(PgInfo_All[p].step, 3);
    EXPECT_EQ(PgInfo_All[p].popup_no, 25);
  }
  CommonSet_Change_PID_PgInfo_All_flag2(2, PID_SetupAudio, PID_SetupMain, 4);
  EXPECT_EQ(PgInfo_All[PID_SetupAudio].from_step, 4);
  for (int p : {PID_SetupMain, PID_SetupAudio}) {
    EXPECT_EQ(PgInfo_All[p].step, 0);
    EXPECT_EQ(PgInfo_All[p].popup_bg, 0);
    EXPECT_EQ(PgInfo_All[p].popup_no, 0);
  }
  EXPECT_EQ(PgInfo_All[PID_SetupMain].from_page, 0);
}

}  // namespace
