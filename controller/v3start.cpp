/*
 * Brings the controller up and runs it. Start_Up_v3start sets the model, shared areas, values and
 * devices, starts the threads and checks the card. Start_Up_Arm_Board then arms the watchdog.
 * Main_Loop_v3start runs Tick_v3start each time 50 ms have accumulated, until Start_RunTh_Flag
 * drops, and Stop_Threads_v3start then joins the threads. Each tick holds Tick_Words_Lock for its
 * whole pass and uses sub-tick counters to pick which periodic steps run.
 */
#include "v3start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "config_boot.h"
#include "config_files.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "gps_text.h"
#include "uart0_link.h"
#include "ipc_wrappers.h"
#include "led.h"
#include "log_line.h"
#include "model_files.h"
#include "model_table.h"
#include "accel.h"
#include "adc.h"
#include "card.h"
#include "card_flow.h"
#include "config_change.h"
#include "event_key.h"
#include "event_log.h"
#include "gpio.h"
#include "gps_supervision.h"
#include "rear_camera.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "rtc_clock.h"
#include "speed_camera.h"
#include "temp_protect.h"
#include "wifi.h"
#include "power_flows.h"
#include "rear_camera_type.h"
#include "record_checks.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "step_records.h"
#include "sys_msg_server.h"
#include "time_base.h"
#include "util_devices.h"
#include "util_files.h"
#include "debug_order.h"
#include "voice.h"
#include "gps_module.h"
#include "gui_orders.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_touch.h"
#include "gui_words.h"
#include "page_init.h"
#include "page_packet.h"
#include "png_table.h"

// Filled from macros defined by the build.
const char kV3start_Build_Date[] = V3START_BUILD_DATE;
const char kV3start_Build_Time[] = V3START_BUILD_TIME;
const char kV3start_Build_Label[] = V3START_BUILD_LABEL;
const char kV3start_Fw_Text[] = V3START_FW_TEXT;

int Start_First_Flag = 0;
int ZVDBG_vChar = 0;
// Cleared at the start of 4.14 in every tick, then filled by the touch and 100 ms GUI steps.
// Check_Format_Reboot_for_Gui reads it at 4.16 of the same pass.
_CONFIG_CHECK_REBOOT Load_gui_check;

Step_Slots State_Flag;
Step_Slots Count_Step;
Step_Slots Timer_1sec;
Run_State_Words RunState_start;
Run_Timer_1sec RunTimer_1sec;

namespace {

constexpr int kTickUs = 50000;
// sysTime_tnus wraps at this value, so elapsed time is taken modulo it. Example: prev 9,990,000
// and now 20,000 give (20,000 + 10,000,000 − 9,990,000) % 10,000,000 = 30,000.
constexpr int kTnusWrap = 10000000;
constexpr int kLoopSleepMs = 10;
constexpr int kSyncWindowLo = 500000;
constexpr int kSyncWindowHi = 550000;
constexpr int kSyncPollMs = 5;
// With 5 ms sleeps, 2000 polls bound the wait to about ten seconds.
constexpr int kSyncPollMax = 2000;
constexpr int kWatchdogTimeoutS = 10;
constexpr int kPkSizeGps = 253;
// Starting at 14, the offset counter first wraps on the sixth tick. After that it wraps six ticks
// (300 ms) after each cnt_1sec wrap.
constexpr int kOfsCounterStart = 14;
constexpr int kWakeSendMs = 1000;

// These record what start-up created, so Stop_Threads_v3start joins only those threads and only
// once.
bool threads_started = false;
bool msg_thread_started = false;

// atoi yields 0 for text that is not a number, the same as a missing argument.
int arg_number(const char* s) { return atoi(s); }

}  // namespace

void V3_Printf_Start_Info() {
  Log_Line("\r");
  Log_Line("===start_info===: %s_%s_%s \r\n", "v3start_kr220", kV3start_Build_Label, kV3start_Fw_Text);
  Log_Line("=== %s_%s \r\n\r\n", kV3start_Build_Date, kV3start_Build_Time);
  Printf__Model_Name__Number();
}

void Init_Value_v3start() {
  Car_Volt_Type = 1;
  Start_First_Flag = 0;
  Record_First_Flag = 0;
  // The threads are created later, at 1.17, so they see 0 and wait until 1.18 sets the flag.
  Start_RunTh_Flag = 0;
  Record_Type_Def = 0;
  Record_Type_Acc = 0;
  Wifi_Server_Flag = 0;
  Init_Value_Card();
  Event_Enable_Falg = Event_Enable_Count = 0;
  Event_Led_Flag = 0;
  Rec_ReStart_Flag = 0;
  Config_Write_Flag = 0;
  Need_Save_Config = 0;
  MicOnOff_Change_Flag = 0;
  MicOnOff_State_Now = 0;
  Rtc_to_Sys_Flag = 0;
  Clock_Alarm_Old = 0;
  Gps_Start_Order = 1;
  // Kept from the device: every model takes the display paths after this.
  Use_LCD_Disp = 1;
  Init_a2_var_Common();
  Init_Value_for_High_Temperature();
  Init_Value_Config();
  Init_Value_Timer();
  Init_Value_Adc();
  Init_Value_Gpio();
  Init_Value_Gps();
  Init_Value_Gps_Supervision();
  Init_Value_Rear_Camera();
  Init_Value_Led();
  Init_Value_Util();
  Init_Value_Voice();
  Init_Value_Wifi();
  Init_Value_Accel();
  Init_Value_Test();
  Init_Value_Rec_Control();
  Init_Value_Rec_Status();
  Init_Value_Event_Log();
  Init_Value_Power_Flows();
  LCD_RearCam_check = 0;
}

void Init_System_v3start() {
  Init_System_Config();
  Init_System_Timer();
  Init_System_Adc();
  Init_System_Gpio();
  Init_System_Gps();
  Init_System_Led();
  Init_System_Util();
  Init_System_Voice();
  Init_System_Wifi();
  Init_System_Accel();
  Init_System_Test();
}

void Init_Thread_Loop_A1_Value() {
  SdFormatProc_State = SdFormatProc_Timer = 0;
  SdFormatProc_Step = 0;
  SD_Format_Step_Start = SdFormatPeriod_Start = SdFormat_A_Period_Flag = 0;
  Sd_Format_Gui_Type = 0;
}

void Init_Thread_Loop_A2_Value() { Th_A2_GuiImage = 0; }

// Example: after Gps_Float_to_Int, sizes up to 15 give 3, 16 to 32 give 2, and anything larger,
// such as 64, gives 1.
int Card_Margin_of_Size(float size_gb) {
  // The kernel's text may hold any number: converted as the target does.
  const int size = Gps_Float_to_Int(size_gb);
  if (size <= 15) return 3;
  if (size <= 32) return 2;
  return 1;
}

void Start_Up_Card_Check() {
  // With no card, the NAND configuration is loaded and converted into the run tables right here,
  // and the out and reboot counters start from 0.
  SdCard_In_State = isExist_SdCard();
  if (SdCard_In_State != 0) {
    SdCard_Out_Flag = 0;
    SdSize_fValue = SD_card_Size_Check();
    SdSize_iValue = Gps_Float_to_Int(SdSize_fValue);
    SdSize_Check_Flag = 1;
    SdRatio_Margin = SdRatio_Margin_For_Config = Card_Margin_of_Size(SdSize_fValue);
    Log_Line("[v3_card] SdSize_Check_Flag=%d size=%6.2f \n", SdSize_Check_Flag, static_cast<double>(SdSize_fValue));
  } else {
    SdCard_Out_Flag = 1;
    SdCard_Out_Count = 0;
    SdCard_None_Cnt = 0;
    Led_All_Off();
    SdCard_Reboot_Flag = 1;
    SdCard_Reboot_Count = 0;
    Log_Line("[v3start] No sd_card. load nand config.bin first\r");
    Load_Config_Nand_for_Sd_First();
    Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
  }
}

// Example: a first reading of 120000 makes it poll every 5 ms until a reading falls in
// 500000..550000. A reading past 550000 waits for the next second's window.
int Time_Sync_Start_Phase() {
  int sec_new = sysTime_usec();
  int polls = 0;
  Log_Line("[v3start] TimeSync_Start : secNew=%d tk=%d \r\n", sec_new, 0);
  while (!(sec_new >= kSyncWindowLo && sec_new <= kSyncWindowHi)) {
    polls++;
    if (polls >= kSyncPollMax) {
      Log_Line("[v3start] TimeSync_Stop : secNew=%d tk=%d timeout \r\n", sec_new, polls);
      return polls;
    }
    clk::sleep_ms(kSyncPollMs);
    sec_new = sysTime_usec();
  }
  Log_Line("[v3start] TimeSync_Stop : secNew=%d tk=%d \r\n", sec_new, polls);
  return polls;
}

void Start_Up_v3start(int argc, char** argv) {
  // 1.1 the hour the hourly chime compares against
  struct tm now_tm;
  if (clk::local(clk::now(), &now_tm)) Clock_Alarm_Old = now_tm.tm_hour;

  // 1.2 arguments; a missing one leaves its value at 0
  int arg_level = 0, arg_channel = 0;
  // argv[1] is the model, argv[2] the debug level and argv[3] the channel. "v3start 5" sets model
  // 5 and takes the level and channel from the run values at 1.15.
  const bool has_level = argc > 2, has_channel = argc > 3;
  Arg_Model_Number = Cfg_Model_Number = 0;
  if (argc > 1) Arg_Model_Number = Cfg_Model_Number = arg_number(argv[1]);
  if (has_level) arg_level = arg_number(argv[2]);
  if (has_channel) arg_channel = arg_number(argv[3]);
  // Without a model argument only usage is printed. Start-up goes on with model 0.
  if (argc < 2) {
    printf("\nUSAGE: %s <Cfg_Model_Number> <start_level> & \r\n ", argc > 0 ? argv[0] : "v3start_kr220");
    fflush(stdout);
    Printf__Model_Name__Number();
  }

  Check_RTC_with_FW_Date_Time();  // 1.3
  Sub_Model_Number = Read_Sub_ModelName_from__Nand_zvmodelname_txt();  // 1.4
  Log_Line("[v3start] Start Arg_Model_Number=%d Sub_Model_Number=%d \r\n", Arg_Model_Number, Sub_Model_Number);
  Set_Use_Model_Type_Define(Cfg_Model_Number);  // 1.5
  Set_Rear_Camera__Power_Onn();                 // 1.6
  Log_Line("[v3start] PE04__REAR_5V_PWR_EN_Power_Onn Now. ");
  Rear_Camera_Flag = 0;  // 1.7
  Rear_Camera_Type = Check_Rear_Camera_Type_from_runs_file();
  V3_Printf_Start_Info();  // 1.8
  Led_All_Off();
  clk::sleep_ms(50);
  Make_tmp_run_state();  // 1.9
  Make_data_run_state();
  Create_All_Shm_Id_cmd_packet(1);  // 1.10
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(2);
  // The message queue and area are opened under the same condition that starts MsgTask at 1.17.
  if (Set_Wifi_USB == 1) Init_SharedMemory_v3start();  // 1.11
  Init_Value_v3start();                                // 1.12
  Init_System_v3start();
  Request_Voice_Out_Now_Hook = Request_Voice_Out_Now;  // the GUI's touch click
  Init_Value_kr220_gui();
  Init_System_kr220_gui();
  LCD_RearCam_check = 1;  // 1.13
  Cfg_V01_Videos_.lcd_rearcam_check = 1;
  Png_Info_480x320_ID_Path_All();
  Init_Value_PageID_All();
  FW_Version_Info_Define_Function(Cfg_Model_Number);
  Set_gpio_value_char(200, '0');  // 1.14

  // 1.15 debug level and channel: the run values, unless given
  ZVDBG_Level = Cfg_V07_VerSet_.debug_level;
  ZVDBG_vChar = Cfg_V07_VerSet_.debug_channel;
  // A given argument overrides the run value and is also written back into Cfg_V07_VerSet_.
  if (has_level) ZVDBG_Level = Cfg_V07_VerSet_.debug_level = arg_level;
  if (has_channel) ZVDBG_vChar = Cfg_V07_VerSet_.debug_channel = arg_channel;
  Log_Line("[v3start] pk_size_cfg=%d pk_size_gps=%d ZVDBG_Level=%d ZVDBG_vChar=%c \n", CONFIG_DATA_SIZE,
           kPkSizeGps, ZVDBG_Level.load(), ZVDBG_vChar);

  Gps_Power_Onn();  // 1.16
  Led_gps_red_Onn();
  Led_G_Red.mode = 3;
  Log_Line("[v3start] Gps_Power_Onn Now. ");

  // 1.17 threads; creation results are not used
  threads_started = true;
  // Cleared before creation, so wait_for_start in the new threads waits for the start flag instead
  // of leaving at once.
  Stop_Threads_Request = false;
  Stop_RunTh_Gui = false;
  pthread_create(&th_A1, nullptr, Thread_Loop_A1, nullptr);
  pthread_create(&th_A2, nullptr, Thread_Loop_A2, nullptr);
  msg_thread_started = Set_Wifi_USB == 1;
  if (msg_thread_started) pthread_create(&msgThread, nullptr, MsgTask, nullptr);
  pthread_create(&th_Gui_Touch, nullptr, Thread_Loop_Gui_Touch, nullptr);

  // The worker threads leave wait_for_start only now, after the value, device and GUI inits above
  // have finished.
  Start_RunTh_Flag = 1;  // 1.18
  Gps_Start_Order = 0;
  Gps_Run_Flag = 0;
  Start_RunTh_Gui = 1;
  Start_First_Flag = 0;
  SdCard_First_Flag = 0;

  Start_Up_Card_Check();  // 1.19

  Event_Enable_Falg = 0;  // 1.20
  Event_Enable_Count = 0;
  State_Flag.step_pwr_onn = 4;

  // The poll count is not used. Start-up goes on whether the window was reached or the wait timed
  // out.
  Time_Sync_Start_Phase();  // 1.21
}

void Init_Tick_State(Tick_State* st) {
  *st = Tick_State{};
  st->cnt_1sec_ofs = kOfsCounterStart;
  // The first loop pass measures elapsed time from this reading.
  st->prev_tnus = sysTime_tnus();
}

Sub_Ticks Advance_Sub_Tick_Counters(Tick_State* st) {
  // Example: with period 2 the counter goes 1, then 2, which resets it to 0 and fires. So t100 is
  // true on every second 50 ms tick.
  auto step = [](int& counter, int period) {
    if (++counter < period) return false;
    counter = 0;
    return true;
  };
  Sub_Ticks s;
  s.t100 = step(st->cnt_100ms, 2);
  s.t200 = step(st->cnt_200ms, 4);
  s.t300 = step(st->cnt_300ms, 6);
  s.t500 = step(st->cnt_500ms, 10);
  s.t1s = step(st->cnt_1sec, 20);
  // Wraps are counted rather than flagged, so the 100 ms sub-tick at 4.15 takes each one exactly
  // once.
  if (step(st->cnt_1sec_ofs, 20)) st->pending_ofs++;
  return s;
}

void Tick_v3start(Tick_State* st) {
  std::lock_guard<std::mutex> pass(Tick_Words_Lock);
  const Sub_Ticks s = Advance_Sub_Tick_Counters(st);
  // Rear-camera steps run only on two-channel models that are not set to front-only.
  const bool rear = Set_Rear_2Ch == 1 && v3Cfg_Run_.front_1ch_only == 0;

  // 4.1
  if (s.t1s) {
    Add_Timer_Counter_1sec();
    WatchDog_keep_alive(Wdt_Fd);
  }
  if (s.t500) Add_Timer_Counter_500ms();
  // 4.2 - 4.4
  SD_Card_First_Check_Process();
  // These receive the voltages saved by the previous tick, because this pass reads the ADC only at
  // 4.5. On the first tick both are 0 from Init_Tick_State.
  Start_Record_First_Process(st->cap_mV, st->car_mV);
  Change_Recorder_to_Live_Streamming();
  Change_Live_Streamming_to_Recorder();
  Change_Live_to_Live_Streamming();
  Change_Live_Streamming_Stop_State();
  Change_Stop_to_Live_Streamming_State();
  Change_Recorder_to_Stop_State();
  Change_Stop_to_Recorder_State();
  Check_from_WifiConnect_Process();
  Change_Recorder_to_Stop_and_ReStart_Record();
  // 4.5
  const int cap_mV = static_cast<int>(Get_Super_Cap_Voltage_fmV(&AdcValue));
  const int car_mV = static_cast<int>(Get_Car_Bat_Voltage_fmV(&AdcValue));
  st->cap_mV = cap_mV;
  st->car_mV = car_mV;
  Check_First_Car_Voltage_12V_or_24V(car_mV);
  G_Sensor_Get_Data_Make_Event();
  Check_Event_Timer_50msec_Period();
  // 4.6
  if (s.t200) Gps_Packet_Step_200ms();
  // 4.7
  if (s.t500 && SdCard_In_State > 0) {
    Check_Record_State_for_Led();
    if (SdCard_In_State > 0) {
      if (Event_Led_Flag == 0) Make_Gps_Led_State(GpsHd.status);
      Check_Record_Led_Timer_500msec();
    }
  }
  // 4.8
  if (s.t1s) {
    Check_Clock_On_Time_Alarm_Set();
    if (Set_Wifi_USB == 1) {
      Check_Wifi_Connection_TimeOut();
      Check_Wifi_Connect_wlan0_Rx_Tx_Data();
      Check_Wifi_Button_Server_OnOff();
    }
    SdCard_In_State = Check_SD_Card_In_Out_Function();
    Check_ACC_Mode1_Off_LowVolt_State(car_mV);
    Check_Auto_parking_off_volt_winter();
    Get_PMIC_GSS_Temperature(&AdcValue);
    // The rear camera checks are skipped while a power-off or reboot is under way.
    if (State_Flag.pwr_off == 0 && State_Flag.reboot == 0 && rear) {
      Check_Rear_Camera_cvstd_exist();
      Check_Rear_Camera_VideoLoss_Reboot();
    }
    Check_Event_Log_Start_at_Partking_Mode();
    Get_Debug_Level_from_shmem_order_();
  }
  // 4.9
  if (s.t200) {
    Make_Gps_Date_from_Accel_Volt_for_Rec(&GpsHd);
    Write_shm_packet_start(&GpsHd, sizeof GpsHd);
    // At debug level 9, the GPS record is printed on every fifth 200 ms sub-tick, that is once a
    // second.
    if (ZVDBG_Level == 9 && ++st->gps_print_cnt >= 5) {
      st->gps_print_cnt = 0;
      Gps_Data_Printf__Gps(&GpsHd);
    }
  }
  // 4.10
  if (rear) Gpio_HighLow_State_Check_RearCam();
  Gpio_HighLow_State_Check_ModeSwitch();
  Gpio_High_Low_State_Check_Acc_Pwr_Volt(car_mV);
  Gpio_HighLow_State_Check_Light_Break();
  Key_Button_LongKey_State_Check();
  // 4.11
  if (State_Flag.pwr_off == 0) Step_Process_Reboot_Now(cap_mV, car_mV);
  Step_Process_Power_Off_Now(cap_mV, car_mV);
  Step_Process_Power_Onn();
  if (State_Flag.pwr_off == 0) {
    if (State_Flag.reboot == 0) {
      Step_Process_ACC_Off();
      Step_Process_ACC_Onn();
      if (State_Flag.key_off == 0) Check_ACC_Mode1_to_Mode2_Change();
    }
    if (State_Flag.pwr_off == 0) {
      if (rear) {
        Step_Process_RearCam_Inn();
        Step_Process_RearCam_Out();
      }
      Check_ParkingMode_PowerOff_TimeOut();
      Check_ParkingMode_PowerOff_LowVolt();
      Check_ParkingMode_PowerOff__step_park_poff();
    }
  }
  // 4.12
  Step_Process_Record_Error_Reboot();
  if (Step_Process_M_E_Single_Button_Check() == 0) Step_Process_E_Single_Button();
  Step_Process_Wifi_Button();
  // 4.13 the GPS state shows on the GPS pair, and on the rec pair of display boards
  if (Gps_Pwr_State == 1) {
    const bool fix = GpsHd.status == 'A';
    Led_G_Blu.mode = Led_R_Blu.mode = fix ? 3 : 2;
    Led_G_Red.mode = Led_R_Red.mode = fix ? 2 : 3;
  }
  Led_On_Off_Blink_Process();
  // 4.14
  memset(&Load_gui_check, 0, sizeof Load_gui_check);
  if (s.t300) Check_Order_from_shmem(&PgInfo_Start);
  // The touch state is not read at all while Record_Type_Def is 2 or 4.
  if (Record_Type_Def != 2 && Record_Type_Def != 4) Check_Touch_Down_Up_State(&PgInfo_Start, &Load_gui_check);
  // 4.15
  if (s.t100) {
    // Each 100 ms sub-tick takes at most one pending offset wrap.
    if (st->pending_ofs > 0) {
      st->pending_ofs--;
      if (Record_Type_Def == 1) {
        if (Flag_onGps_Init > 0 && GpsHd.status == 'A' && Cfg_T09_On_Gps_.ongps_flag > 0 &&
            Cfg_T02_Audios_.Language == 0)
          onGPS_funtion();
        Check_Lcd_Off_High_Temp_Process(GpsHd.gsenTemp10);
      }
      // The calibration restart is armed only once Record_First_Flag has reached 4. Until then
      // Touch_Cal_Flag stays set.
      if (Record_First_Flag == 4 && Touch_Cal_Flag > 0) {
        Touch_Cal_Flag = 0;
        E_TsCal_Start = 1;
      }
    }
    Blink_PopUp_Process__Adas(&PgInfo_Start);
    Gui_Timer_100ms__Page_Change_Check(&PgInfo_Start);
    Gui_Timer_100ms_Function(&PgInfo_Start, &Load_gui_check);
    Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start);
    Gui_Timer_100ms__Check_Preview_Step_Change(&PgInfo_Start);
    Lcd_Backlight_On_Off_Delay_Timer();
  }
  // 4.16
  Check_Format_Reboot_for_Gui(&Load_gui_check);
  Gui_Timer_50ms_Function(&PgInfo_Start, &GpsHd);
  Front_Security_Led_Off_State_with_Rec_Now();
  // 4.17
  if (s.t1s) {
    Check_LongTerm_Acc__motion_recorder_fail_state();
    if (Rec_ReStart_Flag == 0 && Record_Type_Def == 1) {
      Check_Record_Error__Start_F(RsSize_F_New);
      Check_Rec_FileSize_Error__Start(Rs_FileSize_New);
    }
    // The driving variant runs when Record_Type_Acc is 1 and the parking variant when it is 2.
    // Other values skip temperature protection for that second.
    if (Record_Type_Acc == 1)
      Check_Action_Pmic_High_Temp_Process(GpsHd.pmicTemp10);
    else if (Record_Type_Acc == 2)
      Check_Action_Pmic_High_Temp_Process_at_Parking(GpsHd.pmicTemp10);
  }
}

// Example: acc_us 40,000 plus 15,000 elapsed gives 55,000, which is above 49,999, so one tick runs
// and 5,000 remains. A larger backlog is worked off one tick per pass.
int Loop_Pass_v3start(Tick_State* st, void (*tick)(Tick_State*)) {
  const int now = sysTime_tnus();
  st->acc_us += (now + kTnusWrap - st->prev_tnus) % kTnusWrap;
  st->prev_tnus = now;
  if (st->acc_us <= kTickUs - 1) return 0;
  tick(st);
  st->acc_us -= kTickUs;
  return 1;
}

void Main_Loop_v3start(Tick_State* st) {
  // The loop stops only when Start_RunTh_Flag becomes 0.
  while (Start_RunTh_Flag.load() != 0) {
    Loop_Pass_v3start(st);
    clk::sleep_ms(kLoopSleepMs);
  }
}

void Start_Up_Arm_Board(Tick_State* st) {
  // 1.22 the loop's first clock reading, then the watchdog
  Init_Tick_State(st);
  // The watchdog is armed with a 10 s timeout. After that, the tick's 1 s sub-tick keeps it alive.
  Wdt_Fd = WatchDog_Open_fd();
  WatchDog_Set_Value('d', 0, Wdt_Fd);
  WatchDog_Set_Value('t', kWatchdogTimeoutS, Wdt_Fd);
  WatchDog_Set_Value('e', 0, Wdt_Fd);
  Set_PMIC_Voltage__Ldo_DcDc_V3();  // 1.23: core, system, camera 2.8 V and 1.8 V rails
}

void Stop_Threads_v3start() {
  Gps_Run_Flag = 0;
  // Stop_Threads_Request lets threads still waiting in wait_for_start give up. Clearing
  // Start_RunTh_Flag ends the running loops.
  Stop_Threads_Request = true;
  Stop_RunTh_Gui = true;
  Start_RunTh_Flag = 0;
  Start_RunTh_Gui = 0;
  // A second call returns here, because the first call cleared threads_started.
  if (!threads_started) return;
  threads_started = false;
  pthread_join(th_A1, nullptr);
  pthread_join(th_A2, nullptr);
  if (msg_thread_started) {
    // The receiving thread blocks in its queue: a message without a sender
    // wakes it to see the stop request.
    SYS_MSG_BUF wake;
    memset(&wake, 0, sizeof wake);
    wake.mtype = 1;
    // The send is bounded by 1000 ms, so the stop does not hang if the queue cannot take the
    // message.
    Msg_Send_Timed(startQId, &wake, SYS_MSG_SIZE, kWakeSendMs);
    pthread_join(msgThread, nullptr);
  }
  pthread_join(th_Gui_Touch, nullptr);
  msg_thread_started = false;
}

// Runs start-up, arms the board, then loops until the flag drops, and finally joins the threads
// and detaches the command areas.
int main_v3start(int argc, char** argv) {
  Start_Up_v3start(argc, argv);
  Tick_State st;
  Start_Up_Arm_Board(&st);
  Main_Loop_v3start(&st);  // 1.24
  Stop_Threads_v3start();
  Detach_All_Shm_Id_cmd_packet(1);
  return 0;
}
