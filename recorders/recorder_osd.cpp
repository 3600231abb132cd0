/*
 * Builds the two texts the OSD thread hands to the recorder: a frame-info record from each pass,
 * and a wider OSD line with date, speed and mileage, voltage, mode, plate, mic, model, version and
 * camera marks every fifth pass (every pass in time-lapse). GpsDd is written only by
 * Read_Gps_Data_for_Recorder under GpsDd_lock_, and the builders read it through gps_copy, so a
 * text never mixes two packets. osd_pass takes the ticks that the main loop's ticker adds to
 * TickFlag_100ms. osd_thread_main sleeps and passes until timer_running_ drops.
 */
#include "recorder_osd.h"

#define LOG_TAG "RECORDER"
#define LOG_FILE "recorder_osd"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "config_boot.h"
#include "config_record.h"
#include "gps_text.h"
#include "model_table.h"
#include "run_tables.h"
#include "shm_areas.h"

OsdKind Osd_Kind = OsdKind::kDriving;
std::mutex GpsDd_lock_;

namespace {

constexpr int kPacketSize = 253;
constexpr int kLinePasses = 5;        // records per OSD line
constexpr int kLapseTicks = 10;       // the time-lapse recorder works once a second
constexpr int kHighTempTenths = 1000;  // above it the OSD shows the temperature
constexpr size_t kModelTextSize = 12;

// Returns the packet by value, taken under the lock, so formatting runs without holding
// GpsDd_lock_ while the main loop refreshes it.
Gps_PsData gps_copy() {
  std::lock_guard<std::mutex> lock(GpsDd_lock_);
  return GpsDd;
}

// A text right-aligned in `width` blanks; a longer one keeps its first
// `width` characters.
void right_aligned(char* out, size_t out_size, const char* text, int width) {
  // The width sets both the minimum and the maximum: "12" at width 3 gives " 12", and "abcd" gives
  // "abc".
  snprintf(out, out_size, "%*.*s", width, width, text);
}

void date_time(char* out, size_t size) {
  struct tm t = {};
  clk::local(clk::now(), &t);
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets; tm_mon 0 prints as "01".
  snprintf(out, size, "%4d.%02d.%02d   %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
}

void gps_field(char* out, size_t size, const Gps_PsData& g) {
  char speed_num[16];
  snprintf(speed_num, sizeof speed_num, "%d", Gps_Float_to_Int(g.dispSpeed));
  char speed[8];
  right_aligned(speed, sizeof speed, speed_num, 3);
  char km[16];
  // dispMileage 12345 gives km "12" and frac "345"; whole becomes "12" right-aligned in 9 blanks,
  // and only the first fraction digit is kept, giving "       12.3".
  snprintf(km, sizeof km, "%d", g.dispMileage / 1000);
  char frac[16];
  snprintf(frac, sizeof frac, "%03d", g.dispMileage % 1000);
  char whole[16];
  right_aligned(whole, sizeof whole, km, 9);
  char mileage[24];
  snprintf(mileage, sizeof mileage, "%s.%c", whole, frac[0]);
  // The fix digit shows only with status 'A' and an existing udr value; otherwise it is a blank,
  // so the field keeps its width.
  char fix = g.status == 'A' && g.udrExist != 0 ? static_cast<char>('0' + g.udrFix) : ' ';
  const int unit = v3Cfg_Run_.speed_disp_unit;
  // Unit 1 is miles, 2 knots, anything else km; the km texts carry extra blanks so all three are
  // equally wide. With osd_speed_flag off, "GPS" plus blanks fills the place of the speed.
  if (v3Cfg_Run_.osd_speed_flag == 1) {
    if (unit == 1)
      snprintf(out, size, "%sMile/h  %c%c %sMile", speed, g.status, fix, mileage);
    else if (unit == 2)
      snprintf(out, size, "%sKnot/h  %c%c %sKnot", speed, g.status, fix, mileage);
    else
      snprintf(out, size, "%sKm/h    %c%c %sKm  ", speed, g.status, fix, mileage);
  } else {
    if (unit == 1)
      snprintf(out, size, "GPS        %c%c %sMile", g.status, fix, mileage);
    else if (unit == 2)
      snprintf(out, size, "GPS        %c%c %sKnot", g.status, fix, mileage);
    else
      snprintf(out, size, "GPS        %c%c %sKm  ", g.status, fix, mileage);
  }
}

}  // namespace

int Read_Gps_Data_for_Recorder(unsigned char* buf, int len) {
  // When no packet start is read, GpsDd keeps its last contents and 0 is returned.
  if (Read__shm_packet_start(buf, len) <= 0) return 0;
  std::lock_guard<std::mutex> lock(GpsDd_lock_);
  // The copy is bounded by the smaller of len and the struct size, so a long packet cannot overrun
  // GpsDd.
  memcpy(&GpsDd, buf, static_cast<size_t>(len) < sizeof GpsDd ? static_cast<size_t>(len) : sizeof GpsDd);
  // Unknown status and hemisphere bytes fall back to 'V', 'N' and 'E', so the OSD only ever prints
  // one of the listed letters.
  if (GpsDd.status != 'A' && GpsDd.status != 'V' && GpsDd.status != 'F') GpsDd.status = 'V';
  if (GpsDd.latHemi != 'S' && GpsDd.latHemi != 'N') GpsDd.latHemi = 'N';
  if (GpsDd.lonHemi != 'W' && GpsDd.lonHemi != 'E') GpsDd.lonHemi = 'E';
  // The parking recorders: the GPS is off while parked unless kept at night.
  if (Osd_Kind != OsdKind::kDriving && v3Cfg_Run_.NightTime == 0) GpsDd.status = 'F';
  return 1;
}

void Read_Gps_for_Loop() {
  unsigned char buf[kPacketSize];
  // The 1/0 result is dropped; a failed read leaves the previous GpsDd in place.
  Read_Gps_Data_for_Recorder(buf, kPacketSize);
}

char Check_Bitrate_OSD_Char(char c) { return v3Cfg_Run_.super_night_vision != 0 ? 'V' : c; }

int Make_Zv_Video_Frame_Info_string(char* buf, int size) {
  const Gps_PsData g = gps_copy();
  // VidInfo_Count has already been advanced by osd_pass, so each record carries a new count.
  return Make_Frame_Info_Record(buf, size, &g, VidInfo_Count, g.satUsedTotal);
}

int Make_OSD_Stream_Data_S4(char* buf, int size) {
  const Gps_PsData g = gps_copy();
  // pmicTemp10 is in tenths: 1023 gives the word "HT_1023  ". It replaces Ver_Info and stays there
  // until something sets Ver_Info again. The time-lapse recorder never shows it.
  if (Osd_Kind != OsdKind::kLapse && g.pmicTemp10 > kHighTempTenths && g.highTempState != 0) {
    char word[16];
    snprintf(word, sizeof word, "HT_%04d  ", g.pmicTemp10);
    rec::set_ver_info(word);
  }
  char plate_text[9] = {};
  // strnlen bounds the copy by the field size, because plate8 need not be terminated.
  memcpy(plate_text, v3Cfg_Run_.plate8, strnlen(v3Cfg_Run_.plate8, sizeof v3Cfg_Run_.plate8));
  char plate[16];
  right_aligned(plate, sizeof plate, plate_text, 8);
  char when[48];
  date_time(when, sizeof when);
  char gps[64];
  gps_field(gps, sizeof gps, g);
  char ver_info[sizeof Ver_Info];
  char rec_mode[sizeof Rec_Mode];
  {
    // Ver_Info and Rec_Mode are copied under their lock, and the last bytes are forced to zero, so
    // a concurrent set_ver_info or set_rec_mode cannot tear the line.
    std::lock_guard<std::mutex> lock(Osd_Text_Lock);
    memcpy(ver_info, Ver_Info, sizeof ver_info);
    memcpy(rec_mode, Rec_Mode, sizeof rec_mode);
  }
  ver_info[sizeof ver_info - 1] = rec_mode[sizeof rec_mode - 1] = 0;
  const char* mic = Mic_OnOff >= 1 ? "Mic On " : "Mic Off";
  char model[kModelTextSize + 1] = {};
  memcpy(model, Cfg_V07_VerSet_.osd_model_name, kModelTextSize);
  // The size is checked only here: with size 0 or less, buf is untouched and 0 is returned.
  if (size <= 0) return 0;
  memset(buf, 0, static_cast<size_t>(size));
  const size_t n = static_cast<size_t>(size);
  // Level 7 comes from debug_mode.txt at start. It swaps the whole line for the GPS debug text and
  // all four bitrate and brightness marks; '_' marks a missing udr value.
  if (DebugLevel == 7) {
    char debug[256];
    char mark = g.udrExist != 0 ? static_cast<char>('0' + g.udrFix) : '_';
    Gps_Data__debug_mode_txt__Rec(g.status, mark, debug, sizeof debug, &g);
    snprintf(buf, n, " %s %s %s %s %c%c%c%c", when, debug, model, ver_info, Bitrate_F, Brightn_F, Bitrate_R,
             Brightn_R);
    return static_cast<int>(strlen(buf));
  }
  static const char kLine[] = " %s   %s   %04.1fV   %s   %s   %s        %s        %s   ";
  int at = snprintf(buf, n, kLine, when, gps, static_cast<double>(g.vcarVolt), rec_mode, plate, mic, model,
                    ver_info);
  // at is the length snprintf wanted, so at >= n means the line was cut off, and the camera marks
  // are left out.
  if (at < 0 || static_cast<size_t>(at) >= n) return static_cast<int>(strlen(buf));
  const bool night = v3Cfg_Run_.super_night_vision != 0;
  // One channel shows the bitrate char and front brightness. A rear camera ('D') shows F and R
  // with their brightness, and super night vision turns both letters into 'V'. Any other
  // two-channel setup shows only the front pair.
  if (Set_Rear_2Ch == 0)
    snprintf(buf + at, n - at, "%c%c", Check_Bitrate_OSD_Char(Bitrate_F), Brightn_F);
  else if (RearCam_Char == 'D')
    snprintf(buf + at, n - at, "%c%c%c%c", night ? 'V' : 'F', Brightn_F, night ? 'V' : 'R', Brightn_R);
  else
    snprintf(buf + at, n - at, "%c%c", night ? 'V' : 'F', Brightn_F);
  return static_cast<int>(strlen(buf));
}

namespace rec {

namespace {

// Takes n ticks only while at least n are pending; the main loop adds
// concurrently.
bool take_ticks(int n) {
  // On a failed exchange, compare_exchange_weak reloads pending, so the loop re-checks the count.
  // For example, 12 pending with n 10 leaves 2 and returns true; 9 pending returns false and keeps
  // all 9.
  int pending = TickFlag_100ms.load();
  while (pending >= n) {
    if (TickFlag_100ms.compare_exchange_weak(pending, pending - n)) return true;
  }
  return false;
}

unsigned long long monotonic_us() {
  timespec ts{};
  // The monotonic clock does not jump when the wall clock is set, so the timestamps keep their
  // order.
  clk::gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 1000;
}

void choose_mode(OsdKind kind) {
  char c;
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    c = Event_Type_Char;
  }
  if (kind == OsdKind::kDriving)
    set_rec_mode(c == '7' || c == '8' ? "Event  " : c == ':' ? "Motion " : "Always ");
  else if (kind == OsdKind::kLapse)
    set_rec_mode(c == '7' || c == '8' ? "Event  " : "Parking");
}

}  // namespace

int osd_pass(OsdKind kind, const std::shared_ptr<corva::Object>& recorder, OsdPass* state, char* buf, int size) {
  // The time-lapse recorder needs 10 pending ticks (one second); the others need 1 tick (100 ms).
  if (!take_ticks(kind == OsdKind::kLapse ? kLapseTicks : 1)) return 0;
  int done = 0;
  state->ts = monotonic_us();
  VidInfo_Count.fetch_add(1);
  Make_Zv_Video_Frame_Info_string(buf, size);
  done |= kRecordMade;
  const bool always = kind == OsdKind::kMotion;
  // The motion recorder hands data over even when the recorder does not report recording.
  if (always || corva::isRecorderRecording(recorder)) {
    // The length counts the terminating zero.
    corva::addRecordingVideoStreamData(recorder, buf, strlen(buf) + 1, 0);
    done |= kRecordHanded;
  }
  // The time-lapse kind skips the counter and makes a line every pass. The others return on passes
  // 1 to 4, and the fifth pass resets the counter and makes the line.
  if (kind != OsdKind::kLapse && ++state->passes < kLinePasses) return done;
  state->passes = 0;
  choose_mode(kind);
  Make_OSD_Stream_Data_S4(buf, size);
  done |= kLineMade;
  if (always || corva::isRecorderRecording(recorder)) {
    // The line is stamped with this pass's timestamp, the same one the record of this pass got.
    corva::setRecordingText(recorder, corva::TEXT_TRACK_OSD, std::string(buf), state->ts);
    done |= kLineHanded;
  }
  return done;
}

void osd_thread_main() {
  // The kind and the recorder are read once; a later change to Osd_Kind or ctx.recorder does not
  // reach a running thread.
  const OsdKind kind = Osd_Kind;
  std::shared_ptr<corva::Object> recorder = ctx.recorder;
  char buf[512] = {};
  // Ticks counted before the thread started are dropped, so the first pass does not burst through
  // a backlog.
  TickFlag_100ms = 0;
  OsdPass state;
  for (;;) {
    // Both sleeps are shorter than one 100 ms tick, so each tick is taken within a few passes. The
    // run flag is checked after the sleep, before any pass.
    clk::sleep_ms(kind == OsdKind::kMotion ? 40 : 20);
    if (!timer_running_) return;
    osd_pass(kind, recorder, &state, buf, sizeof buf);
  }
}

}  // namespace rec
