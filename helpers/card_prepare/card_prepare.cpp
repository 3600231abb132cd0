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

std::atomic<int> SD_Check_Run_Flag{0};

namespace {

constexpr int kWebCopyWaitMs = 20;
int ZVDBG_vChar = 0;

void Apply_Command_Line(int argc, char** argv, int* arg_level) {
  ZVDBG_Level = Cfg_V07_VerSet_.debug_level;
  ZVDBG_vChar = Cfg_V07_VerSet_.debug_channel;
  Cfg_Model_Number = argc > 1 ? atoi(argv[1]) : Cfg_T07_VerSet_.model_number;
  Sub_Model_Number = argc > 2 ? atoi(argv[2]) : Cfg_T07_VerSet_.sub_model_number;
  if (argc > 3) ZVDBG_Level = Cfg_V07_VerSet_.debug_level = *arg_level = atoi(argv[3]);
  if (argc > 4) ZVDBG_vChar = Cfg_V07_VerSet_.debug_channel = atoi(argv[4]);
}

void Load_And_Publish_Config() {
  Load_Config_Data_Process(0);
  Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
  After_Coversion_save_file(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  Make_Data_plix_cfg_file();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&v3Cfg_Run_);
  ZV_Write_Config_to_Card(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_Nand(bytes, CONFIG_DATA_SIZE);
  Write_shm_packet_cfg(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_tmp(bytes, CONFIG_DATA_SIZE);
}

}  // namespace

void Init_Value_card_prepare() {}
void Init_System_card_prepare() {}

int Card_prepare_SdCard_First_Function() {
  Card_Wait_Insert_Loop();
  return Card_First_Prepare({"Card_prepare_SdCard_First_Function", true, true});
}

void SD_Check_While_Loop() {
  Card_Wait_State st;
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
  Helper_Print_Start_Banner("card_prepare", "2019.05.31", "v0.05.31");
  Make_tmp_run_state();
  Make_data_run_state();
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_card_prepare();
  Init_System_card_prepare();

  Card_prepare_SdCard_First_Function();

  Read__shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  int arg_level = 0;
  Apply_Command_Line(argc, argv, &arg_level);
  char osd[sizeof Cfg_V07_VerSet_.osd_model_name + 1];
  Cfg_Text_Copy(osd, Cfg_V07_VerSet_.osd_model_name, sizeof Cfg_V07_VerSet_.osd_model_name);
  Log_Line("[gps_daemon] Start Cfg_Model_Number=%d Sub_Model_Number=%d v_DebugLv=%d osd=%s \r\n", Cfg_Model_Number,
           Sub_Model_Number, arg_level, osd);
  Set_Use_Model_Type_Define(Cfg_Model_Number);
  v3_Set_Cfg_V01_Videos__res_to_rear_cam_type(v3Cfg_Run_.rear_cam_res);

  Load_And_Publish_Config();
  runner::system("cp /system/share/html/* /tmp/html/");
  clk::sleep_ms(kWebCopyWaitMs);

  SD_Check_While_Loop();
  return 0;
}
