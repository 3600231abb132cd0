/*
 * Runs the GPS daemon: the receive thread G1, and the raw-log writer G2 at levels 10 and 11, wait
 * for Start_RunTh_Flag. Main reads the configuration packet and command line, powers the GPS,
 * loads the mileage, probes the port, aligns to a window in the second, sets the start flag and
 * starts the drive log. Its loop ticks every 50 ms to parse, publishes the packet every 10 ticks
 * and handles the s_to_g orders every 20 ticks. On leaving, it saves the mileage, stops and joins
 * the threads and detaches.
 */
#include "gps_daemon.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card.h"
#include "cmd_num.h"
#include "clock.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "drive_log.h"
#include "gps_module.h"
#include "gps_text.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "order_cells.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "start_banner.h"
#include "time_base.h"
#include "uart0_link.h"
#include "util_devices.h"
#include "util_files.h"

// Set to 1 after the time sync; cleared by the power-off and exit orders and at the end, which
// ends every loop that tests it.
std::atomic<int> Start_RunTh_Flag{0};
int ZVDBG_vChar = 0;
int DriveInfodataWrite = 0;
std::atomic<int> Thread_G1_Flag{0};
std::atomic<int> Thread_G2_Flag{0};
// saveInterval comes from Flash_Save_Period in Start_Drive_Log; second_count counts seconds toward
// it.
int saveInterval = 1, PoweroffReady = 0, second_count = 0;

namespace {

constexpr int kTickUs = 50000;
constexpr int kPassSleepMs = 10;
constexpr int kTicksPerPublish = 10;  // 500 ms
constexpr int kTicksPerSecond = 20;
// The accepted window is 240000 to 280000 µs into the second.
constexpr int kSyncFirstUs = 240000;
constexpr int kSyncLastUs = 280000;
constexpr int kSyncPollMs = 5;
// At most 2000 polls × 5 ms, about 10 s, before giving up.
constexpr int kSyncPollMax = 2000;
constexpr int kUartProbeMs = 300;
constexpr int kSilentSecsMax = 2;   // more than this without a sentence: 'F'
constexpr int kReparseBytes = 140;  // a pass that handled more parses once more
constexpr int kOverflowReportSecs = 60;
constexpr int kWatchdogTimeoutS = 10;
constexpr int kRawLogLevelLow = 10, kRawLogLevelHigh = 11, kWifiTestLevel = 12;
constexpr int kPacketPrintLevel = 9;
constexpr int kTestGpio = 45;
constexpr int kRxRetryMs = 100;
constexpr int kRawWriterMs = 50;
constexpr const char* kModelNumberFile = "/data/runs/modelname.num";

// Counters of the receive thread.
struct G1_Counts {
  // start_order is set to 1, start counts opened ports and fail counts failed opens; wait is never
  // changed here.
  int start_order, start, fail, wait;
};
G1_Counts g1_counts;

pthread_t th_G1, th_G2;
bool g2_started = false;
std::atomic<bool> Gps_Threads_Stop{false};

bool raw_log_level() { return ZVDBG_Level == kRawLogLevelLow || ZVDBG_Level == kRawLogLevelHigh; }

void Init_Thread_Loop_G1_Value() {
  Thread_G1_Flag = 0;
  g1_counts = {1, 0, 0, 0};
}

// False when the program ends before its loop ran (so a thread that never
// saw the start can still be joined).
bool wait_for_start() {
  // Polls every 1 ms.
  while (Start_RunTh_Flag.load() == 0) {
    if (Gps_Threads_Stop.load()) return false;
    clk::sleep_ms(1);
  }
  return true;
}

// Receive: a port that does not open is tried again every 100 ms.
void* Thread_Loop_G1(void*) {
  Init_Thread_Loop_G1_Value();
  if (!wait_for_start()) return nullptr;
  Gps_Run_Flag = 1;
  while (Start_RunTh_Flag.load() != 0) {
    if (Gps_Run_Flag.load() > 0) {
      const int fd = Uart2_Port_Open(ZVDBG_Level);
      // A result of 0 counts as a failure, like a negative one.
      if (fd > 0) {
        Gps_Rx_Fd = fd;
        g1_counts.start++;
        Gps_Rx_While_Loop(fd);
        // Reset to -1 before the close, so no closed descriptor stays published.
        Gps_Rx_Fd = -1;
        ::close(fd);
      } else {
        g1_counts.fail++;
      }
      Gps_Rx_Loop_Flag = 0;
    }
    clk::sleep_ms(kRxRetryMs);
  }
  return nullptr;
}

// Raw-log writer of the debug levels 10 and 11.
void* Thread_Loop_G2(void*) {
  Thread_G2_Flag = 0;
  if (!wait_for_start()) return nullptr;
  Gps_Run_Flag = 1;
  while (Start_RunTh_Flag.load() != 0) {
    // Writes only above level 9, though the thread is only created at 10 or 11.
    if (Gps_Run_Flag.load() > 0 && ZVDBG_Level > 9) Write_GpsData_Buffer_to_file_function();
    Thread_G2_Flag++;
    clk::sleep_ms(kRawWriterMs);
  }
  return nullptr;
}

// The card-log line of the Wi-Fi test level.
void Log_Wifi_Test_Start() {
  struct timespec ts{};
  clk::gettime(CLOCK_REALTIME, &ts);
  struct tm t{};
  clk::local(ts.tv_sec, &t);
  char when[64];
  // The tm fields count years from 1900 and months from 0, hence the +1900 and +1.
  snprintf(when, sizeof when, "%4d.%02d.%02d_%02d:%02d:%02d.%06d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000));
  char text[96];
  snprintf(text, sizeof text, "%s start wifi_test.sh\r", when);
  runner::systemf("echo \"%s\" >> /mnt/extsd/zv_log.txt", text);
}

void Start_Debug_Level_Work() {
  if (raw_log_level()) {
    pthread_create(&th_G2, nullptr, Thread_Loop_G2, nullptr);
    g2_started = true;
  }
  // Levels other than 10, 11 and 12 stop here.
  if (!raw_log_level() && ZVDBG_Level != kWifiTestLevel) return;
  SdCard_First_Load_Config_New(1);
  if (raw_log_level()) {
    Init_GpsData_File_Buffer();
    Check_SD_Card_Test__Log_Data_Save_Function();
  }
  // At levels 10 to 12, GPIO 45 goes to '1' with the blue front LED on and the red one off.
  Set_GPIO_ON_OFF(kTestGpio, '1');
  Led_front_blue_Onn();
  Led_front_red_Off();
  if (ZVDBG_Level == kWifiTestLevel) Log_Wifi_Test_Start();
}

// Waits until the microseconds of the monotonic second lie in the program's
// window, so its ticks keep their place against the controller's.
void Time_Sync_Start() {
  Log_Line("[gps_daemon] TimeSync_Start : secNew=%d tk=%d \r\n", sysTime_usec(), 0);
  for (int tk = 1; tk <= kSyncPollMax; tk++) {
    clk::sleep_ms(kSyncPollMs);
    const int us = sysTime_usec();
    // Checked after each 5 ms sleep; e.g. 250000 µs ends the wait at once.
    if (us >= kSyncFirstUs && us <= kSyncLastUs) {
      Log_Line("[gps_daemon] TimeSync_Stop : secNew=%d tk=%d \r\n", us, tk);
      return;
    }
  }
  Log_Line("[gps_daemon] TimeSync_Stop : secNew=%d tk=%d timeout \r\n", sysTime_usec(), kSyncPollMax);
}

void Publish_Gps_Packet() {
  GpsHd.aliveMark1 = '1';
  GpsHd.aliveMark2 = '2';
  // Reset wins and gives 'V'; otherwise more than 2 silent seconds (e.g. 3) gives 'F'. Any other
  // status than 'A' keeps its letter but shows speed 0.
  if (GPS_Reset_Flag != 0) {
    GpsHd.status = 'V';
    GpsHd.dispSpeed = 0;
  } else if (GpsTimer.no_sentence_sec > kSilentSecsMax) {
    GpsHd.status = 'F';
    GpsHd.dispSpeed = 0;
  } else if (GpsHd.status != 'A') {
    GpsHd.dispSpeed = 0;
  }
  Write_shm_packet_gps(&GpsHd, kGpsPacketSize);
  if (ZVDBG_Level == kPacketPrintLevel) Gps_Data_Printf__Gps(&GpsHd);
}

struct Overflow_Report {
  int seconds = 0;
  int rxq_reported = 0;
  int lnq_reported = 0;
};

void Report_Overflows(Overflow_Report* r) {
  // Called once a second, so it reports every 60 s, and only the counts that changed since the
  // last report.
  if (++r->seconds < kOverflowReportSecs) return;
  r->seconds = 0;
  const int rxq = Gps_RxQ_FullCnt.load();
  if (rxq != r->rxq_reported) {
    Log_Line("[gps_daemon] Gps_RxQ_FullCnt=%d \r\n", rxq);
    r->rxq_reported = rxq;
  }
  if (Gps_LnQ_FullCnt != r->lnq_reported) {
    Log_Line("[gps_daemon] Gps_LnQ_FullCnt=%d \r\n", Gps_LnQ_FullCnt);
    r->lnq_reported = Gps_LnQ_FullCnt;
  }
}

// The 1 s step: false when the loop must be left at once (order '1').
bool One_Second_Step(Overflow_Report* report) {
  const unsigned char order = Rchar_shm_s_to_g();
  // Only power-off and exit are taken from the cell. Power-off returns true, so the rest of this
  // step still runs and the loop ends at its next test.
  if (order == CMD_NUM_PWR_OFF && Take_Order_If(Shm_addr_s_to_g, order)) {
    PoweroffReady = 1;
    Gps_Run_Flag = 0;
    Start_RunTh_Flag = 0;
    ZV_Flash_Memdata_WriteFile_PowerOff();
  } else if (order == CMD_NUM_EXIT && Take_Order_If(Shm_addr_s_to_g, order)) {
    Gps_Run_Flag = 0;
    Start_RunTh_Flag = 0;
    return false;
  } else if (order == CMD_NUM_ACC_ONN || order == CMD_NUM_ACC_OFF) {
    Gps_Acc_State = order;  // stays in the cell: it is a state, not a request
  }
  // Every value read, including none of the known orders, is handed to these handlers.
  UDR_Request_FWVER_Check(static_cast<char>(order));
  GPS_Request_Power_On_Off(static_cast<char>(order));
  GPS_Cold_Reset_Process(GPS_Reset_Flag);
  Report_Overflows(report);
  if (raw_log_level()) Write_GpsData_Buffer_to_file_Count();
  Uart_Save_Test__Acc_On_Off_Process();
  // E.g. saveInterval 5 saves every 5th second; no saves follow a power-off.
  if (++second_count >= saveInterval && PoweroffReady == 0) {
    second_count = 0;
    if (DriveInfodataWrite == 1) SaveFlashData();
  }
  return true;
}

void Main_Loop_gps_daemon() {
  Overflow_Report report;
  // Elapsed microseconds are summed, and 50000 is taken off per tick rather than reset, so the
  // remainder carries: 53000 makes a tick and keeps 3000.
  int before = sysTime_tnus();
  int accumulated = 0;
  int ticks = 0;
  while (Start_RunTh_Flag.load() != 0) {
    clk::sleep_ms(kPassSleepMs);
    const int now = sysTime_tnus();
    accumulated += sysTime_tnus_diff(before, now);
    before = now;
    // After a slow pass, the sum stays high and the next 10 ms passes tick one by one until caught
    // up.
    if (accumulated < kTickUs) continue;
    accumulated -= kTickUs;

    Thread_G1_Flag++;
    ticks++;
    const bool publish = ticks % kTicksPerPublish == 0;
    const bool second = ticks % kTicksPerSecond == 0;
    if (publish) GpsTimer.half_sec++;
    if (second) {
      GpsTimer.no_sentence_sec++;
      if (ZVDBG_Level > 9) WatchDog_keep_alive(Wdt_Fd);
    }
    // E.g. a first pass returning 200 (above 140) parses once more in the same tick.
    if (Gps_Parser_While_Loop() > kReparseBytes) Gps_Parser_While_Loop();
    GpsTimer.gga_arrivals = 0;
    // An RMC arrival restarts the half-second count that the publish ticks raise.
    if (GpsTimer.rmc_arrivals > 0) {
      GpsTimer.rmc_arrivals = 0;
      GpsTimer.half_sec = 0;
    }
    if (publish) Publish_Gps_Packet();
    // Every 20th tick is also a 10th, so the packet is published before the orders of that second.
    if (second && !One_Second_Step(&report)) break;
  }
}

// The helpers' command line; a model of 0 or below comes from the model
// file and becomes the run value.
void Apply_Command_Line(int argc, char** argv, int* arg_level) {
  Helper_Apply_Command_Line(argc, argv, &ZVDBG_vChar, arg_level);
  if (Cfg_Model_Number <= 0) {
    // A model from the file is also written into the record's version set.
    Cfg_Model_Number = Load_Int_Value_From_Text_File(kModelNumberFile, 2);
    Cfg_T07_VerSet_.model_number = Cfg_Model_Number;
  }
}

void Start_Drive_Log() {
  DriveInfodataWrite = 1;
  // The flash buffers are cleared before Drive_Log_Start uses them.
  memset(&Flash_Setting_rData, 0, sizeof Flash_Setting_rData);
  memset(&Flash_wData, 0, sizeof Flash_wData);
  memset(Flash_memwData, 0, sizeof Flash_memwData);
  Drive_Log_Start(v3Cfg_Run_.SaveDuration);
  saveInterval = Flash_Save_Period;
  second_count = 0;
}

}  // namespace

void Init_Value_gps_daemon() {
  Start_RunTh_Flag = 0;
  Gps_P_OnOff = 0;
  DriveInfodataWrite = 0;
  saveInterval = 1;
  PoweroffReady = 0;
  second_count = 0;
  g2_started = false;
  Gps_Threads_Stop = false;
  Init_Value_Gps();
  Init_Value_Util();
  Init_Value_Test();
}

void Init_System_gps_daemon() {
  Init_System_Gps();
  Init_System_Util();
  Init_System_Test();
}

int Gps_Daemon_Main(int argc, char** argv) {
  Cfg_Model_Number = 0;
  Gps_P_OnOff = 0;
  Helper_Print_Start_Banner("gps_daemon", "2019.12.11", "v0.12.11", __DATE__, __TIME__);
  if (argc < 2) {
    printf("\nUSAGE: %s <Cfg_Model_Number> <Sub_Model_Number> <debug_level> <d_ch> <p_off> & \r\n ", argv[0]);
    fflush(stdout);
  }
  Make_tmp_run_state();
  Make_data_run_state();
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_gps_daemon();
  Init_System_gps_daemon();

  pthread_create(&th_G1, nullptr, Thread_Loop_G1, nullptr);
  // Read before the loop, so an ACC state already in the cell is known from the start.
  const unsigned char acc = Rchar_shm_s_to_g();
  if (acc == CMD_NUM_ACC_ONN || acc == CMD_NUM_ACC_OFF) Gps_Acc_State = acc;

  Read__shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  int arg_level = 0;
  Apply_Command_Line(argc, argv, &arg_level);
  Start_Debug_Level_Work();
  // The sixth argument; Helper_Apply_Command_Line reads only up to the fifth.
  if (argc > 5) Gps_P_OnOff = atoi(argv[5]);
  Gps_Power_Onn();

  Helper_Print_Start_Line("[gps_daemon]", arg_level);
  GpsHd.speedUnit = v3Cfg_Run_.speed_disp_unit;

  const int mileage = Load_Gps_Mileage_from_Nand_m();
  Log_Line("[gps_daemon] Load_from_Nand mileage=%d \r\n", mileage);
  GpsHd.mileage = mileage > 0 ? mileage : 0;
  clk::sleep_ms(10);
  Set_Mileage_with_disp_speed_unit(&GpsHd);

  // The port opened once at the debug level's speed, as the receiver is
  // set up by the first open.
  const int probe = Uart2_Port_Open(ZVDBG_Level);
  clk::sleep_ms(kUartProbeMs);
  // A failed open is not retried here; G1 keeps trying later.
  if (probe > 0) ::close(probe);

  Time_Sync_Start();
  Start_RunTh_Flag = 1;
  // The watchdog is used only above level 9, matching the keep-alive in the main loop; the timeout
  // is 10 s.
  if (ZVDBG_Level > 9) {
    WatchDog_Open_fd();
    WatchDog_Set_Value('d', 0, Wdt_Fd);
    WatchDog_Set_Value('t', kWatchdogTimeoutS, Wdt_Fd);
    WatchDog_Set_Value('e', 0, Wdt_Fd);
  }
  Start_Drive_Log();

  Main_Loop_gps_daemon();

  // Saved whether the loop ended by exit or by power-off.
  Save_Gps_Mileage_to_Nand_m(GpsHd.mileage);
  Gps_Run_Flag = 0;
  Start_RunTh_Flag = 0;
  // Lets a thread still in wait_for_start return, so the joins below cannot hang.
  Gps_Threads_Stop = true;
  pthread_join(th_G1, nullptr);
  // G2 exists only at the raw-log levels.
  if (g2_started) pthread_join(th_G2, nullptr);
  Detach_All_Shm_Id_cmd_packet(1);
  return 0;
}
