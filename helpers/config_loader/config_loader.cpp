#include "config_loader.h"

#include <cstdlib>

#include "card.h"
#include "card_steps.h"
#include "clock.h"
#include "config_boot.h"
#include "config_files.h"
#include "config_print.h"
#include "config_record.h"
#include "config_validate.h"
#include "controller_globals.h"
#include "log_line.h"
#include "model_files.h"
#include "model_table.h"
#include "plix_cfg_file.h"
#include "rear_camera_type.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "start_banner.h"
#include "util_files.h"

namespace {

constexpr int kStepWaitMs = 10;
constexpr const char* kUnmountCard = "/bin/umount /mnt/extsd";
int ZVDBG_vChar = 0;

// Command line as read: -1 where an argument was not given.
struct Loader_Args {
  int model = 0;
  int sub = -1;
  int level = -1;
  int channel = -1;
};

Loader_Args Parse_Args(int argc, char** argv) {
  Loader_Args a;
  if (argc > 1) a.model = atoi(argv[1]);
  if (argc > 2) a.sub = atoi(argv[2]);
  if (argc > 3) a.level = atoi(argv[3]);
  if (argc > 4) a.channel = atoi(argv[4]);
  return a;
}

void Apply_Debug_Args(const Loader_Args& a) {
  if (a.level >= 0) ZVDBG_Level = Cfg_V07_VerSet_.debug_level = a.level;
  if (a.channel >= 0) ZVDBG_vChar = Cfg_V07_VerSet_.debug_channel = a.channel;
}

void Unmount_Card() {
  runner::system(kUnmountCard);
  clk::sleep_ms(kStepWaitMs);
}

void Publish_Config() {
  Card_Publish_Config();
  char osd[sizeof Cfg_V07_VerSet_.osd_model_name + 1];
  Cfg_Text_Copy(osd, Cfg_V07_VerSet_.osd_model_name, sizeof Cfg_V07_VerSet_.osd_model_name);
  Log_Line("[config_loader] printf v3Cfg_Run_ osd=%s \r\n", osd);
  Config_Print(&v3Cfg_Run_);
}

void Set_Model_Flags() {
  Set_Use_Model_Type_Define(Cfg_Model_Number);
  Check_Rear_Camera_Type_from_runs_file();
}

// The model comes from the card's record; a card without one publishes
// nothing, so no cleared record reaches any copy.
void Load_From_Card() {
  Mount_ext_SdCard();
  clk::sleep_ms(kStepWaitMs);
  const int bytes_card = Load_Config_Data_from_SDcard(&v3Cfg_Run_);
  if (bytes_card < CONFIG_DATA_SIZE) {
    Log_Line("[config_loader] no configuration on the card (bytesCard=%d): nothing published \r\n", bytes_card);
    Unmount_Card();
    return;
  }
  Sub_Model_Number = Read_Sub_ModelName_from__Card_zvmodelname_txt();
  char name[sizeof v3Cfg_Run_.model_name + 1];
  Cfg_Text_Copy(name, v3Cfg_Run_.model_name, sizeof v3Cfg_Run_.model_name);
  Arg_Model_Number = Cfg_Model_Number = Get_Model_Number_from_Model_Name(name);
  // The card's file is outside input: range-checked for its model, as every
  // record the controller loads, before any copy is written.
  isValid_config_data(&v3Cfg_Run_);
  Log_Line("[config_loader] Start Arg_Model_Number=%d  Sub_Model_Number=%d  bytesCard=%d \r\n", Arg_Model_Number,
           Sub_Model_Number, bytes_card);
  Set_Model_Flags();
  Cfg_T07_VerSet_.model_number = Cfg_Model_Number;
  Cfg_T07_VerSet_.sub_model_number = Sub_Model_Number;
  Make_OSD_Model_Name__for_Rec(Cfg_Model_Number, Sub_Model_Number);
  Publish_Config();
  Unmount_Card();
}

void Load_With_Model(const Loader_Args& a) {
  Arg_Model_Number = Cfg_Model_Number = a.model;
  // Without the layout the card is read as FAT and let go at the end; a
  // card with the layout stays mounted for the programs that follow.
  const bool fat = SdCard_First_Format_Check() == 3;
  if (fat) {
    Mount_ext_SdCard();
    clk::sleep_ms(kStepWaitMs);
  }
  Sub_Model_Number = a.sub >= 0 ? a.sub : Read_Sub_ModelName_from__Nand_zvmodelname_txt();
  Log_Line("[config_loader] Start Arg_Model_Number=%d  Sub_Model_Number=%d \r\n", Arg_Model_Number, Sub_Model_Number);
  Set_Model_Flags();
  Load_Config_Data_Process(0);
  Publish_Config();
  if (fat) Unmount_Card();
}

}  // namespace

int Config_Loader_Main(int argc, char** argv) {
  Cfg_Model_Number = 0;
  Helper_Print_Start_Banner("config_loader", "2019.05.31", "v0.05.31", __DATE__, __TIME__);
  const Loader_Args args = Parse_Args(argc, argv);

  Make_tmp_run_state();
  Make_data_run_state();
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_Config();
  Init_Value_Util();
  Init_System_Config();
  Init_System_Util();
  Apply_Debug_Args(args);

  Log_Line("[config_loader] Process test start!! v_DebugLv=%d \r\n", args.level >= 0 ? args.level : 0);
  SdCard_In_State = isExist_SdCard();
  if (args.model < 1)
    Load_From_Card();
  else
    Load_With_Model(args);
  return 0;
}
