// The common library's globals as a fresh process has them.
// Left alone: v3Cfg_Run_Lock (a mutex); in shm_areas the "copy refused" log
// latch unknown_logged, the areas' own refusal latches (each attach clears
// its area's) and the event-log read buffer (filled before each use);
// ipc_wrappers' current_segment (set by ShareMemInit before its readers
// run, which only the phone-app server's client calls).
#include <cstring>

#include "config_record.h"
#include "controller_globals.h"
#include "fresh_process.h"
#include "gps_text.h"
#include "log_line.h"
#include "mevserver_client.h"
#include "model_files.h"
#include "model_table.h"
#include "order_cells.h"
#include "record_checks.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "util_devices.h"
#include "util_files.h"

namespace testsupport {

void fresh_common_words() {
  // Settings the controller owns, the model and the GUI's hook.
  zero(Cfg_Model_Number, Arg_Model_Number, Sub_Model_Number, SdCard_In_State, SdRatio_Margin_For_Config,
       Record_Type_Acc, Record_Type_Def, Record_First_Flag, Stop_to_Rec_Flag, Rec_to_Stop_Flag, Sd_Format_Gui_Type,
       SdFormat_from_Wifi_Flag, SdFormat_from_Period_Flag, Wifi_Server_Flag, Wifi_Server_Count, Need_Save_Config,
       OG_Ver_year, OG_Ver_month, OG_Ver_day, Flag_onGps_Init, LCD_RearCam_check, Request_Voice_Out_Now_Hook);
  zero(Set_Rear_2Ch, Use_LCD_Disp, Set_PMode_Sw, Set_Wifi_USB, Set_Button_W, Set_Button_M, Set_GpsM_UDR);
  zero(Sub_ModelName_Char);

  // The configuration records and the run tables.
  zero(v3Cfg_Run_, v3Cfg_Card, v3Cfg_Nand, v3Cfg_Temp, FWV_Change_Flag);
  zero(Cfg_T01_Videos_, Cfg_T02_Audios_, Cfg_T03_TuLcds_, Cfg_T04_DefFun_, Cfg_T05_AddFun_, Cfg_T06_AdasDr_,
       Cfg_T07_VerSet_, Cfg_T08_ObdInf_, Cfg_T09_On_Gps_, Cfg_T10_NextSt_, Cfg_T11_HmMenu_, Cfg_T12_DbgTst_);
  zero(Cfg_V01_Videos_, Cfg_V02_Audios_, Cfg_V03_TuLcds_, Cfg_V04_DefFun_, Cfg_V05_AddFun_, Cfg_V06_AdasDr_,
       Cfg_V07_VerSet_, Cfg_V08_ObdInf_, Cfg_V09_On_Gps_, Cfg_V10_NextSt_, Cfg_V11_HmMenu_, Cfg_V12_DbgTst_);
  zero(Cfg_Tall_Set, Cfg_Vall_Set);

  // The recording checks.
  zero(RecErr_Flag, RecErr_Count, RecErr_NoVoice_Flag, RecErr_ReStart_Cnt, RearVLoss_addLimit, rearConnectCheck);
  zero(RsSize_F_New, RsSize_F_Old, RsErr_F1_Count, RsErr_F_Count, RsErr_F_Flag);
  zero(RsSize_R_New, RsSize_R_Old, RsErr_R1_Count, RsErr_R_Count, RsErr_R_Flag);
  zero(Rs_FileSize_New, Rs_FileSize_Old, Rs_FileSize_Cnt1, Rs_FileSize_Count);

  // Shared-memory areas: detached, no ids.
  Detach_All_Shm_Id_cmd_packet(0);
  for (int* id : {&Shm_Id_cmd_order_, &Shm_Id_cmd_r_to_s, &Shm_Id_cmd_s_to_r, &Shm_Id_cmd_s_to_g, &Shm_Id_cmd_s_to_w,
                  &Shm_Id_cmd_s_to_u, &Shm_Id_cmd_u_to_s, &Shm_Id_pkt_gps, &Shm_Id_pkt_str, &Shm_Id_pkt_rec,
                  &Shm_Id_pkt_cfg, &Shm_Id_pkt_gui, &Shm_Id_pkt_vod})
    *id = -1;
  zero(Order_Take_Race_Hook);

  // The media server's client: deregistered (its lock freed), no ids.
  Mevserver_DeregClient();
  MevserverProcId = 0;
  MevserverMsgQId = MevserverShmId = -1;

  // Devices, debug level and the log's time text (this thread's copy).
  Wdt_Fd = i2cFd = -1;
  ZVDBG_Level = 1;
  zero(Debug_Prt_Count, timePrint);
}

}  // namespace testsupport
