// The GPS module's globals as a fresh process has them.
// Left alone: the drive log's drop-log pacing, drop_log_secs and drop_logged
// (private; Init_GpsData_File_Buffer starts it over, as the drive log's
// start does).
#include "drive_log.h"
#include "fresh_process.h"
#include "gps_module.h"
#include "uart0_link.h"

namespace testsupport {

void fresh_gps_words() {
  // Receiver link, parser and receiver control.
  zero(GpsHd, GpsTimer, Gps_Run_Flag, Gps_Pwr_State, Gps_RxQ_Buff, Gps_RxQ_In, Gps_RxQ_Out, Gps_RxQ_FullCnt);
  zero(Gps_RxD_Line, Gps_RxD_Cnt, Gps_RxD_Type, Gps_Parser_Type, Gps_Line_Cnt, Udr_Line_Cnt, Gps_Str_Length,
       Gps_LnQ_FullCnt, GdChk);
  zero(Gps_SNR, Gln_SNR, GpsSnr_1s_Flag, GlnSnr_1s_Flag, GpsSnr_Debug, GlnSnr_Debug, GgsaD, GSA_bank);
  zero(GSV_start_flag, Gpgga_First_Flag, SetTime_Gps_First, Dbg_Line_Cnt, Gps_Acc_State, Gps_Rx_Loop_Flag);
  zero(Udr_Ver_Test_Flag, GPS_Reset_Flag, GPS_Reset_Step, GPS_Reset_Tcnt, Gps_P_OnOff);
  Gps_Rx_Fd = -1;
  Udr_Ver_Test_Count = 3;

  // The external serial link.
  zero(U0_Run_Flag, U0_RxQ_Buff, U0_RxQ_In, U0_RxQ_Out, U0_RxD_Line, U0_RxD_Cnt, U0_RxD_Type, U0_Line_Cnt,
       U0_Str_Length, U0Chk);
  zero(Uart0_Power_State, Uart0_Out_Flag, Uart0_Out_Count, Uart0_Old_Value, U0_Timer);
  zero(Uart_Save_Onn, Uart_Save_Off, Uart_Save_Flag, Uart_Save_Count);
  U0_Rx_Fd = -1;

  // The drive log: its buffers, the flash header and the old-log list.
  zero(Flash_Setting_rData, Flash_memwData, Flash_wData, Flash_mem_data_count, Flash_cnt);
  _MAX_FLASH_MEM_DATA_COUNT_ = Flash_Save_Period = 1;
  if (drv_file_list != nullptr) {
    clearList(drv_file_list);
    delete drv_file_list;
  }
  zero(drv_file_list);
  zero(GpsDB1, GpsDB2, GpsDB1_Size, GpsDB2_Size, GpsDB_SaveFlag, GpsDB_SaveSize, GpsDB_SecBytes, GpsDB_DropCnt);
  zero(GpsDB_FileName, GpsDB_FileSize, GpsDB_FileCnt, GpsDB_TimeCnt, GpsDB_Led_State, GpsDB_Led_Hook);
  GpsDB_Buff_Num = 1;
}

}  // namespace testsupport
