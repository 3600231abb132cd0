// A model's board tree with a fake clock, fresh shared memory and the
// controller's globals as in a fresh process, then set by its own
// initialisers as at start-up.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "board_tree.h"
#include "clock.h"
#include "controller_globals.h"
#include "gps_module.h"
#include "gui_runtime.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "page_init.h"
#include "page_packet.h"
#include "rtc_clock.h"
#include "runner.h"
#include "shm_areas.h"
#include "touch_dev.h"
#include "v3start.h"

// Every global of the controller and of the libraries it links at a fresh
// process's value (fresh_controller.cpp). Only while no thread of the
// controller runs.
void fresh_controller_words();

class ControllerTest : public ::testing::Test {
 protected:
  // Model of the board; tests that need another one call Start(model).
  void SetUp() override { Start(3); }
  void TearDown() override {
    Start_RunTh_Flag = 0;
    Start_RunTh_Gui = 0;
    Detach_All_Shm_Id_cmd_packet(0);
    testsupport::ipc_purge();
    clk::on_sleep(nullptr);
    clk::real();
    board::set_touch(nullptr);
    tree_.reset();
  }

  void Start(int model) {
    if (tree_) TearDown();  // a case's threads are joined by then
    fresh_controller_words();
    tree_ = std::make_unique<testsupport::BoardTree>(model);
    // No touch input in the controller's tests: the GUI touch thread finds
    // no device and ends, so the threads can be joined.
    touch_.open_ok = false;
    board::set_touch(&touch_);
    struct tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 13;
    t.tm_min = 0;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    clk::fake({mktime(&t), 42517000}, {1000, 0});
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
    Arg_Model_Number = Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    Init_Value_v3start();
    Init_Value_kr220_gui();
    Init_Value_PageID_All();
    runner::clear_journal();
  }

  testsupport::BoardTree& tree() { return *tree_; }

  // Runner journal lines that start with prefix.
  static std::vector<std::string> journal_of(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : runner::journal())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  std::unique_ptr<testsupport::BoardTree> tree_;
  board::FakeTouch touch_;
};
