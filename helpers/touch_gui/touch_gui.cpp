/*
 * Runs the GUI as a process of its own. Start_Up_touch_gui attaches the shared areas and loads
 * values, the PNG table and the running configuration. It then applies the command line, sets up
 * the start page and starts the touch thread. Main_Loop_touch_gui repeats a pass of about 50 ms
 * forever: each pass checks touches, does the 50 ms work and handles the paint request. Every
 * second pass runs the 100 ms page, popup and timer work, every sixth reads orders from shared
 * memory, and every twentieth runs the one-second timer, all sharing the page state PgInfo_Start.
 */
#include "touch_gui.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "config_change.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "gui_cliplist.h"
#include "gui_dispatch.h"
#include "gui_orders.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "log_line.h"
#include "model_table.h"
#include "page_init.h"
#include "page_packet.h"
#include "png_table.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "start_banner.h"
#include "util_files.h"

std::atomic<int> Start_RunTh_Flag{0};
int ZVDBG_vChar = 0;
Gps_PsData GpsHd;
_CONFIG_CHECK_REBOOT Load_gui_check;

namespace {

constexpr int kPortraitModel = 5;
constexpr const char* kPortraitPainter = "/tmp/GUI/page_painter_kt600";
constexpr uint64_t kPassSleepUs = 49900;

pthread_t th_Gui_Touch;

}  // namespace

void Init_Value_touch_gui() {
  Init_Value_kr220_gui();
  memset(&GpsHd, 0, sizeof GpsHd);
}
void Init_System_touch_gui() {}

void Start_Up_touch_gui(int argc, char** argv) {
  Cfg_Model_Number = 0;
  Helper_Print_Start_Banner("touch_gui", "2021.02.10", "ZQ 1_8_9", __DATE__, __TIME__);
  Make_tmp_run_state();
  Make_data_run_state();
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_touch_gui();
  Init_System_touch_gui();
  Png_Info_480x320_ID_Path_All();

  Read__shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  int arg_level = 0;
  // Without arguments the model is the one the configuration runs with.
  Helper_Apply_Command_Line(argc, argv, &ZVDBG_vChar, &arg_level);
  // The same start line as gps_daemon, on purpose: log readers key on it.
  Helper_Print_Start_Line("[gps_daemon]", arg_level);

  Init_Value_PageID_All();
  Start_page_kr220_gui_preview(&PgInfo_Start);
  Printf_Value_PageID_All();

  pthread_create(&th_Gui_Touch, nullptr, Thread_Loop_Gui_Touch, nullptr);
  Start_RunTh_Flag = 1;
  Start_RunTh_Gui = 1;
}

void Gui_Image_Print_Action_with_Vod_Play() {
  // Model 5 uses the portrait painter; every other model uses the default painter command.
  Gui_Worker_Paint_Step(Cfg_Model_Number == kPortraitModel ? kPortraitPainter : kPainterCommand);
  std::string path;
  if (Vod_Play_Take_Request(&path) == 1) Log_Line("V_PLAY_STATE_RUN =%s \r\n", path.c_str());
}

void Main_Loop_touch_gui() {
  for (unsigned pass = 1;; ++pass) {
    const bool pass_100ms = pass % 2 == 0;
    if (pass_100ms) {
      Gui_Timer_500ms__period();
      Gui_Timer_100ms__period();
    }
    // Cleared at the start of each pass, so the touch check and the 100 ms function never see a
    // check left from the pass before.
    memset(&Load_gui_check, 0, sizeof Load_gui_check);
    if (pass % 6 == 0) Check_Order_from_shmem(&PgInfo_Start);
    Check_Touch_Down_Up_State(&PgInfo_Start, &Load_gui_check);
    if (pass_100ms) {
      Gui_Timer_100ms__Page_Change_Check(&PgInfo_Start);
      Gui_Timer_100ms_Function(&PgInfo_Start, &Load_gui_check);
      Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start);
    }
    Gui_Timer_50ms_Function(&PgInfo_Start, &GpsHd);
    Gui_Image_Print_Action_with_Vod_Play();
    // 49.9 ms of sleep plus the pass's own work make one pass about 50 ms, so pass % 2 marks 100
    // ms and pass % 20 one second.
    clk::sleep_us(kPassSleepUs);
    if (pass % 20 == 0) Gui_Timer_1sec__period();
  }
}
