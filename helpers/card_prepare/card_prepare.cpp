/*
 * Runs the card_prepare program: it sets up the run-state folders and the shared memory, waits for
 * a card and readies its layout, reads the configuration packet, applies the command line, then
 * loads and publishes the configuration and copies the web files. After that it watches the card
 * until SD_Check_Run_Flag is 0. A missing card blinks the LEDs and prompts, and a newly present
 * card turns the LEDs off and reboots.
 */
#include "card_prepare.h"

#include <cstdlib>

#include "card.h"
#include "card_steps.h"
#include "clock.h"
#include "config_boot.h"
#include "config_files.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "plix_cfg_file.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "start_banner.h"
#include "util_files.h"

// Set to 1 by Card_Prepare_Main before anything else; the watcher reads it once per pass.
std::atomic<int> SD_Check_Run_Flag{0};

namespace {

constexpr int kWebCopyWaitMs = 20;
int ZVDBG_vChar = 0;

void Load_And_Publish_Config() {
  // The load runs first, so the publish sends the record it has just loaded.
  Load_Config_Data_Process(0);
  Card_Publish_Config();
}

}  // namespace

void Init_Value_card_prepare() {}
void Init_System_card_prepare() {}

int Card_prepare_SdCard_First_Function() {
  Card_Wait_Insert_Loop();
  // The return value is not used by Card_Prepare_Main; the program goes on even with an unusable
  // card.
  return Card_First_Prepare({"Card_prepare_SdCard_First_Function", true, true});
}

void SD_Check_While_Loop() {
  Card_Wait_State st;
  // Starting from the current state means a card already in at start does not cause a reboot.
  int before = isExist_SdCard();
  while (SD_Check_Run_Flag.load() != 0) {
    SdCard_In_State = isExist_SdCard();
    if (SdCard_In_State == 0) {
      Card_No_Card_Pass(&st);
    } else if (SdCard_In_State != before) {
      SD_Card_Check_Led_OnOff(0);
      runner::system("/sbin/reboot");
    }
    before = SdCard_In_State;
    // A card that stays in is polled at the same pace, not in a busy loop.
    clk::sleep_ms(kCardPassMs);
  }
}

int Card_Prepare_Main(int argc, char** argv) {
  Cfg_Model_Number = 0;
  SD_Check_Run_Flag = 1;
  Helper_Print_Start_Banner("card_prepare", "2019.05.31", "v0.05.31", __DATE__, __TIME__);
  Make_tmp_run_state();
  Make_data_run_state();
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_card_prepare();
  Init_System_card_prepare();

  Card_prepare_SdCard_First_Function();

  // Read before the command line, which starts from this record's debug level and channel.
  Read__shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  int arg_level = 0;
  Helper_Apply_Command_Line(argc, argv, &ZVDBG_vChar, &arg_level);
  // The same start line as gps_daemon, on purpose: log readers key on it.
  Helper_Print_Start_Line("[gps_daemon]", arg_level);

  Load_And_Publish_Config();
  runner::system("cp /system/share/html/* /tmp/html/");
  clk::sleep_ms(kWebCopyWaitMs);

  SD_Check_While_Loop();
  return 0;
}
