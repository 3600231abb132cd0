// The GUI run time on fresh page packets: the fixture builds every packet,
// resets the run time as the controller does at start and offers readers
// of what was published and run.
#pragma once
#include <cstring>
#include <string>

#include "gui_dispatch.h"
#include "gui_fixture.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "page_init.h"
#include "run_tables.h"
#include "runner.h"

class GuiRunTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    Init_Value_PageID_All();
    Init_Value_kr220_gui();
    Init_Thread_Loop_Gui_Touch_Value();
    Cfg_V03_TuLcds_.backlight_on = 1;
    Cfg_V03_TuLcds_.temp_state = 0;
    runner::clear_journal();
  }

  static _PageInfo_d1 s_to_u() {
    _PageInfo_d1 pg;
    memcpy(&pg, Shm_addr_s_to_u, sizeof pg);
    return pg;
  }
  static int count_commands(const std::string& text) {
    int n = 0;
    for (const std::string& l : runner::journal()) n += l == text;
    return n;
  }
  static int painter_runs() { return count_commands(kPainterCommand); }
  static int backlight_offs() { return count_commands("/system/bin/lcd_bl set 0"); }
  // Puts page index at step on screen as a timer order would.
  static void on_screen(int index, int step = 0) {
    Gui_Image_Order__with_PageID_Step(index, step);
    Th_A2_GuiImage = 0;
  }
  // The worker loop's pass: true when a drawing was requested.
  static bool take_request() {
    const bool r = Th_A2_GuiImage > 0;
    Th_A2_GuiImage = 0;
    return r;
  }
};
