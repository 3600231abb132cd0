// G-sensor sampling and shock events, on the main-loop thread.
#include "accel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmd_num.h"
#include "controller_globals.h"
#include "devroot.h"
#include "log_line.h"
#include "model_table.h"
#include "order_cells.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "temp_protect.h"
#include "util_files.h"
#include "voice.h"

// Last accepted reading per axis; a failed or rejected read leaves them unchanged.
int AccelReadX = 0, AccelReadY = 0, AccelReadZ = 0;
// Accel_Start_Flag stays 0 until a reading other than all zeros seeds the start values.
int AccX_start = 0, AccY_start = 0, AccZ_start = 0, Accel_Start_Flag = 0;
// Ring of the last five samples, filled in order by Make_Event_Moving_MinMax_Range.
Accel_Xyz E_MovAs[5];
// Per-axis maximum, minimum and spread (max minus min) over the ring.
Accel_Xyz E_MovMax, E_MovMin, E_Mov_Rv;
// E_Mov_Accel_Cnt is the next ring slot, 0..4; E_Mov_Accel_Flag becomes 1 once the ring has
// filled.
int E_Mov_Accel_Cnt = 0, E_Mov_Accel_Flag = 0;
int Accel_Test_Count = 0;

namespace {
constexpr int kVoiceRing = 27;
// The test file is checked once every 801 calls of Get_Accel_Event_Cmd.
constexpr int kTestPeriod = 801;

std::string attr(const char* name) {
  // Use_LCD_Disp 1 selects input3; any other value selects input2.
  return std::string(Use_LCD_Disp == 1 ? "/sys/class/input/input3/" : "/sys/class/input/input2/") +
         name;
}

// The packet carries each axis as a 16-bit word: a reading outside it is
// no sensor's, and the spread of two such readings would overflow an int.
constexpr long kAxisMin = INT16_MIN;
constexpr long kAxisMax = INT16_MAX;

// Next token of up to 15 characters ending at a blank, line end or zero.
bool token(const char*& p, int* out) {
  // Fails at the end or at a separator without moving p.
  if (*p == '\0' || *p == '\n' || *p == ' ') return false;
  char t[16] = {};
  int n = 0;
  while (*p != '\0' && *p != ' ' && *p != '\n' && *p != '\r') {
    // Characters past 15 are consumed but dropped.
    if (n < 15) t[n++] = *p;
    ++p;
  }
  char* end = nullptr;
  const long v = strtol(t, &end, 10);
  // Text with no leading digits is rejected.
  if (end == t) return false;
  if (v < kAxisMin || v > kAxisMax) {
    Log_Line("[accel] reading %s out of range, readings kept \r\n", t);
    return false;
  }
  *out = static_cast<int>(v);
  // Consumes one following blank so the next call starts on a digit.
  if (*p == ' ') ++p;
  return true;
}
}  // namespace

void Set_Accel_Delay(int ms) {
  char text[16];
  const int n = snprintf(text, sizeof text, "%d", ms);
  // Writes the decimal text without a terminator; for example 30 writes "30" with n = 2.
  sysfs_write(attr("delay").c_str(), text, static_cast<unsigned>(n));
}

void Enable_Accel_Mode(int on) { sysfs_putchar(attr("enable").c_str(), on == 1 ? '1' : '0'); }

void Get_G_Sensor_Value__Read() {
  char buf[128] = {};
  // Reads at most 127 bytes so the zeroed last byte ends the text.
  if (sysfs_read(attr("value").c_str(), buf, sizeof buf - 1) < 0) return;
  const char* p = buf;
  int y = 0, x = 0, z = 0;
  // A short line or one out of range keeps the readings, as an unreadable
  // file does.
  if (!token(p, &y) || !token(p, &x) || !token(p, &z)) return;
  AccelReadY = y;
  AccelReadX = x;
  AccelReadZ = z;
}

void Get_Accel_Start_Value() {
  Get_G_Sensor_Value__Read();
  // An all-zero reading counts as not ready, and the next Get_G_Sensor_Value call tries again.
  if (AccelReadX == 0 && AccelReadY == 0 && AccelReadZ == 0) return;
  Accel_Start_Flag = 1;
  AccX_start = AccelReadX;
  AccY_start = AccelReadY;
  AccZ_start = AccelReadZ;
  // Every slot is seeded with the start reading so the spread starts at 0.
  for (Accel_Xyz& s : E_MovAs) s = {AccelReadX, AccelReadY, AccelReadZ};
  E_MovMax = E_MovMin = E_MovAs[0];
  E_Mov_Rv = {0, 0, 0};
  Log_Line("[Get_Accel_Start_Value] AccelRead X=%+05d Y=%+05d Z=%+05d & Init_moving... \r\n",
           AccelReadX, AccelReadY, AccelReadZ);
}

void Make_Event_Moving_MinMax_Range(int x, int y, int z) {
  E_MovAs[E_Mov_Accel_Cnt] = {x, y, z};
  // After the fifth sample the slot index wraps to 0 and the flag is set once.
  if (++E_Mov_Accel_Cnt > 4) {
    E_Mov_Accel_Cnt = 0;
    if (E_Mov_Accel_Flag == 0) {
      E_Mov_Accel_Flag = 1;
      Log_Line("[accel] Set E_Mov_Accel_Flag=1  \r");
    }
  }
  // No spread is computed until the ring has filled once.
  if (E_Mov_Accel_Flag != 1) return;
  E_MovMax = E_MovMin = E_MovAs[0];
  for (const Accel_Xyz& s : E_MovAs) {
    E_MovMax = {std::max(E_MovMax.x, s.x), std::max(E_MovMax.y, s.y), std::max(E_MovMax.z, s.z)};
    E_MovMin = {std::min(E_MovMin.x, s.x), std::min(E_MovMin.y, s.y), std::min(E_MovMin.z, s.z)};
  }
  // Example: x samples 100, 120, 90, 110 and 105 give max 120, min 90 and spread 30.
  E_Mov_Rv = {E_MovMax.x - E_MovMin.x, E_MovMax.y - E_MovMin.y, E_MovMax.z - E_MovMin.z};
}

void Get_G_Sensor_Value__Moving() { Make_Event_Moving_MinMax_Range(AccelReadX, AccelReadY, AccelReadZ); }

void Get_G_Sensor_Value() {
  if (Accel_Start_Flag == 0) {
    Get_Accel_Start_Value();
    return;
  }
  Get_G_Sensor_Value__Read();
  Get_G_Sensor_Value__Moving();
}

int Get_Accel_Event_Cmd() {
  if (Accel_Start_Flag == 0 || E_Mov_Accel_Flag == 0) return 0;
  // When the test file is present the result is 1, which reaches the event path regardless of the
  // thresholds.
  if (++Accel_Test_Count >= kTestPeriod) {
    Accel_Test_Count = 0;
    struct stat st;
    if (::stat(devroot::path("/mnt/extsd/event_rec_test.txt").c_str(), &st) == 0) return 1;
  }
  // Record_Type_Acc 2 or 4 selects the parking thresholds; other values select the driving ones.
  const bool park = Record_Type_Acc == 2 || Record_Type_Acc == 4;
  const CFG_V04_DEFFUN& v = Cfg_V04_DefFun_;
  const int lx = park ? v.gsen_park_x_cnt : v.gsen_drive_x_cnt;
  const int ly = park ? v.gsen_park_y_cnt : v.gsen_drive_y_cnt;
  const int lz = park ? v.gsen_park_z_cnt : v.gsen_drive_z_cnt;
  // An axis fires only when its spread is strictly greater than its limit: spread 30 against limit
  // 25 fires, spread 25 does not.
  const int fx = lx < E_Mov_Rv.x, fy = ly < E_Mov_Rv.y, fz = lz < E_Mov_Rv.z;
  if (!(fx || fy || fz)) return 0;
  if (ZVDBG_Level > 3)
    Log_Line("Read_X=(%+05d)%+05d-%+05d Y=(%+05d)%+05d-%+05d Z=(%+05d)%+05d-%05d \r\n", AccelReadX,
             E_MovMax.x, E_MovMin.x, AccelReadY, E_MovMax.y, E_MovMin.y, AccelReadZ, E_MovMax.z,
             E_MovMin.z);
  if (ZVDBG_Level > 4)
    Log_Line("limitX=(%04d)(%04d)=%d     Y=(%04d)(%04d)=%d     Z=(%04d)(%04d)=%d \r\n", E_Mov_Rv.x,
             lx, fx, E_Mov_Rv.y, ly, fy, E_Mov_Rv.z, lz, fz);
  // Returns 0 while an event is already running or when the sensor is disabled.
  return (Event_Now_Flag == 0 && Cfg_T04_DefFun_.g_sensor_enable == 1) ? CMD_NUM_GSS_EVT : 0;
}

void G_Sensor_Get_Data_Make_Event() {
  Get_G_Sensor_Value();
  if (Get_Accel_Event_Cmd() <= 0) return;
  if (Event_Now_Flag != 0) {
    Log_Line("[v3start] Shock state=event_recording state \r");
    return;
  }
  if (Event_Enable_Falg != 1) {
    Log_Line("[v3start] Shock state=wait_event_enable \r");
    return;
  }
  // The event state is set before the record-type and temperature checks, so those branches also
  // leave Event_Now_Flag set.
  Event_Now_Flag = CMD_NUM_GSS_EVT;
  Event_Now_Count = 0;
  if (Record_Type_Def == 1 || Record_Type_Def == 2) {
    if (Pmic_HighTemp_State == 4) {
      Log_Line("[v3start] No Shock request event recording, HighTemp State=4\r");
      return;
    }
    // Sends '7' through Wchar_shm_s_to_r and then queues the voice.
    Wchar_shm_s_to_r('7');
    Request_Voice_Out(kVoiceRing);
    Log_Line("[v3start] Shock request event recording\r");
  } else {
    Log_Line("[v3start] Shock request=No_event_recording_state \r");
  }
}

void Init_Event_Moving_Average() {
  for (Accel_Xyz& s : E_MovAs) s = {0, 0, 0};
  // After a reset the ring must refill five times before any spread is computed again.
  E_MovMax = E_MovMin = E_Mov_Rv = {0, 0, 0};
  E_Mov_Accel_Cnt = 0;
  E_Mov_Accel_Flag = 0;
}

void Init_Value_Accel() {
  Accel_Start_Flag = 0;
  AccX_start = AccY_start = AccZ_start = 0;
  Accel_Test_Count = 0;
  Init_Event_Moving_Average();
}

void Init_System_Accel() {
  // The delay is set before the sensor is enabled.
  Set_Accel_Delay(30);
  Enable_Accel_Mode(1);
}
