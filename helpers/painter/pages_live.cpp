// The pages that show live data: the preview status bar with its
// driver-assistance panel and speed-camera popup, the parking event-log
// summary and the screensaver clock and speedometer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clock.h"
#include "draw.h"
#include "log_line.h"
#include "page_frame.h"
#include "pages.h"
#include "png_table.h"
#include "shm_areas.h"
#include "time_base.h"

using namespace pframe;

namespace {

// Records of the PNG table these pages draw.
enum Rec : int {
  kImg10_0 = 316, kImg1_0 = 317, kImg1_12 = 318, kImg1_17 = 319, kImg1_18 = 320, kImg1_2 = 321,
  kImg2_0 = 322, kImg3_0 = 323, kImg46_0 = 324, kImg49_0 = 325, kImg4_0 = 326, kImg4_4 = 327,
  kImg6_0 = 329, kImg6_6 = 330, kImg7_0 = 331,
  kNotiBar = 347,
  kOngpsBlue = 352, kOngpsGreen = 353, kOngpsRed = 354, kOngpsYellow = 355,
  kGpsSafeOff = 357, kGpsSafeOn = 358, kGpsSafePlt = 359,
  kParkingNoti = 364,
  kHome64x46 = 376, kMicOff17 = 377, kMicOn17 = 378,
  kAdasBg1 = 384, kAdasFcws = 385, kAdasLdws = 387,
  kOsdBg = 414,
  kSignBlue100 = 425, kSignBlue30 = 427,
  kSignRed100 = 434, kSignRed30 = 436,
  kSsAm = 452, kSsBg = 453, kSsDayLabel = 454, kSsFri = 455, kSsHourMin = 456, kSsKph = 457, kSsMon = 458,
  kSsMph = 459, kSsPm = 460, kSsSat = 461, kSsSun = 462, kSsThu = 463, kSsTue = 464, kSsWed = 465,
};

constexpr Rgb kMagenta{245, 5, 245};
constexpr Rgb kYellow{245, 245, 5};
constexpr Rgb kGreen{5, 245, 5};
constexpr Rgb kDark{12, 12, 12};
constexpr Rgb kOrange{255, 127, 39};
constexpr Rgb kRed{255, 5, 5};
constexpr Rgb kDateGreen{221, 254, 164};

constexpr int kFixDeadReckoning = 1;
constexpr int kFixGnssAndDr = 4;
constexpr int kMovingKmh = 5;
constexpr int kMovingOther = 3;
constexpr int kMaxDistanceShown = 9999;
constexpr int kPopupTableLast = 40;

// Offsets of the start packet this page reads beyond the status letters.
constexpr int kGpsFixType = 246;

struct GpsView {
  Gps_PsData p;
  uint8_t fix_type;
};

GpsView read_gps() {
  GpsView v{};
  Read_Gps_Packet_Data_G(&v.p);
  memcpy(&v.fix_type, reinterpret_cast<const unsigned char*>(&v.p) + kGpsFixType, 1);
  return v;
}

int speed_whole(const Gps_PsData& p) {
  const float s = p.dispSpeed;
  if (!(s > 0)) return 0;
  return s >= 999 ? 999 : static_cast<int>(s);
}

bool moving(const Gps_PsData& p) {
  const int s = speed_whole(p);
  return p.status == 'A' && s >= (p.speedUnit == 0 ? kMovingKmh : kMovingOther);
}

void reboot_test_mark(const _PageInfo_d1* pg) {
  // The mark is drawn on every preview and screensaver frame while the first slot's item is above
  // zero, on top of whatever the page drew before.
  if (pg->slot[0].item > 0) text(110, 160, 24, kMagenta, "Reboot Test");
}

// The popup of the packet: the table for 1..40, the speed camera above.
void preview_popup(const _PageInfo_d1* pg) {
  // Popup numbers 1 to 40 go to the shared popup table; anything above 40 is the speed-camera
  // popup built from slots 4, 7 and 8, and zero or negative numbers draw no popup at all.
  if (pg->popup_no >= 1 && pg->popup_no <= kPopupTableLast) {
    popup(pg);
  } else if (pg->popup_no > kPopupTableLast) {
    _Gui_onGPS_Info info{pg->slot[4].value, pg->slot[7].item, pg->slot[7].value, pg->slot[8].item,
                         pg->slot[8].value};
    Call_PopUp_OnGps(Sdl_Renderer, language_of(pg), 0, &info);
  }
}

// ---- speed-camera popup ----

enum class DistSet { None, R, Y, B };
enum class Sign { None, Red, Blue };

struct CameraLook {
  int background;  // 0 none
  int sub_image;   // 0 none
  bool sub_high;   // at (196, 112), else (190, 130)
  DistSet dist;
  Sign sign;
};

// Maps a camera type and sub-type to what the popup draws; a type not in the switch gets no
// background, no sub-image and no distance, only a red sign, which still needs a mode above zero
// and a known limit.
CameraLook camera_look(int type, int sub) {
  CameraLook l{0, 0, false, DistSet::None, Sign::None};
  // Most types show their sub-image only for sub-type 0; any other sub-type leaves the image at 0
  // so nothing is drawn.
  const auto only0 = [&](int img) { return sub == 0 ? img : 0; };
  switch (type) {
    case 1:
      if (sub == 17) l.background = kOngpsGreen;
      else if (sub == 18) l.background = kOngpsYellow;
      else if (sub == 0 || sub == 2 || sub == 12 || sub == 13) l.background = kOngpsRed;
      if (sub == 0) l.sub_image = kImg1_0;
      else if (sub == 2) l.sub_image = kImg1_2;
      else if (sub == 12 || sub == 13) l.sub_image = kImg1_12;
      // This must run before the sub-17 and sub-18 images are assigned, so those two images take
      // the lower position (190, 130) while subs 0, 2, 12 and 13 sit high at (196, 112).
      l.sub_high = l.sub_image != 0;
      if (sub == 17) l.sub_image = kImg1_17;
      if (sub == 18) l.sub_image = kImg1_18;
      // Type 1 with a sub-type outside the listed ones gets no background or image, yet still a
      // red distance and a red sign.
      l.dist = sub == 17 || sub == 18 ? DistSet::Y : DistSet::R;
      l.sign = sub == 17 || sub == 18 ? Sign::None : Sign::Red;
      break;
    case 2: l = {kOngpsYellow, only0(kImg2_0), false, DistSet::Y, Sign::None}; break;
    case 3: l = {kOngpsRed, only0(kImg3_0), true, sub == 0 ? DistSet::R : DistSet::None, Sign::Red}; break;
    case 4:
      l = {kOngpsYellow, sub == 0 ? kImg4_0 : sub == 4 ? kImg4_4 : 0, false, DistSet::Y, Sign::None};
      break;
    case 5: l = {kOngpsGreen, only0(kImg1_17), false, DistSet::Y, Sign::None}; break;
    case 6:
      l = {kOngpsGreen, sub == 0 ? kImg6_0 : sub == 6 ? kImg6_6 : 0, false, DistSet::Y, Sign::None};
      break;
    case 7: l = {kOngpsRed, only0(kImg7_0), true, DistSet::R, Sign::Red}; break;
    case 46: l = {kOngpsYellow, only0(kImg46_0), false, DistSet::Y, Sign::None}; break;
    case 48: l = {kOngpsBlue, 0, false, sub == 0 ? DistSet::B : DistSet::None, Sign::Blue}; break;
    case 49: l = {kOngpsYellow, only0(kImg49_0), false, DistSet::Y, Sign::None}; break;
    case 50: l = {kOngpsYellow, only0(kImg10_0), false, DistSet::Y, Sign::None}; break;
    default: l.sign = Sign::Red; break;
  }
  return l;
}

// Zero or negative distances draw nothing; the x column steps left 8 pixels per extra digit, e.g.
// 250 m in the red set gives column 1, drawn at (218, 173).
void camera_distance(DistSet set, int distance) {
  if (set == DistSet::None || distance <= 0) return;
  if (distance > kMaxDistanceShown) distance = kMaxDistanceShown;
  const int col = distance < 100 ? 0 : distance < 1000 ? 1 : 2;
  static constexpr int kXr[3] = {226, 218, 210}, kXy[3] = {228, 220, 212};
  int x = kXr[col], y = 173;
  // The yellow set sits 8 pixels higher and 2 further right than red; the blue set keeps red's x
  // but moves down to 180.
  if (set == DistSet::Y) {
    x = kXy[col];
    y = 165;
  } else if (set == DistSet::B) {
    y = 180;
  }
  text(x, y, 18, kDark, "%dm", distance);
}

// The sign records run 100, 110, 30, 40, ... 90 in the table.
int sign_record(Sign sign, int limit) {
  // Only multiples of ten from 30 to 110 have a record; any other limit returns 0 and the caller
  // skips the sign.
  if (limit < 30 || limit > 110 || limit % 10 != 0) return 0;
  const int base100 = sign == Sign::Blue ? kSignBlue100 : kSignRed100;
  const int base30 = sign == Sign::Blue ? kSignBlue30 : kSignRed30;
  // Worked: 50 gives base30 + 2 and 110 gives base100 + 1, since 100 and 110 come first in the
  // table.
  return limit >= 100 ? base100 + (limit - 100) / 10 : base30 + (limit - 30) / 10;
}

// ---- event log ----

constexpr int kEvtWords = 188;
// The loaded words hold 8 header words, then 90 event times from word 8 and 90 event kinds from
// word 98, so 188 words in all.
constexpr int kEvtRing = 90;
constexpr int kEvtShock = 1, kEvtMotion = 2, kEvtButton = 3, kEvtStart = 4, kEvtSave = 5, kEvtNext = 6,
              kEvtCount = 7, kEvtTimes = 8, kEvtKinds = 98;
constexpr int kShortestSpan = 4;
constexpr double kBarPixels = 352.0;
// For logs under 4 seconds this gives 88 pixels per second, so the shortest span of 4 seconds
// fills the 352-pixel bar exactly.
constexpr double kShortScale = 1.0 / 88;
constexpr int kBarLeft = 63;
constexpr int kBarY = 264;
constexpr int kKindShock = '7';
constexpr int kKindButton = '8';

void date_time(int x, int y, int size, time_t t) {
  struct tm tm{};
  clk::local(t, &tm);
  text(x, y, size, kTextWhite, "%04d.%02d.%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ---- screensaver ----

int dial_hour(int hour) { return hour > 12 ? hour - 12 : hour; }

// A two-digit number in fixed columns, the leading zero left out.
void two_digits(int tens_x, int units_x, int y, int size, Rgb c, int v) {
  // For values of 100 or more only the tens digit is drawn here, because of the % 10.
  if (v > 9) cour(tens_x, y, size, c, "%d", v / 10 % 10);
  cour(units_x, y, size, c, "%d", v % 10);
}

void clock_view(const struct tm& t) {
  image(t.tm_hour < 12 ? kSsAm : kSsPm, 0);
  two_digits(70, 140, 100, 120, kTextWhite, dial_hour(t.tm_hour));
  cour(260, 100, 120, kTextWhite, "%02d", t.tm_min);
  image(kSsHourMin, 0);
}

void speed_view(const struct tm& t, const Gps_PsData& p) {
  // The hundreds digit sits at x 118 for 100 to 199 and at x 113 from 200 up; tens appear from 10
  // up, with an inner zero drawn, e.g. 105 shows 1, 0 and 5.
  image_at(t.tm_hour < 12 ? kSsAm : kSsPm, 0, 60, 265);
  two_digits(105, 130, 244, 38, kTextWhite, dial_hour(t.tm_hour));
  cour(160, 244, 38, kTextWhite, ":%02d", t.tm_min);
  const int s = speed_whole(p);
  if (s >= 200) cour(113, 100, 100, kTextWhite, "%d", s / 100);
  else if (s >= 100) cour(118, 100, 100, kTextWhite, "%d", s / 100);
  if (s >= 10) cour(178, 100, 100, kTextWhite, "%d", s / 10 % 10);
  cour(243, 100, 100, kTextWhite, "%d", s % 10);
  // Here only unit 1 picks the mph image, while moving() tests unit 0 for the km/h threshold.
  image_at(p.speedUnit == 1 ? kSsMph : kSsKph, 0, 318, 175);
}

void date_header(const struct tm& t, int language) {
  static constexpr int kWeekday[7] = {kSsSun, kSsMon, kSsTue, kSsWed, kSsThu, kSsFri, kSsSat};
  image(kSsBg, 0);
  // Language 0 builds the date from weekday and label images plus green digits; every other
  // language prints one text line made from the week and month strings.
  if (language == 0) {
    image(kSsDayLabel, 0);
    if (t.tm_wday >= 0 && t.tm_wday < 7) image(kWeekday[t.tm_wday], 0);
    cour(32, 34, 30, kDateGreen, "%04d", t.tm_year + 1900);
    two_digits(148, 166, 34, 30, kDateGreen, t.tm_mon + 1);
    two_digits(220, 238, 34, 30, kDateGreen, t.tm_mday);
    return;
  }
  char week[8] = {}, month[8] = {};
  Get_Week_Str(t.tm_wday, week);
  Get_Month_Str(t.tm_mon, month);
  cour(32, 34, 30, kDateGreen, "%s/%s/%02d/%04d", week, month, t.tm_mday, t.tm_year + 1900);
}

}  // namespace

void Read_Gps_Packet_Data_G(Gps_PsData* out) {
  unsigned char area[kGpsPacketSize] = {};
  // The copy below fills the struct with kGpsPacketSize - 4 bytes from offset 4, so the struct
  // must be at least kGpsPacketSize bytes long.
  Read__shm_packet_start(area, kGpsPacketSize);
  memset(out, 0, sizeof *out);
  // Bytes 0..3 stay zero.
  memcpy(reinterpret_cast<unsigned char*>(out) + 4, area + 4, kGpsPacketSize - 4);
  // An unknown status letter becomes 'V' and an unknown hemisphere becomes 'N' or 'E', so the
  // pages can test the letters directly.
  if (out->status != 'A' && out->status != 'F' && out->status != 'V') out->status = 'V';
  if (out->latHemi != 'N' && out->latHemi != 'S') out->latHemi = 'N';
  if (out->lonHemi != 'E' && out->lonHemi != 'W') out->lonHemi = 'E';
}

// The renderer and the third argument are not used; all drawing goes through the shared image and
// text helpers.
int Call_PopUp_OnGps(SDL_Renderer*, int language, int, const _Gui_onGPS_Info* info) {
  const CameraLook l = camera_look(info->type, info->sub_type);
  if (l.background != 0) image(l.background, language);
  if (l.sub_image != 0) image_at(l.sub_image, language, l.sub_high ? 196 : 190, l.sub_high ? 112 : 130);
  camera_distance(l.dist, info->distance);
  // The limit sign is drawn only when the mode is above zero and the look has a sign colour.
  if (info->mode > 0 && l.sign != Sign::None) {
    const int rec = sign_record(l.sign, info->limit);
    if (rec != 0) image(rec, language);
  }
  return 0;
}

int Make_PageID_100__Preview(_PageInfo_d1* pg) {
  struct tm t{};
  clk::local(clk::now(), &t);
  const GpsView g = read_gps();
  const Gps_PsData& p = g.p;
  const int lang = language_of(pg);
  begin_frame(pg);
  image(kOsdBg, lang);
  // A negative slot value draws neither microphone image.
  if (pg->slot[1].value == 0) image_at(kMicOff17, lang, 179, 303);
  else if (pg->slot[1].value > 0) image_at(kMicOn17, lang, 179, 303);
  text(1, 297, 14, kTextWhite, "%04d.%02d.%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
       t.tm_min, t.tm_sec);
  text(198, 296, 14, kTextWhite, "[ ]");
  Rgb status = kTextWhite;
  if (p.status == 'A')
    status = g.fix_type == kFixDeadReckoning ? kMagenta : g.fix_type == kFixGnssAndDr ? kYellow : kGreen;
  text(208, 297, 14, status, "%c", p.status);

  int speed = speed_whole(p);
  // Speeds below the moving threshold (5 for unit 0, 3 otherwise) are shown as 0, matching
  // moving().
  if (speed < (p.speedUnit == 0 ? kMovingKmh : kMovingOther)) speed = 0;
  char speed_text[16];
  snprintf(speed_text, sizeof speed_text, "%3d", speed);
  // Whole kilometres in 7 columns, then the hundreds of metres: the first
  // digit of the three-digit remainder.
  const int32_t d = p.dispMileage > 0 ? p.dispMileage : 0;
  char dist_text[16];
  snprintf(dist_text, sizeof dist_text, "%7d.%03d", d / 1000 > 9999999 ? 9999999 : d / 1000, d % 1000);
  dist_text[9] = '\0';
  text(236, 297, 14, kTextWhite, "%sKm/h %sKm %04.1fV", speed_text, dist_text, static_cast<double>(p.vcarVolt));

  // The home button and driver-assistance panel appear only on step 4, and the panel needs an 'A'
  // fix.
  if (pg->step == 4) {
    image(kHome64x46, lang);
    if (p.status == 'A') {
      image_at(kAdasBg1, lang, 20, 105);
      if (pg->slot[9].item > 0) image_at(kAdasLdws, lang, 20, 148);
      if (pg->slot[9].value > 0) image_at(kAdasFcws, lang, 20, 172);
      static constexpr int kSafe[3] = {kGpsSafeOff, kGpsSafePlt, kGpsSafeOn};
      const int32_t m = pg->slot[4].value;
      // Slot 4 value 0, 1 or 2 picks the off, pilot or on image; other values draw none.
      if (m >= 0 && m <= 2) image_at(kSafe[m], lang, 20, 230);
    }
  }
  reboot_test_mark(pg);
  preview_popup(pg);
  present();
  return -1;
}

int Make_PageID_101__Preview_EventLog(_PageInfo_d1* pg) {
  begin_frame(pg);
  image(kParkingNoti, language_of(pg));
  int32_t w[kEvtWords] = {};
  if (Load_EventLog_Save_Data_from_Nand(reinterpret_cast<_EvtLog_Save_All_Time_def*>(w)) == 1) {
    // Slot and count come from a file: kept inside the ring.
    const int count = w[kEvtCount] < 0 ? 0 : w[kEvtCount] > kEvtRing ? kEvtRing : w[kEvtCount];
    const int next = w[kEvtNext] >= 0 && w[kEvtNext] < kEvtRing ? w[kEvtNext] : 0;
    const int first = w[kEvtCount] < kEvtRing ? 0 : next;
    // Times and counts are the file's too: their differences and sums are
    // taken in 64 bits.
    int64_t span = std::llabs(static_cast<int64_t>(w[kEvtSave]) - w[kEvtStart]);
    double scale = kShortScale;
    if (span < kShortestSpan) span = kShortestSpan;
    else scale = static_cast<double>(span) / kBarPixels;
    Log_Line("[page_painter] EvtLoadQ e_cnt=%d e_in=%d t_sec=%lld t_scale=%10.3f \r\n", count, w[kEvtNext],
             static_cast<long long>(span), scale);
    date_time(204, 50, 20, w[kEvtStart]);
    text(300, 85, 20, kOrange, "%d", w[kEvtMotion]);
    text(300, 120, 20, kRed, "%lld", static_cast<long long>(w[kEvtShock]) + w[kEvtButton]);
    date_time(204, 155, 20, w[kEvtSave]);
    for (int i = 0; i < count; ++i) {
      const int slot = (first + i) % kEvtRing;
      const int kind = w[kEvtKinds + slot];
      // Only the two kinds '7' and '8' get a mark on the bar; other kinds are skipped but still
      // occupy their ring slot.
      if (kind != kKindShock && kind != kKindButton) continue;
      // A mark outside the log's period stays at the end of the bar.
      const double at = std::clamp((static_cast<double>(w[kEvtTimes + slot]) - w[kEvtStart]) / scale, 0.0, kBarPixels);
      const int x = static_cast<int>(at) + kBarLeft;
      image_at(kNotiBar, language_of(pg), x, kBarY);
      Log_Line("[page_painter] EvtLoadQ type=%d pos_x=%d \r\n", kind, x);
    }
  }
  end_frame(pg);
  return -1;
}

int Make_PageID_110__Screensaver(_PageInfo_d1* pg) {
  begin_frame(pg);
  struct tm t{};
  clk::local(clk::now(), &t);
  const GpsView g = read_gps();
  const int view = pg->slot[2].value;
  // Views 1 to 3 draw the date header; view 4 shows only the clock, and only when not moving; any
  // other view draws nothing but the reboot mark.
  if (view >= 1 && view <= 3) date_header(t, language_of(pg));
  const bool m = moving(g.p);
  switch (view) {
    case 1:
      // View 1 switches between speedometer and clock on the same moving() test that views 3 and 4
      // each use one side of.
      if (m) speed_view(t, g.p);
      else clock_view(t);
      break;
    case 2: clock_view(t); break;
    case 3:
      if (m) speed_view(t, g.p);
      break;
    case 4:
      if (!m) clock_view(t);
      break;
    default: break;
  }
  reboot_test_mark(pg);
  end_frame(pg);
  return -1;
}
