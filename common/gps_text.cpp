/*
 * Formats a Gps_PsData packet as fixed-layout text: a frame-information record, an OSD debug line
 * and two log lines sent through Log_Line. Each one formats from a local copy of the packet. The
 * builders return the length actually left in the buffer, or 0 for a non-positive size.
 * Gps_Data_Printf__Rec_Count_Check only advances the Debug_Prt_Count pacing counter and hands n
 * back.
 */
#include "gps_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "log_line.h"
#include "time_base.h"
#include "util_files.h"

int Debug_Prt_Count = 0;

namespace {

// The receiver mark: the dead-reckoning fix digit when such a receiver was
// recognised, else '_'.
char receiver_mark(const Gps_PsData* g) {
  // Gives the digit of udrFix, so udrFix 2 prints '2'.
  return g->udrExist != 0 ? static_cast<char>('0' + g->udrFix) : '_';
}

// snprintf truncates to size-1 characters and terminates the buffer, so strlen is the length
// really in buf, not the length the format wanted.
int written(const char* buf, int size) { return size > 0 ? static_cast<int>(strlen(buf)) : 0; }

}  // namespace

// A plain float-to-int cast of NaN or an out-of-range value is undefined, so these cases are
// mapped first: 3e9f gives 2147483647, -3e9f gives INT_MIN, NaN gives 0, and 12.9f truncates to
// 12.
int Gps_Float_to_Int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

int Make_Frame_Info_Record(char* buf, int len, const Gps_PsData* gps, int number, int satellites) {
  if (len <= 0) return 0;
  // Zeroing the whole buffer first leaves every byte past the record's terminator zero as well.
  memset(buf, 0, static_cast<size_t>(len));
  char now[32];
  GetReal_yymmdd_hhmmss_usec_com(now);
  const Gps_PsData g = *gps;
  snprintf(buf, static_cast<size_t>(len),
           "GPS,%04d,%s,%+04d,%+04d,%+04d,%+04d,%c,%02d,%05.1f,%d,%05.1f,%010.5f,%c,%011.5f,%c,%+08.1f,%05.1f", number,
           now, g.accelX, g.accelY, g.accelZ, g.accelT, g.status, satellites, static_cast<double>(g.hdop), g.speedUnit,
           static_cast<double>(g.dispSpeed), static_cast<double>(g.latitude), g.latHemi,
           static_cast<double>(g.longitude), g.lonHemi, static_cast<double>(g.altitude), static_cast<double>(g.course));
  return written(buf, len);
}

int Make_Zv_Video_Frame_Info_string_GpsD(char* buf, int len, const Gps_PsData* gps, int number) {
  return Make_Frame_Info_Record(buf, len, gps, number, gps->satUsed);
}

int Gps_Data__debug_mode_txt__Rec(char c1, char c2, char* buf, int size, const Gps_PsData* gps) {
  if (size <= 0) return 0;
  const Gps_PsData g = *gps;
  snprintf(buf, static_cast<size_t>(size),
           "%03dKm/h %c%c %04.1fV %04.1f sat=u%02d_v%02d_g%02d GP=v%02d_u%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d,%02d "
           "GN=v%02d_u%02d,%02d,%02d,%02d,%02d,%02d,%02d t=%+06.1f_%+05.1f",
           Gps_Float_to_Int(g.speedKmh), c1, c2, static_cast<double>(g.vcarVolt), static_cast<double>(g.hdop), g.satUsedTotal,
           g.satInViewTotal, g.satUsed, g.gpsInView, g.gpsUsed, g.gpsSnr[0], g.gpsSnr[1], g.gpsSnr[2], g.gpsSnr[3],
           g.gpsSnr[4], g.gpsSnr[5], g.gpsSnr[6], g.gpsSnr[7], g.glnInView, g.glnUsed, g.glnSnr[0], g.glnSnr[1],
           g.glnSnr[2], g.glnSnr[3], g.glnSnr[4], g.glnSnr[5], static_cast<double>(g.pmicTempC),
           static_cast<double>(g.gsenTempC));
  return written(buf, size);
}

void Gps_Data_Printf__Gps(const Gps_PsData* gps) {
  const Gps_PsData g = *gps;
  // A packet whose status is 'F' produces no log line at all.
  if (g.status == 'F') return;
  Log_Line(
      "[v3_gps] %06d_%06d__Vcar=%dmV_Vspc=%dmV__[%c]%c_%07.3fKm/h_%09dm_%09.5f_%010.5f__x=%+04d_y=%+04d_z=%+04d_t=%+04d"
      "__sat=%02d_%02d_%02d\r\n",
      g.utcDate, g.utcTime, g.vcarMv, g.vcapMv, g.status, receiver_mark(&g), static_cast<double>(g.speedKmh), g.mileage,
      static_cast<double>(g.latitude), static_cast<double>(g.longitude), g.accelX, g.accelY, g.accelZ, g.accelT,
      g.satUsed, g.satInViewTotal, g.satUsedTotal);
}

void Gps_Data_Printf__Rec(const Gps_PsData* gps, int number) {
  const Gps_PsData g = *gps;
  Log_Line(
      "GPS,%05d,%06d,%+04d,%+04d,%+04d,%+04d,%c%c,%02d_v%02d_%02d,u%02d_%02d,%05.1f,%d,%05.1fKm/h,%010.5f,%c,%011.5f,%c,"
      "%+08.1f,%05.1f,%05d,%05d,%03d,%d,%d_0x%X,%d_%04d,%d_%03d,%d,%04d,\r\n",
      g.rmcCount, g.utcTime, g.accelX, g.accelY, g.accelZ, g.accelT, g.status, receiver_mark(&g), g.satUsed,
      g.gpsInView, g.glnInView, g.gpsUsed, g.glnUsed, static_cast<double>(g.hdop), g.speedUnit,
      static_cast<double>(g.dispSpeed), static_cast<double>(g.latitude), g.latHemi, static_cast<double>(g.longitude),
      g.lonHemi, static_cast<double>(g.altitude), static_cast<double>(g.course), g.vcapMv, g.vcarMv, g.voltCorrMv,
      g.highTempState, g.pmicModeOk, g.pmicMode, g.pmicTempState, g.pmicTemp10, g.gsenTempOk, g.gsenTemp10, g.mileage,
      number);
}

int Gps_Data_Printf__Rec_Count_Check(int n, int, const Gps_PsData*) {
  ++Debug_Prt_Count;
  // The counter resets to 0 once it passes 74 while ZVDBG_Level is 3 or lower, or once it passes
  // 14 while n exceeds 6. With n = 7, the 15th call resets it.
  if ((Debug_Prt_Count > 74 && ZVDBG_Level <= 3) || (n > 6 && Debug_Prt_Count > 14)) Debug_Prt_Count = 0;
  return n;
}
