/*
 * Reads the GPS receiver's serial stream, splits it into text sentences and binary packets, and
 * turns the sentences it recognises into the shared GpsHd record, which it publishes to shared
 * memory. Gps_Rx_While_Loop polls the port and writes bytes into the ring Gps_RxQ_Buff, also
 * copying them to the raw logs at debug levels 10 and 11. Gps_Parser_While_Loop drains the ring
 * through frame_byte and hands each complete unit to the kSentences table or to handle_packet. RMC
 * commits the fix, adds up mileage from the half-second count, sets the clock from the first good
 * fix and publishes. GSA and GSV alternate between a GPS and a GLONASS bank. The cold-reset state
 * machine and power GPIO share the same globals, and Init_Value_Gps resets all of them, ring
 * indices included.
 */
#include "gps_module.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "devnode.h"
#include "drive_log.h"
#include "log_line.h"
#include "model_table.h"
#include "order_cells.h"
#include "rtc_dev.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "time_base.h"
#include "uart0_link.h"
#include "util_files.h"

// The single parsed record that every handler writes and publish() sends; fields persist across
// sentences, so an RMC publish carries the counts left by earlier GSA and GSV sentences.
Gps_PsData GpsHd;
Gps_Timer_Counts GpsTimer;
// Cleared to stop the receive loop, which checks it on every pass.
std::atomic<int> Gps_Run_Flag{0};
int Gps_Pwr_State = 0;

// Ring filled by Gps_RxQ_Put and drained by Gps_Parser_While_Loop; In == Out means empty, so at
// most kGpsRxQSize - 1 bytes wait.
uint8_t Gps_RxQ_Buff[kGpsRxQSize];
std::atomic<int> Gps_RxQ_In{0}, Gps_RxQ_Out{0};
std::atomic<int> Gps_RxQ_FullCnt{0};

// The unit being framed: NUL-terminated text for a sentence, raw bytes for a packet.
char Gps_RxD_Line[kGpsLineSize];
int Gps_RxD_Cnt = 0;
// Framing state: 0 hunting, 1 inside a sentence, 6 inside a packet. Gps_Parser_Type records which
// of 1 or 6 completed last.
int Gps_RxD_Type = 0;
int Gps_Parser_Type = 0;
int Gps_Line_Cnt = 0, Udr_Line_Cnt = 0;
int Gps_Str_Length = 0;
int Gps_LnQ_FullCnt = 0;
// The last four bytes seen while hunting; "$G" is checked in slots 2 and 3, a packet head across
// all four.
uint8_t GdChk[4];

// Per system, 16 satellites by {number, elevation, azimuth, signal-to-noise ratio} from GSV;
// column 3 holds the ratio.
int32_t Gps_SNR[16][4], Gln_SNR[16][4];
int GpsSnr_1s_Flag = 0, GlnSnr_1s_Flag = 0;
int32_t GpsSnr_Debug[16], GlnSnr_Debug[16];
// GSA_bank picks the bank the next GSA fills: 0 GPS, 1 GLONASS.
Gps_GSA_Data GgsaD[2];
int GSA_bank = 0;

int GSV_start_flag = 0;
int Gpgga_First_Flag = 0;
int SetTime_Gps_First = 0;
int Dbg_Line_Cnt = 0;
int Gps_Acc_State = 0;
std::atomic<int> Gps_Rx_Fd{-1};
std::atomic<int> Gps_Rx_Loop_Flag{0};

// The count starts at 3, so the first check call raises it to 4 and sends the version request at
// once.
int Udr_Ver_Test_Count = 3, Udr_Ver_Test_Flag = 0;
int GPS_Reset_Flag = 0, GPS_Reset_Step = 0, GPS_Reset_Tcnt = 0, Gps_P_OnOff = 0;

const uint8_t SEND_MSG_RST[12] = {0xB5, 0x62, 0x06, 0x04, 0x04, 0x00, 0xFF, 0xB9, 0x02, 0x00, 0xC8, 0x8F};
const uint8_t SEND_CFG_PVT[11] = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x07, 0x01, 0x13, 0x51};
const uint8_t SEND_CFG_SAVE[21] = {0xB5, 0x62, 0x06, 0x09, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
                                   0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x1D, 0xAB};
const uint8_t SEND_MON_VER[8] = {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34};

namespace {

constexpr int kRxWaitMs = 25;
constexpr int kHuntMax = 255;
constexpr int kUbxHeadLen = 4;
constexpr int kUbxLenByte = 4;
// handle_packet ignores units of 26 bytes or fewer, so reading line[kNavPvtFixByte] (index 26)
// always stays within the received bytes.
constexpr int kUbxMinHandled = 26;
constexpr int kNavPvtFixByte = 26;
// Extension strings start at byte 46 and are 30 bytes each; their count is (length byte - 40) /
// 30, so a length byte of 100 gives 2 strings, at 46 and 76.
constexpr int kMonVerExtStart = 46;
constexpr int kMonVerExtLen = 30;
constexpr int kMonVerBaseLen = 40;
constexpr int kRmcFieldMax = 15;
constexpr int kSatFieldMax = 5;
constexpr int kGgaMinLength = 20;
constexpr int kTxtTextOfs = 16;
constexpr int kRmcCountMax = 99999;
constexpr int kResetStepWait = 4;
constexpr int kResetPowerOffWait = 40;
constexpr double kKnotsToKmh = 1.852;
constexpr double kKmPerMile = 1.61;
const uint8_t kNavPvtHead[4] = {0xB5, 0x62, 0x01, 0x07};
const uint8_t kMonVerHead[4] = {0xB5, 0x62, 0x0A, 0x04};

// One comma-separated field of a sentence: copied up to its separator, at
// most `max` characters (the rest of a longer field is skipped).
struct Field_Reader {
  const char* p;
  // The checksum ('*') ends the fields.
  bool at_end() const { return *p == 0 || *p == '*' || *p == '\r' || *p == '\n'; }
  // Copies the next field into out (max + 1 bytes); false at the line's end.
  bool next(char* out, int max) {
    // Example: on "$GPRMC,123519,A" the first call yields "$GPRMC" and leaves p on '1'. An empty
    // field between two commas yields "" and still returns true.
    int n = 0;
    const bool had = !at_end();
    while (!at_end() && *p != ',') {
      if (n < max) out[n++] = *p;
      p++;
    }
    out[n] = 0;
    // Skipping the comma starts the next call on the next field; at '*' or the line end p stays
    // put, so later calls return false with an empty field.
    if (*p == ',') p++;
    return had;
  }
};

int to_int(const char* s) { return static_cast<int>(strtol(s, nullptr, 10)); }
double to_double(const char* s) { return strtod(s, nullptr); }
int two_digits(const char* s, int at) {
  // Too short a string gives 0; for example, "1235" read at 4 gives 0 rather than failing.
  if (static_cast<int>(strlen(s)) < at + 2) return 0;
  char b[3] = {s[at], s[at + 1], 0};
  return to_int(b);
}

void publish(Gps_PsData* gps) {
  gps->aliveMark1 = '1';
  gps->aliveMark2 = '2';
  Write_shm_packet_gps(gps, kGpsPacketSize);
}

void clear_unit() {
  Gps_RxD_Cnt = 0;
  memset(Gps_RxD_Line, 0, sizeof Gps_RxD_Line);
}

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

// Coordinate "ddmm.mmmm" (latitude, deg_digits 2, up to 90 degrees) or
// "dddmm.mmmm" (3, up to 180). False, with nothing set, for a coordinate
// beyond its range or minutes outside 0..60.
bool parse_coordinate(const char* text, int deg_digits, float* raw, uint8_t* deg, int32_t* frac, double* decimal) {
  const double max_deg = deg_digits == 2 ? kGpsMaxLatitudeDeg : kGpsMaxLongitudeDeg;
  const double value = to_double(text);
  // Example for latitude "4916.4500": 4916.45 is within 0..9000, the minutes read from "16.4500"
  // are 16.45, the whole degrees are 49, and 49 + 16.45/60 = 49.274 is within 90.
  if (!in_range(value, 0, max_deg * 100)) return false;
  // The minutes are read from the text after the first deg_digits characters, so the degrees must
  // be written at full width with leading zeros.
  const double minutes = static_cast<int>(strlen(text)) > deg_digits ? to_double(text + deg_digits) : 0.0;
  if (!(minutes >= 0 && minutes < 60)) return false;
  const int whole = static_cast<int>(value / 100);
  if (whole + minutes / 60 > max_deg) return false;
  *raw = static_cast<float>(value);
  *deg = static_cast<uint8_t>(whole);
  *frac = static_cast<int32_t>(minutes * 100000 / 60);
  *decimal = *deg + minutes / 60;
  return true;
}

// A dilution of precision; 0 for a value no receiver gives.
float dop(const char* text) {
  const double v = to_double(text);
  return in_range(v, 0, kGpsMaxDop) ? static_cast<float>(v) : 0.0f;
}

// A sentence refused for a field out of range: one line, the fix kept.
int refuse_sentence(const char* line, const char* field, const char* text) {
  // %.6s prints only the sentence head and %.15s caps the offending field.
  Log_Line("[v3_gps] %.6s refused: %s %.15s out of range, last fix kept \r\n", line, field, text);
  return -1;
}

// ---- handlers

// Recommended minimum fix, kind 1 GPS, 2 combined:
//   $--RMC,hhmmss.ss,A,ddmm.mmmm,N,dddmm.mmmm,E,knots,course,ddmmyy,...*cs
//   1 UTC time   2 status A fix, V none   3-4 latitude and hemisphere
//   5-6 longitude and hemisphere   7 speed over ground in knots
//   8 course over ground in degrees   9 UTC date
// A sentence with a field out of its physical range is refused whole: the
// last good fix stays and nothing counts it.
void handle_rmc(const char* line, int, int kind) {
  // Only a refused sentence (negative) returns here. A sentence without a fix returns 0 and goes
  // on, with its status and time already committed.
  if (Gps_SimpleParser_GPRMC(kind, &GpsHd, line) < 0) return;
  Gps_PsData& g = GpsHd;
  // Wraps from 99999 to 0.
  g.rmcCount = g.rmcCount >= kRmcCountMax ? 0 : g.rmcCount + 1;
  // The totals are taken from the previous cycle's per-system counts.
  g.satInViewTotal = static_cast<uint8_t>(g.glnInViewPrev + g.gpsInViewPrev);
  g.satUsedTotal = static_cast<uint8_t>(g.gpsUsedPrev + g.glnUsedPrev);
  // These resets make the next GSA fill the GPS bank and let the next GSV publish once more.
  g.gsvSystem = 0;
  g.gsaBank = 0;
  GSA_bank = 0;
  GSV_start_flag = 0;
  GpsTimer.rmc_arrivals++;
  GpsTimer.no_sentence_sec = 0;

  // An empty status field stays 0: the packet publishes it as such.
  if (g.status != 'V' && g.status != 'A' && g.status != 0) g.status = 'X';
  if (g.latHemi != 'S' && g.latHemi != 'N') g.latHemi = 'N';
  if (g.lonHemi != 'W' && g.lonHemi != 'E') g.lonHemi = 'E';

  // Taken on a fix, or when a non-fix status repeats. The first sentence that moves away from 'A'
  // (or from the initial 'X') falls to the else branch and clears every satellite count once.
  if (g.status == 'A' || g.status == g.prevStatus) {
    g.prevStatus = g.status;
    if (g.status == 'A') {
      if (SetTime_Gps_First == 0) Check_GpsTime_to_Rtc_SetTime();
      if (g.speedKmh > g.maxSpeedKmh) g.maxSpeedKmh = g.speedKmh;
      // half_sec is counted outside this file. It is zeroed here even when no distance is added,
      // so each interval is used at most once.
      if (GpsTimer.half_sec > 0) {
        const int n = GpsTimer.half_sec;
        GpsTimer.half_sec = 0;
        if (Gps_Acc_State == '3') {
          // Average speed in km/h over n half seconds, in metres.
          const int d = static_cast<int>((static_cast<double>(g.prevSpeedKmh) + g.speedKmh) * 0.5 * n * 5 / 36);
          g.mileage += d;
          g.tripMeter += d;
          g.tripMeter2 += d;
          g.prevSpeedKmh = g.speedKmh;
        }
      }
      // Recomputes the displayed speed and mileage in the chosen unit after the mileage changes.
      Set_Mileage_with_disp_speed_unit(&g);
    } else {
      g.dispSpeed = 0;
    }
  } else {
    // Both the current and previous per-system counts are cleared, so totals rebuilt by the next
    // GSA or RMC start from zero.
    g.gpsUsed = g.gpsInView = g.glnUsed = g.glnInView = 0;
    g.gpsUsedPrev = g.gpsInViewPrev = g.glnUsedPrev = g.glnInViewPrev = 0;
    g.satUsedTotal = g.satInViewTotal = 0;
    GSA_bank = 0;
    g.hdop = 0;
    g.ggaSatGp = g.ggaSatGn = 0;
    g.dispSpeed = 0;
    g.prevStatus = g.status;
  }
  publish(&g);
  if (ZVDBG_Level == 9)
    Log_Line("%02d %06d [%c]_%03dKm/h_%09dKm_%011.5f_%c_%011.5f_%c_%03d %s", Dbg_Line_Cnt, g.utcTime,
             g.status ? g.status : ' ', static_cast<int>(g.speedKmh), g.mileage / 1000,
             static_cast<double>(g.latitude), g.latHemi, static_cast<double>(g.longitude), g.lonHemi,
             static_cast<int>(g.course), line);
}

// Fix data, kind 1 GPS, 2 combined:
//   $--GGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,q,nn,h.h,alt,M,sep,M,...*cs
//   1 UTC time   2-5 position (not taken)   6 fix quality
//   7 satellites used   8 HDOP   9-10 altitude above sea level in metres
//   11-12 geoid separation in metres
// Parsed only past 20 characters.
void handle_gga(const char* line, int length, int kind) {
  Gps_PsData& g = GpsHd;
  GpsTimer.gga_arrivals++;
  GpsTimer.no_sentence_sec = 0;
  // Twenty characters or fewer cannot hold the fields; such a line still counts as an arrival and
  // resets the silence timer.
  if (length <= kGgaMinLength) {
    if (ZVDBG_Level == 9)
      Log_Line("%06d_%06d [%c]_sat=%02d_alt=%09.3f \r\n", g.utcDate, g.utcTime, g.fixQuality ? g.fixQuality : ' ',
               g.satUsed, static_cast<double>(g.altitude));
    return;
  }
  Gps_SimpleParser_GPGGA_GNGGA(kind, &g, line);
  if (ZVDBG_Level == 9)
    Log_Line("%06d_%06d [%c]_sat=%02d_alt=%09.3f %s", g.utcDate, g.utcTime, g.fixQuality ? g.fixQuality : ' ',
             g.satUsed, static_cast<double>(g.altitude), line);
  // Only the first four GGA sentences write the millisecond stamp. Each write replaces the file,
  // so it ends up holding the fourth.
  if (Gpgga_First_Flag < 4) {
    Gpgga_First_Flag++;
    const int ms = sysTime_msec();
    runner::systemf("echo \"%03d\" > /tmp/runs/gpgga_time.txt", ms);
    Log_Line("[v3_gps] GPGGA_Sync %d=%d \r\n", Gpgga_First_Flag, ms);
  }
}

// Satellites used, kind 1 GPS, 2 combined (the first of a cycle is GPS,
// the second GLONASS):
//   $--GSA,M,3,s1,...,s12,pdop,hdop,vdop*cs
//   1 mode M manual, A automatic   2 fix type 1-3
//   3-14 numbers of the satellites used   15-17 PDOP, HDOP, VDOP
void handle_gsa(const char* line, int, int kind) {
  Gps_PsData& g = GpsHd;
  GpsTimer.no_sentence_sec = 0;
  // The bank alternates with each GSA, and RMC returns it to 0, so the first GSA of a cycle is
  // taken as GPS.
  Gps_GSA_Data& d = GgsaD[GSA_bank];
  Gps_SimpleParser_GPGSA_GNGSA(kind, &d, line);
  if (GSA_bank == 0) {
    g.gsaBank = 1;
    g.gpsUsedPrev = g.gpsUsed;
    g.gpsUsed = d.used;
    memcpy(g.gpsUsedPrn, d.sat, sizeof g.gpsUsedPrn);
    // GPS now plus the GLONASS count from the previous cycle. The GLONASS branch below adds the
    // current GPS count instead.
    g.satUsedTotal = static_cast<uint8_t>(d.used + g.glnUsedPrev);
    GSA_bank = 1;
  } else {
    g.gsaBank = 2;
    g.glnUsedPrev = g.glnUsed;
    g.glnUsed = d.used;
    memcpy(g.glnUsedPrn, d.sat, sizeof g.glnUsedPrn);
    g.satUsedTotal = static_cast<uint8_t>(d.used + g.gpsUsed);
    GSA_bank = 0;
  }
}

// Copies the ratios out of a finished cycle, clears the table and keeps the
// ten highest.
void take_snr_cycle(int32_t (*table)[4], int32_t* debug, uint8_t* top10) {
  // The 16 ratios are copied and the table cleared for the next cycle. my_sort orders them from
  // highest down, so top10 gets the ten strongest.
  for (int i = 0; i < 16; i++) debug[i] = table[i][3];
  memset(table, 0, sizeof(int32_t) * 16 * 4);
  my_sort(debug);
  for (int i = 0; i < 10; i++) top10[i] = static_cast<uint8_t>(debug[i]);
}

// Satellites in view, kind 1 GPS, 2 GLONASS:
//   $--GSV,t,m,v,{nn,ee,aaa,ss} x up to 4*cs
//   1 messages in the cycle   2 this message   3 satellites in view
//   then per satellite: number, elevation, azimuth, signal-to-noise ratio
void handle_gsv(const char* line, int, int kind) {
  Gps_PsData& g = GpsHd;
  GpsTimer.no_sentence_sec = 0;
  if (kind == 1) {
    const int v = Gps_SimpleParser_GPGSV(line);
    // parse_gsv sets the flag only on the last message of a cycle (message number equals total),
    // so the ratios are taken after the whole cycle has been stored.
    if (GpsSnr_1s_Flag != 0) {
      take_snr_cycle(Gps_SNR, GpsSnr_Debug, g.gpsSnr);
      GpsSnr_1s_Flag = 0;
      g.gsvSystem = 1;
      g.gpsInViewPrev = g.gpsInView;
      g.gpsInView = static_cast<uint8_t>(v);
      g.satInViewTotal = static_cast<uint8_t>(v + g.glnInViewPrev);
    }
  } else {
    const int v = Gps_SimpleParser_GLGSV(line);
    if (GlnSnr_1s_Flag != 0) {
      take_snr_cycle(Gln_SNR, GlnSnr_Debug, g.glnSnr);
      GlnSnr_1s_Flag = 0;
      g.gsvSystem = 2;
      g.glnInViewPrev = g.glnInView;
      g.glnInView = static_cast<uint8_t>(v);
      g.satInViewTotal = static_cast<uint8_t>(v + g.gpsInView);
    }
  }
  // The first GSV after an RMC publishes again, with dispSpeed forced to 0 when there is no fix.
  if (GSV_start_flag == 0) {
    GSV_start_flag = 1;
    if (g.status != 'A') g.dispSpeed = 0;
    publish(&g);
  }
}

// Text from the receiver:
//   $--TXT,tt,nn,ss,text*cs
//   1 sentences   2 this sentence   3 severity   4 text; "FWVER=UDR" at
//   offset 16 names a receiver that also speaks the binary packets
void handle_txt(const char* line, int length, int) {
  GpsTimer.no_sentence_sec = 0;
  if (ZVDBG_Level == 9) Log_Line("[v3_gps] %02d %s", Dbg_Line_Cnt, line);
  // "$GNTXT,01,01,02," is 16 characters, so the text field begins at offset 16.
  if (length < kTxtTextOfs || strncmp(line + kTxtTextOfs, "FWVER=UDR", 9) != 0) return;
  Log_Line("[v3_gps] $GNTXT FWVER=UDR Detect. \r");
  if (GpsHd.udrPacket == 0) {
    GpsHd.udrPacket = 1;
    Log_Line("[v3_gps] GpsHd.udrPacket = SET_YES 1st 4\r");
  }
  // udrExist records what detected the receiver first: 1 a version packet, 2 this text, 3 the
  // setting. Once it is non-zero, this path no longer resends the configuration.
  if (GpsHd.udrExist == 0) {
    GpsHd.udrExist = 2;
    Log_Line("[v3_gps] GpsHd.udrExist=2 first_by fwver, Set PVT,CFG \r");
    Gps_Send_Config_Packets();
  }
}

// Geographic position, the last sentence of the receiver's cycle:
//   $--GLL,ddmm.mmmm,N,dddmm.mmmm,E,hhmmss.ss,A,...*cs
// Only ends the cycle's debug lines; nothing is taken from it.
void handle_gll(const char*, int, int) {
  // Dbg_Line_Cnt counts parser calls since the last GLL, numbering the debug lines of one cycle.
  Dbg_Line_Cnt = 0;
  if (ZVDBG_Level == 8 || ZVDBG_Level == 9) Log_Line("\r");
}

// The sentences taken, by their first six characters; kind tells the
// handler which system sent it.
struct Sentence_Handler {
  const char* head;
  void (*handle)(const char* line, int length, int kind);
  int kind;
};
// Matched on the first six characters, first match wins; any other sentence is framed and then
// dropped.
constexpr Sentence_Handler kSentences[] = {
    {"$GPRMC", handle_rmc, 1}, {"$GNRMC", handle_rmc, 2}, {"$GPGGA", handle_gga, 1}, {"$GNGGA", handle_gga, 2},
    {"$GPGSA", handle_gsa, 1}, {"$GNGSA", handle_gsa, 2}, {"$GPGSV", handle_gsv, 1}, {"$GLGSV", handle_gsv, 2},
    {"$GNTXT", handle_txt, 0}, {"$GPTXT", handle_txt, 0}, {"$GPGLL", handle_gll, 0}, {"$GNGLL", handle_gll, 0},
};
constexpr int kSentenceHeadLen = 6;

void handle_sentence(const char* line, int length) {
  // A line no longer than its head has no fields.
  if (length <= kSentenceHeadLen) return;
  for (const Sentence_Handler& s : kSentences)
    if (strncmp(line, s.head, kSentenceHeadLen) == 0) {
      s.handle(line, length, s.kind);
      return;
    }
}

void handle_packet() {
  if (Gps_RxD_Cnt <= kUbxMinHandled) return;
  const auto* line = reinterpret_cast<const uint8_t*>(Gps_RxD_Line);
  if (memcmp(line, kNavPvtHead, kUbxHeadLen) == 0) {
    // For a PVT packet only the fix byte is taken.
    GpsHd.udrFix = line[kNavPvtFixByte];
    return;
  }
  if (memcmp(line, kMonVerHead, kUbxHeadLen) != 0) return;
  // Uses only the low length byte. A value under 70 gives no whole strings, so nothing is checked.
  const int strings = (line[kUbxLenByte] - kMonVerBaseLen) / kMonVerExtLen;
  for (int i = 0; i < strings; i++) {
    const int at = kMonVerExtStart + i * kMonVerExtLen;
    // Stops before comparing past the line buffer.
    if (at + 9 > kGpsLineSize) break;
    if (memcmp(Gps_RxD_Line + at, "FWVER=", 6) != 0) continue;
    if (memcmp(Gps_RxD_Line + at + 6, "UDR", 3) == 0) {
      GpsHd.udrExist = 1;
      Log_Line("[v3_gps] UDR GpsHd.udrExist=1 first_by packet, Set PVT,CFG \r");
      Gps_Send_Config_Packets();
    }
    // Stops at the first "FWVER=" string, whatever receiver it names.
    break;
  }
}

bool starts_packet(const uint8_t* head) {
  return memcmp(GdChk, head, kUbxHeadLen) == 0;
}

// Takes one byte into the line; true when a sentence or packet is complete.
bool frame_byte(uint8_t b) {
  switch (Gps_RxD_Type) {
    case 0: {
      // Slides the four-byte window left and appends the new byte.
      memmove(GdChk, GdChk + 1, 3);
      GdChk[3] = b;
      // The hunt keeps writing bytes into the line; the index restarts at 0 after 255 so the
      // buffer is not overrun.
      if (Gps_RxD_Cnt >= kHuntMax) Gps_RxD_Cnt = 0;  // a hunted line past 255 bytes goes
      Gps_RxD_Line[Gps_RxD_Cnt++] = static_cast<char>(b);
      // The hunted bytes are discarded and the line restarts with "$G"; clearing GdChk stops the
      // same bytes from matching again later.
      if (GdChk[2] == '$' && GdChk[3] == 'G') {
        clear_unit();
        memcpy(Gps_RxD_Line, "$G", 2);
        Gps_RxD_Cnt = 2;
        Gps_RxD_Type = 1;
        memset(GdChk, 0, sizeof GdChk);
      } else if (starts_packet(kNavPvtHead) || starts_packet(kMonVerHead)) {
        const bool pvt = starts_packet(kNavPvtHead);
        clear_unit();
        memcpy(Gps_RxD_Line, GdChk, kUbxHeadLen);
        Gps_RxD_Cnt = kUbxHeadLen;
        Gps_RxD_Type = 6;
        memset(GdChk, 0, sizeof GdChk);
        // The first packet head seen marks the receiver as sending packets; the two log texts tell
        // which head did it.
        if (GpsHd.udrPacket == 0) {
          GpsHd.udrPacket = 1;
          Log_Line(pvt ? "[v3_gps] GpsHd.udrPacket = SET_YES 1st 1\r" : "[v3_gps] GpsHd.udrPacket = SET_YES 1st 2\r");
        }
      }
      return false;
    }
    case 1: {
      Gps_RxD_Line[Gps_RxD_Cnt++] = static_cast<char>(b);
      // kGpsLineSize bytes received with no line feed ends the sentence anyway.
      if (Gps_RxD_Cnt >= kGpsLineSize) {
        // Cut at 255 characters and handled as it stands, whether or not
        // the 256th byte ends the line: the terminator needs its place.
        Gps_RxD_Line[kGpsLineSize - 1] = 0;
        Gps_Str_Length = kGpsLineSize - 1;
        Gps_LnQ_FullCnt++;
        if (ZVDBG_Level == 8) Log_Line("%02d %s GPS_LINE_D_MAX", Dbg_Line_Cnt, Gps_RxD_Line);
      } else if (b == '\n') {
        Gps_RxD_Line[Gps_RxD_Cnt] = 0;
        Gps_Str_Length = Gps_RxD_Cnt;
        if (ZVDBG_Level == 8) Log_Line("%02d %s", Dbg_Line_Cnt, Gps_RxD_Line);
      } else {
        return false;
      }
      // Both ends of a sentence return to hunting and report it complete.
      Gps_RxD_Type = 0;
      Gps_Line_Cnt++;
      Gps_Parser_Type = 1;
      return true;
    }
    case 6: {
      Gps_RxD_Line[Gps_RxD_Cnt++] = static_cast<char>(b);
      // The fifth byte (index 4) is kept as the packet's total length, and the packet completes
      // once that many bytes are stored.
      if (Gps_RxD_Cnt == kUbxLenByte + 1) {
        GpsHd.udrPktLen = b;
        // A length of 4 or less would not get past the 4-byte head, so the packet is dropped and
        // the hunt resumes.
        if (b <= 4) {
          Log_Line("[v3_gps] UDR GpsHd.udrPktLen=%d Size Fail \r\n", b);
          clear_unit();
          Gps_RxD_Type = 0;
          return false;
        }
      }
      // Example: a length byte of 100 completes the packet on its 100th byte, head included.
      if (Gps_RxD_Cnt > 5 && Gps_RxD_Cnt >= GpsHd.udrPktLen) {
        const auto* l = reinterpret_cast<const uint8_t*>(Gps_RxD_Line);
        if (ZVDBG_Level == 8)
          Log_Line("%02d udrPkt=%02X.%02X.%02X.%02X Len=%d_%02X_%02X udrFix=%d \r\n", Dbg_Line_Cnt, l[0], l[1], l[2],
                   l[3], GpsHd.udrPktLen, l[Gps_RxD_Cnt - 2], l[Gps_RxD_Cnt - 1], l[kNavPvtFixByte]);
        Gps_RxD_Type = 0;
        Udr_Line_Cnt++;
        Gps_Parser_Type = 6;
        return true;
      }
      return false;
    }
    default:
      // Any other state is treated as corrupt: the line is dropped and hunting restarts.
      Gps_RxD_Type = 0;
      clear_unit();
      return false;
  }
}

}  // namespace

// ---- module start

void Init_Value_Gps() {
  memset(&GpsHd, 0, sizeof GpsHd);
  // Starting status and prevStatus at 'X' means the first non-fix RMC differs from prevStatus and
  // clears the satellite counts.
  GpsHd.status = 'X';
  GpsHd.fixQuality = '0';
  GpsHd.prevStatus = 'X';
  Gps_RxQ_In = 0;
  Gps_RxQ_Out = 0;
  Gps_RxQ_FullCnt = 0;
  memset(Gps_RxQ_Buff, 0, sizeof Gps_RxQ_Buff);
  clear_unit();
  Gps_RxD_Type = Gps_Parser_Type = 0;
  Gps_Line_Cnt = Udr_Line_Cnt = Gps_Str_Length = Gps_LnQ_FullCnt = 0;
  memset(GdChk, 0, sizeof GdChk);
  memset(Gps_SNR, 0, sizeof Gps_SNR);
  memset(Gln_SNR, 0, sizeof Gln_SNR);
  GpsSnr_1s_Flag = GlnSnr_1s_Flag = 0;
  memset(GpsSnr_Debug, 0, sizeof GpsSnr_Debug);
  memset(GlnSnr_Debug, 0, sizeof GlnSnr_Debug);
  memset(GgsaD, 0, sizeof GgsaD);
  GSA_bank = 0;
  GSV_start_flag = Gpgga_First_Flag = SetTime_Gps_First = Dbg_Line_Cnt = 0;
  Gps_Acc_State = 0;
  Gps_Rx_Fd = -1;
  Gps_Rx_Loop_Flag = 0;
  Gps_Run_Flag = 0;
  Gps_Pwr_State = 0;
  Udr_Ver_Test_Count = 3;
  Udr_Ver_Test_Flag = 0;
  GPS_Reset_Flag = GPS_Reset_Step = GPS_Reset_Tcnt = Gps_P_OnOff = 0;
  // Also resets the raw-log buffers and the sentence timers.
  Init_Value_Uart_Save_Test();
  Init_Timer_Gps();
}

void Init_System_Gps() {}

void Init_Timer_Gps() { GpsTimer = Gps_Timer_Counts{}; }

// ---- serial port

namespace {
int open_gps_port(unsigned speed, const char* speed_name) {
  // The port is opened non-blocking; the receive loop waits with poll instead.
  const int fd = devnode::open("/dev/ttyS2", O_RDWR | O_NOCTTY | O_NONBLOCK);
  clk::sleep_ms(10);
  // A failed open is returned as is, without raw mode being set.
  if (fd <= 0) return fd;
  Log_Line("[v3sps] gps port open %s /dev/ttyS2 yes fd=%d \r\n", speed_name, fd);
  Uart_Port_Set_Raw(fd, speed);
  return fd;
}
}  // namespace

int Uart2_Port_Open_B115200() { return open_gps_port(B115200, "B115200"); }
int Uart2_Port_Open_B9600() { return open_gps_port(B9600, "B9600"); }
// Level 11 opens at 115200 baud; every other level opens at 9600.
int Uart2_Port_Open(int level) { return level == 11 ? Uart2_Port_Open_B115200() : Uart2_Port_Open_B9600(); }

// ---- receive loop

void Gps_RxQ_Put(const uint8_t* data, int len) {
  for (int i = 0; i < len; i++) {
    const int in = Gps_RxQ_In.load();
    Gps_RxQ_Buff[in] = data[i];
    const int next = (in + 1) % kGpsRxQSize;
    Gps_RxQ_In = next;
    // The write caught up with the reader: the oldest byte goes.
    if (next == Gps_RxQ_Out.load()) {
      Gps_RxQ_FullCnt++;
      Gps_RxQ_Out = (next + 1) % kGpsRxQSize;
    }
  }
}

int Gps_Rx_While_Loop(int fd) {
  Log_Line("start_gps_rx_data while loop=%d. Gps Power Onn Now\r\n", fd);
  // The receiver is powered on each time the loop starts.
  Gps_Power_Onn();
  Gps_Rx_Loop_Flag = 1;
  uint8_t buf[kGpsRxReadMax];
  for (;;) {
    if (Gps_Run_Flag.load() == 0) {
      Log_Line("exit gps_rx.\r");
      Gps_Rx_Loop_Flag = 0;
      return 0;
    }
    // With no valid descriptor the loop only sleeps, still checking Gps_Run_Flag.
    if (fd <= 0) {
      clk::sleep_ms(kRxWaitMs);
      continue;
    }
    struct pollfd p{fd, POLLIN, 0};
    // The 25 ms poll bounds how long a cleared Gps_Run_Flag goes unnoticed.
    if (::poll(&p, 1, kRxWaitMs) <= 0 || (p.revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    Gps_RxQ_Put(buf, static_cast<int>(n));
    if (ZVDBG_Level == 10 || ZVDBG_Level == 11) Add_GpsData_to_Buffer(static_cast<int>(n), buf);
  }
}

// ---- framing

int Gps_Parser_While_Loop() {
  Dbg_Line_Cnt++;
  // A snapshot of the bytes waiting, corrected for wrap: with In at 3 and Out at kGpsRxQSize - 2,
  // five bytes wait.
  const int waiting = (Gps_RxQ_In.load() - Gps_RxQ_Out.load() + kGpsRxQSize) % kGpsRxQSize;
  if (ZVDBG_Level == 9) Log_Line("[v3_gps] %02d inCnt=%d\r\n", Dbg_Line_Cnt, waiting);
  bool complete = false;
  // Stops at the first complete unit, so one call handles at most one sentence or packet and later
  // bytes wait for the next call. The return value is the count at entry.
  for (int i = 0; i < waiting && !complete; i++) {
    const int out = Gps_RxQ_Out.load();
    const uint8_t b = Gps_RxQ_Buff[out];
    Gps_RxQ_Out = (out + 1) % kGpsRxQSize;
    complete = frame_byte(b);
  }
  if (!complete) return waiting;
  if (Gps_Parser_Type == 6) handle_packet();
  else handle_sentence(Gps_RxD_Line, Gps_Str_Length);
  // Cleared only after a handler has used the line, since handlers read Gps_RxD_Line directly.
  clear_unit();
  return waiting;
}

// ---- sentence parsers

int Gps_SimpleParser_GPRMC(int, Gps_PsData* out, const char* line) {
  // Filled apart and taken whole: a refused sentence changes nothing.
  Gps_PsData parsed = *out;
  // Every field below is written to the copy. The early refuse_sentence returns skip the final
  // assignment, leaving *out as it was.
  Gps_PsData* gps = &parsed;
  Field_Reader r{line};
  char f[kRmcFieldMax + 1];
  r.next(f, kRmcFieldMax);  // "$GPRMC"
  r.next(f, kRmcFieldMax);  // hhmmss.sss
  {
    char whole[kRmcFieldMax + 1] = {};
    const char* dot = strchr(f, '.');
    // Example: "123519.00" gives utcTime 123519, hour 12, minute 35, second 19 and secFraction 0.
    const size_t n = dot ? static_cast<size_t>(dot - f) : strlen(f);
    memcpy(whole, f, n);
    int32_t t = to_int(whole);
    memcpy(&gps->utcTime, &t, sizeof t);
    gps->hour = static_cast<uint8_t>(two_digits(whole, 0));
    gps->minute = static_cast<uint8_t>(two_digits(whole, 2));
    gps->second = static_cast<uint8_t>(two_digits(whole, 4));
    gps->secFraction = static_cast<int16_t>(dot ? to_int(dot + 1) : 0);
  }
  r.next(f, kRmcFieldMax);
  gps->status = f[0];
  // Without 'A', only the status and time are committed; position, speed, course and date keep
  // their last values.
  if (f[0] == 0 || f[0] != 'A') {
    *out = parsed;
    return 0;
  }

  r.next(f, kRmcFieldMax);
  {
    float raw; uint8_t deg; int32_t frac; double dec;
    if (!parse_coordinate(f, 2, &raw, &deg, &frac, &dec)) return refuse_sentence(line, "latitude", f);
    gps->latitude = raw; gps->latDeg = deg; gps->latFrac = frac; gps->latDecimal = dec;
  }
  r.next(f, kRmcFieldMax);
  gps->latHemi = f[0];
  r.next(f, kRmcFieldMax);
  {
    float raw; uint8_t deg; int32_t frac; double dec;
    if (!parse_coordinate(f, 3, &raw, &deg, &frac, &dec)) return refuse_sentence(line, "longitude", f);
    gps->longitude = raw; gps->lonDeg = deg; gps->lonFrac = frac; gps->lonDecimal = dec;
  }
  r.next(f, kRmcFieldMax);
  gps->lonHemi = f[0];
  r.next(f, kRmcFieldMax);
  // Example: 10 knots becomes 18.52 km/h before the range check.
  const double kmh = to_double(f) * kKnotsToKmh;
  if (!in_range(kmh, 0, kGpsMaxSpeedKmh)) return refuse_sentence(line, "speed", f);
  gps->speedKmh = static_cast<float>(kmh);
  r.next(f, kRmcFieldMax);
  const double course = to_double(f);
  if (!in_range(course, 0, kGpsMaxCourseDeg)) return refuse_sentence(line, "course", f);
  gps->course = static_cast<float>(course);
  {
    // The date ends at a line feed, carriage return, comma, space or NUL.
    char d[kRmcFieldMax + 1] = {};
    int n = 0;
    // The date is read straight from the reader's position, which follows the course field;
    // "230394" gives day 23, month 3, year 94.
    while (n < kRmcFieldMax && r.p[n] != 0 && r.p[n] != '\n' && r.p[n] != '\r' && r.p[n] != ',' && r.p[n] != ' ')
      n++;
    memcpy(d, r.p, static_cast<size_t>(n));
    gps->utcDate = to_int(d);
    gps->day = static_cast<uint8_t>(two_digits(d, 0));
    gps->month = static_cast<uint8_t>(two_digits(d, 2));
    gps->year = static_cast<uint8_t>(two_digits(d, 4));
  }
  *out = parsed;
  return 1;
}

int Gps_SimpleParser_GPGGA_GNGGA(int kind, Gps_PsData* gps, const char* line) {
  Field_Reader r{line};
  char f[kRmcFieldMax + 1];
  // Six fields are skipped, including the position, which RMC supplies instead.
  for (int i = 0; i < 6; i++) r.next(f, kRmcFieldMax);  // head, time, lat, N/S, lon, E/W
  r.next(f, kRmcFieldMax);
  const char quality = f[0];
  r.next(f, kRmcFieldMax);
  const int sats = to_int(f);
  r.next(f, kRmcFieldMax);
  const double hdop = to_double(f);
  // HDOP, altitude and separation are all checked before anything is written, so a refused GGA
  // leaves GpsHd unchanged.
  if (!in_range(hdop, 0, kGpsMaxDop)) return refuse_sentence(line, "hdop", f);
  r.next(f, kRmcFieldMax);
  const double altitude = to_double(f);
  if (!in_range(altitude, kGpsMinAltitudeM, kGpsMaxAltitudeM)) return refuse_sentence(line, "altitude", f);
  r.next(f, kRmcFieldMax);  // unit
  r.next(f, kRmcFieldMax);
  const double separation = to_double(f);
  if (!in_range(separation, -kGpsMaxGeoidSepM, kGpsMaxGeoidSepM)) return refuse_sentence(line, "separation", f);
  gps->fixQuality = quality;
  // satUsed keeps the latest of either kind; ggaSatGp and ggaSatGn keep the two kinds apart.
  gps->satUsed = static_cast<uint8_t>(sats);
  if (kind == 1) gps->ggaSatGp = static_cast<uint8_t>(sats);
  else gps->ggaSatGn = static_cast<uint8_t>(sats);
  gps->hdop = static_cast<float>(hdop);
  gps->altitude = static_cast<float>(altitude);
  gps->geoidSep = static_cast<float>(separation);
  return 1;
}

int Gps_SimpleParser_GPGSA_GNGSA(int, Gps_GSA_Data* gsa, const char* line) {
  // Zeroing first makes missing fields read as 0 and restarts the used count.
  memset(gsa, 0, sizeof *gsa);
  Field_Reader r{line};
  char f[kRmcFieldMax + 1];
  r.next(f, kRmcFieldMax);
  r.next(f, kSatFieldMax);
  gsa->mode = f[0];
  r.next(f, kSatFieldMax);
  gsa->fixType = f[0];
  for (int i = 0; i < 12; i++) {
    r.next(f, kSatFieldMax);
    const int n = to_int(f);
    gsa->sat[i] = static_cast<uint8_t>(n);
    // Every non-zero satellite number among the 12 slots counts as used.
    if (n > 0) gsa->used++;
  }
  r.next(f, kSatFieldMax);
  gsa->pdop = dop(f);
  r.next(f, kSatFieldMax);
  gsa->hdop = dop(f);
  r.next(f, kSatFieldMax);
  gsa->vdop = dop(f);
  return gsa->used;
}

namespace {
// Both GSV parsers: satellites of message m go to entries 4(m - 1)..4m - 1;
// an entry outside the 16 kept is not stored, whatever m says.
int parse_gsv(const char* line, int32_t (*table)[4], int* cycle_flag) {
  Field_Reader r{line};
  char f[kSatFieldMax + 1];
  r.next(f, kSatFieldMax);
  r.next(f, kSatFieldMax);
  // t is the number of messages in the cycle, m this message's number, and v the satellites in
  // view.
  const int t = to_int(f);
  r.next(f, kSatFieldMax);
  const int m = to_int(f);
  r.next(f, kSatFieldMax);
  const int v = to_int(f);
  // Up to four satellites per message. A short last message leaves its unused entries as the table
  // held them, which is zero after a cycle was taken.
  for (int k = 0; k < 4 && !r.at_end(); k++) {
    int32_t sat[4];
    for (int j = 0; j < 4; j++) {
      r.next(f, kSatFieldMax);
      sat[j] = to_int(f);
    }
    // Example: m = 2 fills entries 4..7. m = 5, or m = 0 from an empty field, falls outside 0..15
    // and is dropped.
    const long long entry = 4LL * (m - 1LL) + k;
    if (entry >= 0 && entry < 16) memcpy(table[entry], sat, sizeof sat);
  }
  if (m == t) *cycle_flag = 1;
  return v;
}
}  // namespace

int Gps_SimpleParser_GPGSV(const char* line) { return parse_gsv(line, Gps_SNR, &GpsSnr_1s_Flag); }
int Gps_SimpleParser_GLGSV(const char* line) { return parse_gsv(line, Gln_SNR, &GlnSnr_1s_Flag); }

// A bubble sort of exactly 16 values, highest first; sixteen passes always finish the ordering.
void my_sort(int32_t* values) {
  for (int pass = 0; pass < 16; pass++)
    for (int i = 0; i < 15; i++)
      if (values[i] < values[i + 1]) {
        const int32_t t = values[i];
        values[i] = values[i + 1];
        values[i + 1] = t;
      }
}

void Copy_Gps_DebugBuff_sort_print() {
  // Unlike take_snr_cycle, the table is neither cleared nor copied to the record.
  for (int i = 0; i < 16; i++) GpsSnr_Debug[i] = Gps_SNR[i][3];
  my_sort(GpsSnr_Debug);
}

void Copy_Gln_DebugBuff_sort_print() {
  for (int i = 0; i < 16; i++) GlnSnr_Debug[i] = Gln_SNR[i][3];
  my_sort(GlnSnr_Debug);
}

Gps_PsData* Set_Mileage_with_disp_speed_unit(Gps_PsData* gps) {
  const float speed = gps->speedKmh;
  const int32_t mileage = gps->mileage;
  // Unit 0 keeps km/h, 1 divides by 1.61 for miles, and any other value divides by 1.852 for
  // knots. For example, 100 km/h in unit 1 shows as 62.11.
  if (gps->speedUnit == 0) {
    gps->dispSpeed = speed;
    gps->dispMileage = mileage;
  } else if (gps->speedUnit == 1) {
    gps->dispSpeed = static_cast<float>(speed / kKmPerMile);
    gps->dispMileage = static_cast<int32_t>(mileage / kKmPerMile);
  } else {
    gps->dispSpeed = static_cast<float>(speed / kKnotsToKmh);
    gps->dispMileage = static_cast<int32_t>(mileage / kKnotsToKmh);
  }
  return gps;
}

// ---- packets to the receiver

int Gps_Tx_Packet_Test(int fd) {
  char hhmmss[32];
  GetReal_hhmmss_msec(hhmmss);
  char text[80];
  // A timestamped text line sent as plain bytes; the 0 in the format is fixed.
  const int n = snprintf(text, sizeof text, "%s %03d_%d\r\n", hhmmss, 0, sysTime_msec());
  return Gps_Tx_Packet_Data(fd, n, reinterpret_cast<const uint8_t*>(text));
}

void Gps_Send_Config_Packets() {
  // Sends the two configuration packets with short pauses between them, in this order.
  Gps_Tx_Packet_Data(Gps_Rx_Fd, sizeof SEND_CFG_PVT, SEND_CFG_PVT);
  clk::sleep_ms(10);
  Gps_Tx_Packet_Data(Gps_Rx_Fd, sizeof SEND_CFG_SAVE, SEND_CFG_SAVE);
  clk::sleep_ms(1);
}

// ---- receiver control

int UDR_Request_FWVER_Check(char order) {
  // 'p' requests a cold reset without a power cycle (Gps_P_OnOff 0); GPS_Cold_Reset_Process
  // carries it out.
  if (order == 'p') {
    Wchar_shm_s_to_g('0');
    GPS_Reset_Flag = 1;
    Gps_P_OnOff = 0;
  }
  // Queries only while the port is open and both flags show the receive loop running.
  if (Gps_Rx_Fd <= 0 || Gps_Run_Flag.load() == 0 || Gps_Rx_Loop_Flag.load() == 0) return 0;
  // Only a receiver that sends packets but has not been identified by any route is queried.
  if (GpsHd.udrPacket != 1 || GpsHd.udrExist != 0) return 0;
  if (Udr_Ver_Test_Flag < 3) {
    Udr_Ver_Test_Count++;
    // Every fourth call sends the version request, three times at most: with the count starting at
    // 3, sends go out on calls 1, 5 and 9.
    if (Udr_Ver_Test_Count % 4 == 0) {
      Udr_Ver_Test_Flag++;
      Gps_Tx_Packet_Data(Gps_Rx_Fd, sizeof SEND_MON_VER, SEND_MON_VER);
      Log_Line("[gps_daemon] UDR send fwver check. SEND_MON_VER cnt=%d\r\n", Udr_Ver_Test_Flag);
    }
    return 1;
  }
  // After the third request with no answer, this runs once and falls back to the Set_GpsM_UDR
  // setting.
  if (Udr_Ver_Test_Flag == 3) {
    Udr_Ver_Test_Flag = 4;
    if (Set_GpsM_UDR == 1) {
      GpsHd.udrExist = 3;
      Log_Line("[v3_gps] GpsHd.udrExist=3 first_by Set_GpsM_UDR, Set PVT,CFG \r");
      Gps_Send_Config_Packets();
    }
  }
  return 0;
}

int GPS_Request_Power_On_Off(char order) {
  if (order == 'q') {
    Wchar_shm_s_to_g('0');
    // 'q' starts a reset with a power cycle only when no reset is already running, unlike 'p',
    // which always sets the flag.
    if (GPS_Reset_Flag == 0) {
      GPS_Reset_Flag = 1;
      Gps_P_OnOff = 1;
    }
  }
  return GPS_Reset_Flag;
}

int UDR_Send_ResetCold() { return Gps_Tx_Packet_Data(Gps_Rx_Fd, sizeof SEND_MSG_RST, SEND_MSG_RST); }

// A request of 0 only reports the step. Each other call advances the machine by at most one step,
// so the waits count calls.
int GPS_Cold_Reset_Process(int request) {
  if (request == 0) return GPS_Reset_Step;
  auto waited = [](int secs) {
    // waited(n) turns true on the (n + 1)-th call and restarts its count; with kResetStepWait 4, a
    // step waits five calls.
    if (++GPS_Reset_Tcnt <= secs) return false;
    GPS_Reset_Tcnt = 0;
    return true;
  };
  switch (GPS_Reset_Step) {
    case 0:
      Log_Line("[gps_daemon] UDR send reset cold start.\r");
      UDR_Send_ResetCold();
      // Clearing udrPacket lets packet detection start again once the receiver restarts.
      GpsHd.udrPacket = 0;
      GPS_Reset_Tcnt = 0;
      GPS_Reset_Step = 1;
      break;
    case 1:
      if (waited(kResetStepWait)) {
        UDR_Send_ResetCold();
        GPS_Reset_Step = 2;
      }
      break;
    case 2:
      if (waited(kResetStepWait)) {
        UDR_Send_ResetCold();
        // Without a requested power cycle, the third reset packet ends the process here.
        if (Gps_P_OnOff != 0) {
          GPS_Reset_Step = 3;
        } else {
          Log_Line("[v3_gps] GPS UDR Cold Reset Process=%d, Gps_P_OnOff = 0 \r\n", 2);
          GPS_Reset_Step = 0;
          GPS_Reset_Flag = 0;
        }
      }
      break;
    case 3:
      if (waited(kResetStepWait)) {
        Log_Line("[v3_gps] GPS UDR Cold Reset Process=%d, Gps Power Off \r\n", 3);
        Gps_Power_Off();
        GPS_Reset_Step = 4;
      }
      break;
    case 4:
      if (waited(kResetPowerOffWait)) {
        Log_Line("[v3_gps] GPS UDR Cold Reset Process=%d, Gps Power Onn \r\n", 4);
        Gps_Power_Onn();
        GPS_Reset_Step = 0;
        GPS_Reset_Flag = 0;
        Gps_P_OnOff = 0;
      }
      break;
    default:
      GPS_Reset_Step = 0;
      GPS_Reset_Flag = 0;
      break;
  }
  return GPS_Reset_Step;
}

// ---- clock from the first good fix

int Check_GpsTime_to_Rtc_SetTime() {
  Gps_PsData& g = GpsHd;
  Log_Line("[v3_gps] SetTime_Gps_First=0 Check sat count for SET RTC \r");
  // Needs more than three satellites by any one of the four counts.
  if (!(g.satUsedTotal > 3 || g.satInViewTotal > 3 || g.ggaSatGp > 3 || g.ggaSatGn > 3)) return 0;
  Log_Line("[v3_gps] used_sat=%d view_sat=%d gpgga_sat=%d gngga_sat=%d Set RTC Now \r\n", g.satUsedTotal,
           g.satInViewTotal, g.ggaSatGp, g.ggaSatGn);
  int err = 0;
  // Each bad field sets its own bit, so the logged value names every failing field: for example, 6
  // means month and day.
  if (g.year > 99) err |= 1;
  if (g.month < 1 || g.month > 12) err |= 2;
  if (g.day < 1 || g.day > 31) err |= 4;
  if (g.hour > 23) err |= 8;
  if (g.minute > 59) err |= 16;
  if (g.second > 59) err |= 32;
  if (err != 0) {
    Log_Line("[v3_gps] Check gtErr=%d  Do not sync RTC \r\n", err);
    return 0;
  }
  struct tm t{};
  // The two-digit RMC year is taken as 2000 + year.
  t.tm_year = g.year + 2000 - 1900;
  t.tm_mon = g.month - 1;
  t.tm_mday = g.day;
  t.tm_hour = g.hour;
  t.tm_min = g.minute;
  t.tm_sec = g.second;
  // GPS time is UTC; the clock keeps local time.
  time_t when = timegm(&t) + Cfg_V11_HmMenu_.gmt_offset_sec;
  if (Cfg_T11_HmMenu_.summer_time == 1) when += 3600;
  struct tm local{};
  // Breaking the shifted time down with gmtime_r yields the local wall-clock fields without the
  // process time zone being applied again.
  gmtime_r(&when, &local);
  struct tm sys{};
  // The system time is read only for the log line.
  const time_t before = clk::now();
  gmtime_r(&before, &sys);
  // SetTime_Gps_First stays 0 on failure, so the next fix tries again.
  if (Set_GpsTime_to_Rtc(&local) == 0) return 0;
  SetTime_Gps_First = 1;
  Log_Line("[v3_gps] tErr=%d Gps=%03d%02d%02d_%02d%02d%02d Sys=%03d%02d%02d_%02d%02d%02d sat=%d gLoc=%d \r\n", 1,
           local.tm_year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sys.tm_year,
           sys.tm_mon + 1, sys.tm_mday, sys.tm_hour, sys.tm_min, sys.tm_sec, g.satUsed,
           Cfg_V11_HmMenu_.gmt_offset_sec);
  Check_first_format_time();
  return 1;
}

int Set_GpsTime_to_Rtc(const struct tm* t) {
  char now[32];
  GetReal_hhmmss_msec(now);
  Log_Line("[v3_gps] %s GPS: fix time %04d.%02d.%02d_%02d:%02d:%02d\n", now, t->tm_year + 1900, t->tm_mon + 1,
           t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
  const char* node = "/dev/rtc";
  // Tries /dev/rtc first and then /dev/rtc0.
  int fd = board::rtc().open(node);
  if (fd < 0) {
    node = "/dev/rtc0";
    fd = board::rtc().open(node);
  }
  if (fd < 0) {
    // With neither device, the system clock is still reloaded from the RTC, and 0 is returned so
    // the caller retries.
    runner::system("/sbin/hwclock -s --hctosys");
    return 0;
  }
  board::RtcTime rt;
  rt.sec = t->tm_sec;
  rt.min = t->tm_min;
  rt.hour = t->tm_hour;
  rt.mday = t->tm_mday;
  rt.mon = t->tm_mon;
  rt.year = t->tm_year;
  rt.wday = t->tm_wday;
  rt.yday = t->tm_yday;
  rt.isdst = t->tm_isdst;
  board::rtc().set_time(fd, rt);
  Log_Line("[v3_gps] %s GPS: sync to %s \n", now, node);
  board::rtc().close(fd);
  // The system clock is then reloaded from the RTC that was just written.
  runner::system("/sbin/hwclock -s --hctosys");
  return 1;
}

// ---- power

int Gps_Power_Onn() {
  Gps_Pwr_State = 1;
  // Gps_Pwr_State is set before the GPIO write and stays set even if that write fails.
  return Set_GPIO_ON_OFF(kGpsGpioPower, '1');
}

int Gps_Power_Off() {
  Gps_Pwr_State = 0;
  return Set_GPIO_ON_OFF(kGpsGpioPower, '0');
}

int Get_rfkill_gps_state() {
  // Any value other than '1' counts as off.
  return sysfs_getchar("/sys/class/rfkill/rfkill1/state") == '1' ? 1 : 0;
}
