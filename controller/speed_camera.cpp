/*
 * Loads a camera database file into memory, decodes its masked records on demand, and warns the
 * driver about cameras near the GPS position. onGPS_Founction_init runs InitializeLib first. After
 * that, each onGPS_funtion call takes a GPS snapshot through ParseGPRMC_New and passes a valid fix
 * to SetGPSInfo. A window of up to kCamWindow records, ordered by trigger latitude, is matched
 * against the car. Matched cameras go into the fixed m_stFindedCam table, which is ranked and
 * later emptied by the release and sound getters. GetDisplayInfo turns the table into a result
 * code, and onGPS_funtion maps that code to popups and voice prompts. The geodesy helpers at the
 * end supply the distances and angles.
 */
#include "speed_camera.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controller_globals.h"
#include "devroot.h"
#include "gps_module.h"
#include "gui_popup.h"
#include "log_line.h"
#include "page_packet.h"
#include "run_tables.h"
#include "runner.h"
#include "util_files.h"
#include "voice.h"

// Window buffer, sized to kCamWindow by initialize; ReadCompareCamData packs decoded records into
// its first m_nCamCnt slots.
std::vector<_tCAMPROPERTY> m_pstCam;
// m_nStartIndex is the database index the window was loaded from; m_nTotalCnt is the header count,
// bounded by the records actually present.
int m_nCamCnt = 0, m_nStartIndex = 0, m_nCrtIndex = 0, m_nTotalCnt = 0;
// Cameras currently being warned about; a free slot has index -1, and ReArrayFindedCamInfo keeps
// valid slots first.
_tSEARCHED_CAMINFO m_stFindedCam[kCamFound];
// Number of valid slots, recounted by ReArrayFindedCamInfo.
int m_nFindedCamCnt = 0;
_tDISPLSY_CAMINFO m_stDisplayCamInfoS[kCamFound];
// Car position in arc-seconds (longitude and latitude times 3600), kept from the last valid fix.
double m_dGPS_x = 0, m_dGPS_y = 0;
_tDRVINFO m_stCurrentDrvInfo;
// Last announced camera, set by LastCamInput; kind 1 sub 12 keeps it alive after release for the
// section over-speed check.
int m_nLastKindCode = 0, m_nLastSubCode = 0, m_nLastRestrictSpeed = 0;
// Twelve header bytes plus a terminator that initialize zeroes and the 12-byte copy never touches.
char m_szVersion[13];

// Popup state: the kind, sub and limit shown, a counter that throttles repeated popups, and the
// steps left before the popup closes.
int OG_KindCode = 0, OG_Sub_Code = 0, OG_R_Speed = 0, OG_Run_Count = 0, OG_Run_Timer = 0;

namespace {

// The flash file is the one loaded; the card file is only an update source that onGPS_DB_update
// moves onto flash.
constexpr const char* kDbFlash = "/data/runs/rp_cam.idb";
constexpr const char* kDbCard = "/mnt/extsd/rp_cam.idb";
constexpr int kSrcLine = 100;  // the fixed source number of the messages
// Equatorial radius in metres used by the flat distance formula.
constexpr double kEarthRadius = 6378137.0;
// A trigger fires within 50 m when its direction is less than 40 degrees from the heading.
constexpr double kTriggerRadius = 50.0;
constexpr int kTriggerAngle = 40;
// Release-type-0 cameras are released within 30 m or once the bearing to them is over 80 degrees
// off the heading; type 1 only beyond 300 m.
constexpr double kArriveRadius = 30.0;
constexpr int kPassedAngle = 80;
constexpr double kReleaseFarRadius = 300.0;
// The window is recentred about 100 records around the car when the last trigger south of it falls
// outside slots 20..180.
constexpr int kWindowHalf = 100;
constexpr int kWindowLow = 20;
constexpr int kWindowHigh = 180;
// A reported 0 km/h becomes 30, speeds of 8 or less skip the search, and the course counts as a
// heading only above 3 km/h or when it is nonzero.
constexpr int kStandingSpeed = 30;
constexpr int kMinSpeed = 8;
constexpr int kMovingSpeed = 3;
constexpr int kPopupTimerSteps = 10;
constexpr int kVoiceSpeedOver = 94;

// g_pos is the read cursor that MemSeek and MemRead move over these bytes.
std::vector<uint8_t> g_db;  // the whole file
int g_pos = 0;
// True until a valid fix positions the window by binary search; set again by every invalid fix.
bool g_search_init = true;
// Shared by both over-speed paths in GetDisplayInfo, so they alternate on one count.
int g_over_speed = 0;
int g_last_heading = 0;
double g_drive_total = 0;
bool g_packet_refused = false;  // the last packet was out of range (logged once)

// Speed, course and position of the packet within what a receiver reports.
bool packet_in_range(const Gps_PsData& g) {
  // Bounds are inclusive and the latitude and longitude floors are 0, so negative coordinates are
  // refused.
  auto in = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
  return in(g.speedKmh, 0, kGpsMaxSpeedKmh) && in(g.course, 0, kGpsMaxCourseDeg) &&
         in(g.latDecimal, 0, kGpsMaxLatitudeDeg) && in(g.lonDecimal, 0, kGpsMaxLongitudeDeg);
}

const char* fn_name = "onGPS";

// Little-endian read; the top byte is widened to uint32 before the shift so a byte of 0x80 or more
// does not shift into the sign bit of an int.
uint32_t ld32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// Little-endian write of the four bytes of v.
void st32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Record byte offsets.
constexpr int kRecKind = 0, kRecSub = 1, kRecSpeed = 2, kRecTrigDir = 3, kRecTrigX = 4, kRecTrigY = 8,
              kRecCamDir = 12, kRecCamX = 13, kRecCamY = 17, kRecFlag = 21;

// Offsets added to the four coordinate words of a record.
struct Masks {
  uint32_t trig_x, trig_y, cam_x, cam_y;
};
// The offsets depend only on the plain speed and direction bytes. For example, speed 60, trig_dir3
// 10 and cam_dir3 20 give 230, 70, 700 and 260.
Masks masks_of(uint8_t speed, uint8_t trig_dir, uint8_t cam_dir) {
  return {3u * speed + 5u * trig_dir, 7u * trig_dir, 11u * speed + 2u * cam_dir, 13u * cam_dir};
}
// Arc-seconds scaled by kCamCoordScale and rounded, then offset with unsigned wrap-around.
uint32_t mask(double arcsec, uint32_t offset) {
  return static_cast<uint32_t>(std::llround(arcsec * kCamCoordScale)) + offset;
}
// Subtracting in uint32 undoes the wrap-around of mask before the scale is divided out.
double unmask(uint32_t word, uint32_t offset) { return static_cast<uint32_t>(word - offset) / kCamCoordScale; }

double rad(double deg) { return deg * M_PI / 180.0; }
// Arc-seconds to degrees, since the distance and angle helpers take degrees.
double sec2deg(double s) { return s / 3600.0; }

// Distance from the car to a point given in arc-seconds.
double car_dist(double x, double y) {
  // Metres from the last valid fix position, so callers must have run SetGPSInfo first.
  return CalRealDist_Pt2PtDeg(sec2deg(m_dGPS_x), sec2deg(m_dGPS_y), sec2deg(x), sec2deg(y));
}

bool entry_valid(const _tSEARCHED_CAMINFO& e) { return e.index >= 0; }
// Zeroing alone would leave index 0, which is a real database index, so -1 is written after the
// memset.
void free_entry(_tSEARCHED_CAMINFO* e) {
  memset(e, 0, sizeof *e);
  e->index = -1;
}

// The window end is clipped to the last record, so a window near the end holds fewer than
// kCamWindow records.
void load_window(int start) {
  int end = start + kCamWindow - 1;
  if (end > m_nTotalCnt - 1) end = m_nTotalCnt - 1;
  ReadCompareCamData(start, end);
}

// The window start that puts database index g near its middle.
int window_start_for(int g) {
  // With 1000 records, g = 50 gives 0, g = 500 gives 400, and g = 950 gives 1000 - 202 = 798.
  if (g + kWindowHalf < m_nTotalCnt - 1) return g - kWindowHalf > 0 ? g - kWindowHalf : 0;
  return m_nTotalCnt - 202 > 0 ? m_nTotalCnt - 202 : 0;
}

void popup(int kind, int sub, int speed, int dist, int limit) {
  Order_PopUp__onGPS_Disp(&PgInfo_Start, kind, sub, speed, dist, limit, 0);
}

}  // namespace

// ---- database format

void Cam_Encode_Record(const Cam_Db_Record& r, uint8_t* out) {
  // Offsets come from bytes stored unmasked, which lets the decoder rebuild them before reading
  // the words.
  const Masks m = masks_of(r.speed, r.trig_dir3, r.cam_dir3);
  // Zeroing the whole kCamRecordSize leaves every byte outside the listed offsets at 0.
  memset(out, 0, kCamRecordSize);
  out[kRecKind] = r.kind;
  out[kRecSub] = r.sub;
  out[kRecSpeed] = r.speed;
  out[kRecTrigDir] = r.trig_dir3;
  st32(out + kRecTrigX, mask(r.trig_x, m.trig_x));
  st32(out + kRecTrigY, mask(r.trig_y, m.trig_y));
  out[kRecCamDir] = r.cam_dir3;
  st32(out + kRecCamX, mask(r.cam_x, m.cam_x));
  st32(out + kRecCamY, mask(r.cam_y, m.cam_y));
  out[kRecFlag] = r.flag;
}

// The plain bytes are read before the words because the unmask offsets are computed from them.
Cam_Db_Record Cam_Decode_Record(const uint8_t* in) {
  Cam_Db_Record r{};
  r.kind = in[kRecKind];
  r.sub = in[kRecSub];
  r.speed = in[kRecSpeed];
  r.trig_dir3 = in[kRecTrigDir];
  r.cam_dir3 = in[kRecCamDir];
  const Masks m = masks_of(r.speed, r.trig_dir3, r.cam_dir3);
  r.trig_x = unmask(ld32(in + kRecTrigX), m.trig_x);
  r.trig_y = unmask(ld32(in + kRecTrigY), m.trig_y);
  r.cam_x = unmask(ld32(in + kRecCamX), m.cam_x);
  r.cam_y = unmask(ld32(in + kRecCamY), m.cam_y);
  // Any nonzero flag byte decodes as 1.
  r.flag = in[kRecFlag] != 0 ? 1 : 0;
  return r;
}

// Header: a 4-byte little-endian record count, then up to 12 version bytes; records start at
// kCamHeaderSize in the order given.
std::string Cam_Build_Database(const std::vector<Cam_Db_Record>& records, const char* version) {
  // The string starts zero-filled, so a short version and any unused header bytes stay 0.
  std::string out(kCamHeaderSize + kCamRecordSize * records.size(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  st32(p, static_cast<uint32_t>(records.size()));
  memcpy(p + 4, version, strnlen(version, 12));
  for (size_t i = 0; i < records.size(); i++) Cam_Encode_Record(records[i], p + kCamHeaderSize + kCamRecordSize * i);
  return out;
}

// ---- loading

void initialize() {
  // Each window slot is reset to a default record.
  m_pstCam.assign(kCamWindow, _tCAMPROPERTY{});
  for (auto& e : m_stFindedCam) free_entry(&e);
  memset(m_stDisplayCamInfoS, 0, sizeof m_stDisplayCamInfoS);
  m_nCamCnt = m_nStartIndex = m_nCrtIndex = m_nTotalCnt = m_nFindedCamCnt = 0;
  m_nLastKindCode = m_nLastSubCode = m_nLastRestrictSpeed = 0;
  m_stCurrentDrvInfo = _tDRVINFO{};
  m_dGPS_x = m_dGPS_y = 0;
  // Forces SearchInitPos on the next valid fix.
  g_search_init = true;
  g_over_speed = 0;
  g_last_heading = 0;
  g_drive_total = 0;
  g_packet_refused = false;
  memset(m_szVersion, 0, sizeof m_szVersion);
}

// Frees the window and the file bytes; InitializeLib rebuilds the window through initialize.
void release() {
  m_pstCam.clear();
  g_db.clear();
  g_pos = 0;
}

void Finalize() { release(); }

// Reads in 64 KiB chunks and stops once the size passes kCamDbMaxBytes, then rejects the file. A
// file of exactly the limit loads, and an empty file still returns 1.
int OpenDBFile(const char* path) {
  g_db.clear();
  g_pos = 0;
  FILE* f = fopen(devroot::path(path).c_str(), "rb");
  if (f == nullptr) return 0;
  uint8_t buf[65536];
  size_t n;
  while (g_db.size() <= static_cast<size_t>(kCamDbMaxBytes) && (n = fread(buf, 1, sizeof buf, f)) > 0)
    g_db.insert(g_db.end(), buf, buf + n);
  fclose(f);
  if (g_db.size() > static_cast<size_t>(kCamDbMaxBytes)) {
    fprintf(stderr, "%s(%d)::%s is over %ld bytes, not loaded\n", fn_name, kSrcLine, path, kCamDbMaxBytes);
    g_db.clear();
    return 0;
  }
  return 1;
}

// Negative offsets clamp to 0; offsets past the end are kept, and the next MemRead returns 0.
int MemSeek(int offset) {
  g_pos = offset < 0 ? 0 : offset;
  return g_pos;
}

// Reads beyond the loaded bytes return nothing.
int MemRead(void* dst, int len) {
  // Nothing is copied when the cursor is at or past the end, or when len is not positive.
  if (g_pos >= static_cast<int>(g_db.size()) || len <= 0) return 0;
  // Near the end only the remaining bytes are copied, so callers compare the returned count with
  // the length they asked for.
  const int n = std::min(len, static_cast<int>(g_db.size()) - g_pos);
  memcpy(dst, g_db.data() + g_pos, static_cast<size_t>(n));
  g_pos += n;
  return n;
}

// Resets all search state, then loads the file. Returns 0 only when the file cannot be opened or
// is too large.
int InitializeLib(const char* path) {
  initialize();
  if (OpenDBFile(path) == 0) return 0;
  uint8_t head[kCamHeaderSize] = {};
  MemSeek(0);
  const int got = MemRead(head, kCamHeaderSize);
  // A header shorter than 4 bytes gives count 0; a stored value of 2^31 or more turns negative and
  // is caught on the next lines.
  const int count = got >= 4 ? static_cast<int>(ld32(head)) : 0;
  // A count larger than the records present is bounded to whole records.
  const int present = g_db.size() > kCamHeaderSize ? static_cast<int>((g_db.size() - kCamHeaderSize) / kCamRecordSize) : 0;
  // Example: a header count of 12 with bytes for 10.5 records gives 10.
  m_nTotalCnt = count < 0 || count > present ? present : count;
  // head starts zeroed, so a short file yields zero version bytes.
  memcpy(m_szVersion, head + 4, 12);
  return 1;
}

// Decodes database record n into out; returns 0 and leaves out untouched for an index outside
// 0..m_nTotalCnt-1 or a short read.
int GetCamData(int n, _tCAMPROPERTY* out) {
  uint8_t rec[kCamRecordSize];
  MemSeek(kCamHeaderSize + n * kCamRecordSize);
  if (n < 0 || n >= m_nTotalCnt || MemRead(rec, kCamRecordSize) != kCamRecordSize) return 0;
  const Cam_Db_Record r = Cam_Decode_Record(rec);
  out->index = n;
  out->kind = r.kind;
  out->sub = r.sub;
  out->speed = r.speed;
  // The stored direction byte is in units of 3, so 30 becomes 90 for the comparisons against the
  // heading in degrees.
  out->trig_dir = r.trig_dir3 * 3;
  out->trig_x = r.trig_x;
  out->trig_y = r.trig_y;
  out->cam_dir = r.cam_dir3 * 3;
  out->cam_x = r.cam_x;
  out->cam_y = r.cam_y;
  out->flag = r.flag;
  out->release_type = static_cast<uint8_t>(IsReleaseNotiType(r.kind));
  return 1;
}

// Rejects spans over kCamWindow, a negative first or an end before first; in that case m_nCamCnt
// keeps its old value.
int ReadCompareCamData(int first, int end) {
  if (end - first + 1 > kCamWindow || first < 0 || end < first) return 0;
  m_nCamCnt = 0;
  for (int n = first; n <= end; n++)
    if (GetCamData(n, &m_pstCam[m_nCamCnt])) m_nCamCnt++;
  m_nStartIndex = first;
  m_nCrtIndex = first + m_nCamCnt / 2;
  return m_nCamCnt;
}

// ---- search

void SearchInitPos(double y) {
  // Binary search, assuming records ascend by trig_y. It ends with low at the last index whose
  // trig_y is below y, or at 0. For trig_y 10, 20, 30, 40 and y = 25 it ends at 1.
  int low = 0, high = m_nTotalCnt;
  _tCAMPROPERTY c;
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    GetCamData(mid, &c);
    if (c.trig_y < y) low = mid;
    else high = mid;
  }
  // Near the end the window starts at count - 202: the last record never
  // enters it (kept as the database's readers expect).
  int start = low + 101 < m_nTotalCnt - 1 ? (low - kWindowHalf > 0 ? low - kWindowHalf : 0) : m_nTotalCnt - 202;
  // Databases with fewer than 202 records start at 0.
  if (start < 0) start = 0;
  load_window(start);
}

// 0 for the listed kinds, which are released on arrival or once passed; 1 for every other kind,
// released only when far away.
int IsReleaseNotiType(int kind) {
  switch (kind) {
    case 1: case 2: case 4: case 5: case 6: case 7: case 46: case 48: case 49: case 50:
      return 0;
    default:
      return 1;
  }
}

// Distance is taken to the camera point, not the trigger. Example for type 0: heading 0 with the
// camera due east gives a bearing of 90, which is over 80, so it is released.
int IsNotiRelease(const _tSEARCHED_CAMINFO& cam, double x, double y, int heading) {
  const double d = CalRealDist_Pt2PtDeg(sec2deg(x), sec2deg(y), sec2deg(cam.cam_x), sec2deg(cam.cam_y));
  if (cam.release_type == 1) return d > kReleaseFarRadius;
  if (d < kArriveRadius) return 1;
  const int bearing = CalAng_Pt2Pt(sec2deg(x), sec2deg(y), sec2deg(cam.cam_x), sec2deg(cam.cam_y));
  return AbsAngle_0_180(bearing - heading) > kPassedAngle;
}

// Fills the first free slot with sound_pending set, so GetSoundNotiInfo announces the camera once.
// A full table drops the camera and returns 0.
int InsertFindedCam(const _tCAMPROPERTY& cam) {
  for (auto& e : m_stFindedCam) {
    if (entry_valid(e)) continue;
    e.index = cam.index;
    e.kind = cam.kind;
    e.sub = cam.sub;
    e.speed = cam.speed;
    e.trig_dir = cam.trig_dir;
    e.trig_x = cam.trig_x;
    e.trig_y = cam.trig_y;
    e.cam_dir = cam.cam_dir;
    e.cam_x = cam.cam_x;
    e.cam_y = cam.cam_y;
    // Uses the car position m_dGPS_x/y, which SetGPSInfo updates before SearchCam runs.
    e.dist = static_cast<int32_t>(car_dist(cam.cam_x, cam.cam_y));
    e.release_type = cam.release_type;
    e.sound_pending = 1;
    e.release_pending = 0;
    return 1;
  }
  return 0;
}

// Recomputes every valid distance from (x, y), then bubble-sorts. Example: A (type 0, 120 m),
// free, B (type 1), C (type 0, 40 m) ends as C, A, B, free.
void ReArrayFindedCamInfo(double x, double y) {
  m_nFindedCamCnt = 0;
  for (auto& e : m_stFindedCam) {
    if (!entry_valid(e)) continue;
    e.dist = static_cast<int32_t>(
        CalRealDist_Pt2PtDeg(sec2deg(x), sec2deg(y), sec2deg(e.cam_x), sec2deg(e.cam_y)));
    m_nFindedCamCnt++;
  }
  // Valid before free, release type 0 before 1, type 0 by distance.
  auto rank = [](const _tSEARCHED_CAMINFO& e) { return !entry_valid(e) ? 2 : e.release_type == 0 ? 0 : 1; };
  // kCamFound passes over kCamFound slots are enough for bubble sort to finish.
  for (int pass = 0; pass < kCamFound; pass++)
    for (int i = 0; i + 1 < kCamFound; i++) {
      _tSEARCHED_CAMINFO& a = m_stFindedCam[i];
      _tSEARCHED_CAMINFO& b = m_stFindedCam[i + 1];
      const bool swap = rank(a) > rank(b) || (rank(a) == 0 && rank(b) == 0 && a.dist > b.dist);
      if (swap) std::swap(a, b);
    }
}

// Releases first, then matches triggers, then ranks the table, then moves the window if needed.
void SearchCam(double x, double y, int heading) {
  for (auto& e : m_stFindedCam) {
    if (!entry_valid(e) || !IsNotiRelease(e, x, y, heading)) continue;
    // A type-1 camera is freed at once; a type-0 camera is only marked, so GetSoundReleaseInfo can
    // announce the release before freeing it.
    if (e.release_type == 1) free_entry(&e);  // silent
    else e.release_pending = 1;
  }
  int below = -1;
  for (int i = 0; i < m_nCamCnt; i++) {
    const _tCAMPROPERTY& c = m_pstCam[i];
    // The window ascends by trig_y, so below ends as the last slot south of the car, or -1 when
    // none is.
    if (c.trig_y < y) below = i;
    const double d = CalRealDist_Pt2PtDeg(sec2deg(x), sec2deg(y), sec2deg(c.trig_x), sec2deg(c.trig_y));
    if (d >= kTriggerRadius || AbsAngle_0_180(c.trig_dir - heading) >= kTriggerAngle) continue;
    bool known = false;
    for (const auto& e : m_stFindedCam)
      if (entry_valid(e) && e.cam_x == c.cam_x && e.cam_y == c.cam_y && e.cam_dir == c.cam_dir) known = true;
    if (!known) InsertFindedCam(c);
  }
  ReArrayFindedCamInfo(x, y);
  // Example: m_nStartIndex 400 and below 185 give g = 585 and a new start of 485. below = -1 also
  // moves the window.
  if (below < kWindowLow || below > kWindowHigh) {
    int g = m_nStartIndex + below;
    if (g < 0) g = 0;
    const int start = window_start_for(g);
    // The window is reread only when its start actually changes.
    if (start != m_nStartIndex) load_window(start);
  }
}

// An invalid fix stores heading, speed and validity, keeps the old position, and re-arms the
// binary search. A latitude of 37.5 degrees becomes 135000 arc-seconds.
void SetGPSInfo(double lon_deg, double lat_deg, int heading, int speed, int valid) {
  m_stCurrentDrvInfo.heading = heading;
  m_stCurrentDrvInfo.speed = speed;
  m_stCurrentDrvInfo.valid = valid;
  if (!valid) {
    g_search_init = true;
    return;
  }
  m_dGPS_x = m_stCurrentDrvInfo.x = lon_deg * 3600;
  m_dGPS_y = m_stCurrentDrvInfo.y = lat_deg * 3600;
  if (g_search_init) {
    SearchInitPos(m_dGPS_y);
    g_search_init = false;
  }
  SearchCam(m_dGPS_x, m_dGPS_y, heading);
}

// Returns the first pending camera in ranked order and clears its flag, so each camera is
// announced once.
int GetSoundNotiInfo(int* kind, int* sub, int* speed) {
  for (auto& e : m_stFindedCam) {
    if (!entry_valid(e) || !e.sound_pending) continue;
    e.sound_pending = 0;
    *kind = e.kind;
    *sub = e.sub;
    *speed = e.speed;
    return 1;
  }
  return 0;
}

// Returns one release per call and frees that slot. A type-0 release re-ranks the table and clears
// the last camera, unless the last camera is kind 1 sub 12.
int GetSoundReleaseInfo(int* kind, int* sub) {
  for (auto& e : m_stFindedCam) {
    if (!entry_valid(e) || !e.release_pending) continue;
    *kind = e.kind;
    *sub = e.sub;
    const bool type0 = e.release_type == 0;
    free_entry(&e);
    if (type0) {
      ReArrayFindedCamInfo(m_dGPS_x, m_dGPS_y);
      if (!(m_nLastKindCode == 1 && m_nLastSubCode == 12)) m_nLastKindCode = m_nLastSubCode = m_nLastRestrictSpeed = 0;
    }
    return 1;
  }
  return 0;
}

void LastCamInput(int kind, int sub, int speed) {
  m_nLastKindCode = kind;
  m_nLastSubCode = sub;
  m_nLastRestrictSpeed = speed;
}

// True while the last announced camera is kind 1 sub 12, even after the table has emptied.
int IsCheckAlaram() { return m_nLastKindCode == 1 && m_nLastSubCode == 12; }
int LastAlramSpeed() { return m_nLastRestrictSpeed; }

// The release-type-0 kinds plus 99.
int IsRestrictCam(int kind) {
  switch (kind) {
    case 1: case 2: case 4: case 5: case 6: case 7: case 46: case 48: case 49: case 50: case 99:
      return 1;
    default:
      return 0;
  }
}

// Kind 1 except subs 17 and 18, plus kinds 7 and 48.
int IsSpeedAlramCam(int kind, int sub) { return (kind == 1 && sub != 17 && sub != 18) || kind == 7 || kind == 48; }

// The over-speed counter is one for the codes 10/11 and 40.
static bool over_speed_turn() { return g_over_speed++ % 2 == 0; }

// Adds 1 to the code when this call announced a fresh camera. Example: head limit 60, speed 72,
// kind 1 sub 0 gives alternately RESULT_CAMERA_SEARCH + n and just n.
int GetDisplayInfo(_tDISPLSY_CAMINFO* head, int* fresh_kind, int* fresh_sub, int* fresh_speed, int* dist) {
  const int speed = m_stCurrentDrvInfo.speed;
  *dist = 0;
  if (m_nFindedCamCnt == 0) {
    // With no cameras left, a kind 1 sub 12 section still reports over-speed on every other call.
    if (IsCheckAlaram() && m_nLastRestrictSpeed < speed) return over_speed_turn() ? RESULT_CAMERA_SECTION : 0;
    return RESULT_NONE;
  }
  for (int i = 0; i < kCamFound; i++) {
    const _tSEARCHED_CAMINFO& e = m_stFindedCam[i];
    // Every slot is copied, including the zeroed free ones.
    m_stDisplayCamInfoS[i] = {e.kind, e.sub, e.speed, e.cam_x, e.cam_y, e.dist, e.release_type};
  }
  int n = 0;
  if (GetSoundNotiInfo(fresh_kind, fresh_sub, fresh_speed)) {
    LastCamInput(*fresh_kind, *fresh_sub, *fresh_speed);
    n = 1;
  }
  *head = m_stDisplayCamInfoS[0];
  *dist = static_cast<int>(car_dist(head->cam_x, head->cam_y));
  if (IsRestrictCam(head->kind)) {
    if (head->speed >= speed || !IsSpeedAlramCam(head->kind, head->sub)) return RESULT_CAMERA_SEARCH_DIST + n;
    return over_speed_turn() ? RESULT_CAMERA_SEARCH + n : n;
  }
  fprintf(stderr, "%s(%d)::nResult: %d\n\n", fn_name, kSrcLine, RESULT_CAMERA_SHOW + n);
  return RESULT_CAMERA_SHOW + n;
}

// Returns 0 for a refused packet or a speed of 8 or less after the 0-to-30 substitution. Otherwise
// returns 1, even when the fix is invalid.
int ParseGPRMC_New() {
  Gps_PsData g;
  // Works on a snapshot copy, so the checks and the use see the same values.
  memcpy(&g, &GpsHd, sizeof g);
  // The packet comes from another process: out of range, the last search
  // position and speed stay.
  if (!packet_in_range(g)) {
    // Logged only on the first of a run of refused packets; the next accepted packet re-arms the
    // log.
    if (!g_packet_refused)
      Log_Line("[v3_cam] gps packet refused: speed=%g course=%g lat=%g lon=%g out of range \r\n",
               static_cast<double>(g.speedKmh), static_cast<double>(g.course), g.latDecimal, g.lonDecimal);
    g_packet_refused = true;
    return 0;
  }
  g_packet_refused = false;
  const int raw_speed = static_cast<int>(g.speedKmh);
  // A standing 0 reading becomes 30 and so passes the minimum-speed check, while 5 km/h stays 5
  // and skips the search.
  const int speed = raw_speed == 0 ? kStandingSpeed : raw_speed;
  const int course = static_cast<int>(g.course);
  int heading;
  // A slow receiver reporting course 0 keeps the last real heading instead of turning north.
  if (raw_speed > kMovingSpeed || course != 0) {
    heading = course;
    g_last_heading = course;
  } else {
    heading = g_last_heading;
  }
  // A driven-distance total that nothing reads, kept every 20 s above 20 km/h.
  static int tick = 0;
  static double last_x = 0, last_y = 0;
  // Every 20th call, the first time without a previous sample because last_x is still 0; the -1 of
  // an invalid latitude is filtered by d > 0.
  if (++tick >= 20) {
    tick = 0;
    if (speed > 20 && last_x != 0) {
      const double d = CalRealDist_Wgs84(last_x, last_y, g.lonDecimal, g.latDecimal);
      if (d > 0) g_drive_total += d;
    }
    last_x = g.lonDecimal;
    last_y = g.latDecimal;
  }
  // Speed and heading are stored even when the search is skipped.
  m_stCurrentDrvInfo.speed = speed;
  m_stCurrentDrvInfo.heading = heading;
  if (speed <= kMinSpeed) return 0;
  // Only status 'A' counts as a valid fix.
  SetGPSInfo(g.lonDecimal, g.latDecimal, heading, speed, g.status == 'A');
  return 1;
}

// The code is kind * 100 + sub, so kind 48 sub 0 is 4800.
int isAlarmCondition(int code) {
  switch (code) {
    case 100: case 112: case 113: case 102: case 4800: case 700:
      return 1;
    default:
      return 0;
  }
}

// A flag of 0 allows nothing and any flag other than 0 or 1 allows every code; flag 1 allows the
// alarm codes plus the four listed.
int isOperationCondition(int code) {
  const int flag = Cfg_T09_On_Gps_.ongps_flag;
  if (flag == 0) return 0;
  if (flag != 1) return 1;
  if (isAlarmCondition(code)) return 1;
  return code == 5000 || code == 200 || code == 4600 || code == 300;
}

// Example: 60 asks for prompt 81, and 125 asks for prompt 87.
void SpeedAlarm(int limit) {
  // Only limits with a prompt of their own (10 to 120 km/h and the 125 km/h
  // step): other values would name unrelated prompts.
  if (limit >= 10 && limit <= 129) Request_Voice_Out(75 + limit / 10);
}

// Only closing the popup is handled; any other value does nothing.
void GUIOnGPS_OnOff(int on) {
  if (on == 0) Image_Order_PopUp__onGPS_Off(&PgInfo_Start);
}

void GUIOnGPS_10sec_off() { OG_Run_Timer = kPopupTimerSteps; }

// Counts down only when armed; a timer of 10 closes the popup and clears kind and sub on the tenth
// call.
void onGPS_GuiOff_Timer() {
  if (OG_Run_Timer <= 0) return;
  if (--OG_Run_Timer > 0) return;
  OG_KindCode = OG_Sub_Code = 0;
  GUIOnGPS_OnOff(0);
}

// ---- the controller's side

void CameraAlram(int kind, int sub, int limit, int distance) {
  // Gated by isOperationCondition(kind * 100 + sub).
  if (!isOperationCondition(kind * 100 + sub)) return;
  // A limit of 0 keeps the previous popup values, because the popup is drawn from the OG_* state
  // and not from the arguments.
  if (limit > 0) {
    OG_KindCode = kind;
    OG_Sub_Code = sub;
    OG_R_Speed = limit;
    OG_Run_Count = 0;
  }
  // The popup is drawn before the kind 99 check, so kind 99 opens it and then closes it.
  popup(OG_KindCode, OG_Sub_Code, OG_R_Speed, distance, 300);
  struct Voice_Row {
    int kind, sub, voice;
    bool speed;
  };
  // One voice per kind and sub; rows marked speed also speak the limit through SpeedAlarm.
  static const Voice_Row rows[] = {
      {1, 0, 58, true},   {1, 2, 62, true},  {1, 12, 59, true}, {1, 13, 60, true}, {1, 17, 73, false},
      {1, 18, 67, false}, {2, 0, 66, false}, {3, 0, 74, true},  {4, 0, 68, false}, {4, 4, 69, false},
      {5, 0, 73, false},  {6, 0, 70, false}, {6, 6, 70, false}, {7, 0, 63, true},  {46, 0, 72, false},
      {48, 0, 64, true},  {49, 0, 71, false}, {50, 0, 75, false},
  };
  if (kind == 99) {
    GUIOnGPS_OnOff(0);
    return;
  }
  bool kind_known = false;
  // The first row matching both kind and sub wins; kind_known only picks the log message when none
  // matches.
  for (const Voice_Row& r : rows) {
    if (r.kind != kind) continue;
    kind_known = true;
    if (r.sub != sub) continue;
    Request_Voice_Out(r.voice);
    if (r.speed) SpeedAlarm(limit);
    return;
  }
  if (kind_known) fprintf(stderr, "%s(%d)::subcode not find\n", fn_name, kSrcLine);
  else fprintf(stderr, "%s(%d)::kind code not find\n", fn_name, kSrcLine);
}

// A kind 1 sub 12 release starts the section prompt, kind 1 sub 13 ends it, and every other kind
// gets a generic prompt.
void CameraEndAlram(int kind, int sub) {
  if (kind == 1 && sub == 12) {
    fprintf(stderr, "%s(%d)::DingDong and OverSpeed Area is started!!\n\n", fn_name, kSrcLine);
    Request_Voice_Out(61);
  } else if (kind == 1 && sub == 13) {
    fprintf(stderr, "%s(%d)::DingDong Area is stopped!!\n\n", fn_name, kSrcLine);
    Request_Voice_Out(88);
  } else {
    fprintf(stderr, "%s(%d)::DingDongDaeng!!\n\n", fn_name, kSrcLine);
    Request_Voice_Out(93);
  }
}

// Returns -1 when the card file is absent, too large or not moved, and 0 after the move and a
// sync. The new file takes effect only when InitializeLib runs again.
int onGPS_DB_update() {
  const std::string card = devroot::path(kDbCard);
  struct stat st;
  if (::stat(card.c_str(), &st) != 0) return -1;
  fprintf(stderr, "%s(%d)::onGPS_DB_update find\n", fn_name, kSrcLine);
  if (st.st_size > kCamDbMaxBytes) {
    fprintf(stderr, "%s(%d)::%s is over %ld bytes, kept on the card\n", fn_name, kSrcLine, kDbCard, kCamDbMaxBytes);
    return -1;
  }
  // The card file goes only after a verified copy on the flash.
  if (Move_File_Verified(kDbCard, kDbFlash) != 0) return -1;
  runner::system("sync");
  return 0;
}

// Returns 1 on both paths; Flag_onGps_Init records 1 or -1. The date defaults stay when loading
// fails.
int onGPS_Founction_init() {
  OG_KindCode = OG_Sub_Code = OG_R_Speed = OG_Run_Count = OG_Run_Timer = 0;
  OG_Ver_year = 2018;
  OG_Ver_month = 4;
  OG_Ver_day = 2;
  if (InitializeLib(kDbFlash) == 0) {
    fprintf(stderr, "%s(%d)::Failed to load datebase\n\n", fn_name, kSrcLine);
    Flag_onGps_Init = -1;
    fprintf(stderr, "%s(%d)::Fail! Init\n", fn_name, kSrcLine);
    return 1;
  }
  Flag_onGps_Init = 1;
  fprintf(stderr, "%s(%d)::Success! Init Ver.:%s\n", fn_name, kSrcLine, m_szVersion);
  // Example: a version starting "20190315" gives year 2019, month 3 and day 15; non-digits give 0.
  auto digits = [](const char* p, int n) {
    char b[5] = {};
    memcpy(b, p, static_cast<size_t>(n));
    return atoi(b);
  };
  OG_Ver_year = digits(m_szVersion, 4);
  OG_Ver_month = digits(m_szVersion + 4, 2);
  OG_Ver_day = digits(m_szVersion + 6, 2);
  return 1;
}

// The order matters: the timer first, then the GPS snapshot (the rest is skipped on 0), then the
// release announcement, then the display result.
void onGPS_funtion() {
  onGPS_GuiOff_Timer();
  if (ParseGPRMC_New() == 0) return;
  if (ZVDBG_Level > 3)
    Log_Line("dX(%f) dY(%f) nHeading(%d) nSpeed(%d) nGPSState(%d) m_nFindedCamCnt=%d ongps=%d\r\n", m_dGPS_x, m_dGPS_y,
             m_stCurrentDrvInfo.heading, m_stCurrentDrvInfo.speed, m_stCurrentDrvInfo.valid, m_nFindedCamCnt,
             Cfg_T09_On_Gps_.ongps_flag);

  int kind = 0, sub = 0;
  // When the table has emptied, a kind 1 sub 12 release keeps the popup and redraws it on every
  // fourth such call; any other kind closes it.
  if (GetSoundReleaseInfo(&kind, &sub)) {
    if (m_nFindedCamCnt == 0) {
      fprintf(stderr, "%s(%d)::LCDdisplay End nKindCode=%d nSubCode=%d!!!!!!!!!!!!!\n", fn_name, kSrcLine, kind, sub);
      if (kind == 1 && sub == 12) {
        if (++OG_Run_Count > 3) {
          OG_Run_Count = 0;
          popup(OG_KindCode, OG_Sub_Code, OG_R_Speed, 0, 302);
        }
      } else {
        GUIOnGPS_OnOff(0);
      }
    } else {
      fprintf(stderr, "%s(%d)::LCDdisplay continue !!!!!!!!!!!!!\n", fn_name, kSrcLine);
    }
    if (isOperationCondition(kind * 100 + sub)) CameraEndAlram(kind, sub);
  }

  _tDISPLSY_CAMINFO head{};
  int fk = 0, fs = 0, fl = 0, dist = 0;
  const int code = GetDisplayInfo(&head, &fk, &fs, &fl, &dist);
  const int head_code = head.kind * 100 + head.sub;
  switch (code) {
    case RESULT_CAMERA_ALRAM:
      fprintf(stderr, "%s(%d)::RESULT_CAMERA_ALRAM  !!!!!!!!!!!!!nKindCode=%d nSubCode=%d\n\n", fn_name, kSrcLine, fk, fs);
      CameraAlram(fk, fs, fl, dist);
      break;
    case RESULT_CAMERA_SEARCH:
      fprintf(stderr, "%s(%d)::RESULT_CAMERA_SEARCH  !!!!!!!!!!!!!\n\n", fn_name, kSrcLine);
      // Over-speed is voiced only for the alarm codes that the flag also allows.
      if (isAlarmCondition(head_code) && isOperationCondition(head_code)) {
        popup(OG_KindCode, OG_Sub_Code, OG_R_Speed, dist, 304);
        Request_Voice_Out_Now(kVoiceSpeedOver);
      }
      break;
    case RESULT_CAMERA_SEARCH_ALRAM:
      fprintf(stderr, "%s(%d)::RESULT_CAMERA_SEARCH_ALRAM  !!!!!!!!!!!!!\n\n", fn_name, kSrcLine);
      CameraAlram(fk, fs, fl, dist);
      break;
    case RESULT_CAMERA_SEARCH_DIST_ALRAM:
      CameraAlram(fk, fs, fl, dist);
      // A fresh announcement is spoken, then handled like the distance-only case.
      [[fallthrough]];
    case RESULT_CAMERA_SEARCH_DIST:
      fprintf(stderr, "%s(%d)::RESULT_CAMERA_SEARCH_DIST  !!!!!!!!!!!!!nKindCode=%d nSubCode=%d\n\n", fn_name,
              kSrcLine, head.kind, head.sub);
      // The distance popup is redrawn on every third call.
      if (isOperationCondition(head_code) && ++OG_Run_Count > 2) {
        OG_Run_Count = 0;
        popup(OG_KindCode, OG_Sub_Code, OG_R_Speed, dist, 306);
      }
      break;
    case RESULT_CAMERA_SHOW_ALRAM:
      CameraAlram(fk, fs, fl, dist);
      [[fallthrough]];
    case RESULT_CAMERA_SHOW:
      fprintf(stderr, "%s(%d)::RESULT_CAMERA_SHOW  !!!!!!!!!!!!!nKind=%d nSub=%d RSpeed=%d RDistance=%.1f,(%d %d) \n\n",
              fn_name, kSrcLine, head.kind, head.sub, OG_R_Speed, static_cast<double>(dist), code, OG_Run_Count);
      if (isOperationCondition(head_code)) {
        // Redraws on every second call and re-arms the close timer, so the popup closes
        // kPopupTimerSteps calls after SHOW stops arriving.
        if (++OG_Run_Count > 1) {
          OG_Run_Count = 0;
          popup(head.kind, head.sub, OG_R_Speed, dist, 307);
        }
        GUIOnGPS_10sec_off();
      }
      break;
    case RESULT_CAMERA_SECTION:
      fprintf(stderr, "%s(%d)::RESULT_CAMERA_SECTION  !!!!!!!!!!!!!nKindCode=%d nSubCode=%d\n\n", fn_name, kSrcLine,
              m_nLastKindCode, m_nLastSubCode);
      // The section case uses the last announced camera, because the table is empty here.
      if (isOperationCondition(m_nLastKindCode * 100 + m_nLastSubCode)) {
        popup(OG_KindCode, OG_Sub_Code, OG_R_Speed, dist, 308);
        Request_Voice_Out_Now(kVoiceSpeedOver);
      }
      break;
    default:
      break;
  }
}

// ---- geodesy

double CalRealDist_Pt2PtDeg(double x1, double y1, double x2, double y2) {
  // The cosine of the latitude difference (not of the latitude): the search
  // radii were set with this formula.
  const double dlat = rad(std::fabs(y1 - y2));
  // Flat approximation: a 0.001-degree latitude difference gives about 111.3 m.
  const double dy = dlat * kEarthRadius;
  const double dx = rad(std::fabs(x1 - x2)) * kEarthRadius * std::cos(dlat);
  return std::sqrt(dx * dx + dy * dy);
}

double CalRealDist(double x1, double y1, double x2, double y2) { return CalRealDist_Pt2PtDeg(x1, y1, x2, y2); }

// Bearing clockwise from north, in whole degrees 1..360, truncated toward zero; due north gives
// 360, due east 90, and identical points 0.
int CalAng_Pt2Pt(double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  if (dx == 0 && dy == 0) return 0;
  int a = static_cast<int>(std::atan2(dx, dy) * 180.0 / M_PI);
  if (a <= 0) a += 360;
  return a;
}

// Adding 1800 handles differences down to -1800. Example: 10 - 350 = -340 becomes 1460, which is
// 20 after the modulo.
int AbsAngle_0_180(int a) {
  if (a < 0) a += 1800;
  a %= 360;
  return a > 180 ? 360 - a : a;
}

// Folds into 0..359 with the same +1800 step for negative values.
int AbsDeltaAngle(int a) {
  if (a < 0) a += 1800;
  return a % 360;
}

// Example: DeltaAngle(10, 350) is 20.
int DeltaAngle(int a, int b) { return AbsDeltaAngle(a - b); }

// Iterative inverse solution (Vincenty) on the WGS84 ellipsoid, taking longitude and latitude in
// degrees and returning metres. It gives -1 for a latitude beyond 90 and 0 for coincident points,
// and stops after 50 rounds or once lambda changes by less than 1e-12.
double CalRealDist_Wgs84(double x1, double y1, double x2, double y2) {
  if (std::fabs(y1) > 90 || std::fabs(y2) > 90) return -1;
  constexpr double a = 6378137.0, f = 1 / 298.257223563, b = a * (1 - f);
  const double L = rad(x2 - x1);
  const double U1 = std::atan((1 - f) * std::tan(rad(y1)));
  const double U2 = std::atan((1 - f) * std::tan(rad(y2)));
  const double sinU1 = std::sin(U1), cosU1 = std::cos(U1), sinU2 = std::sin(U2), cosU2 = std::cos(U2);
  double lambda = L, sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
  for (int iter = 0; iter < 50; iter++) {
    const double sinL = std::sin(lambda), cosL = std::cos(lambda);
    sinSigma = std::sqrt((cosU2 * sinL) * (cosU2 * sinL) +
                         (cosU1 * sinU2 - sinU1 * cosU2 * cosL) * (cosU1 * sinU2 - sinU1 * cosU2 * cosL));
    if (sinSigma == 0) return 0;
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosL;
    sigma = std::atan2(sinSigma, cosSigma);
    const double sinAlpha = cosU1 * cosU2 * sinL / sinSigma;
    cos2Alpha = 1 - sinAlpha * sinAlpha;
    // On the equator cos2Alpha is 0, so the term is set to 0 instead of dividing by it.
    cos2SigmaM = cos2Alpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cos2Alpha : 0;
    const double C = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha));
    const double prev = lambda;
    lambda = L + (1 - C) * f * sinAlpha *
                     (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    if (std::fabs(lambda - prev) < 1e-12) break;
  }
  const double u2 = cos2Alpha * (a * a - b * b) / (b * b);
  const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
  const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
  const double dSigma =
      B * sinSigma *
      (cos2SigmaM + B / 4 *
                        (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                         B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
  return b * A * (sigma - dSigma);
}

// Planar distance in the units of its inputs.
double CalDegDist_Pt2Pt(double x1, double y1, double x2, double y2) { return std::hypot(x2 - x1, y2 - y1); }

// Projects the point onto the line through the segment and reports whether the foot lies in the
// segment's box. Segment (0,0)-(10,0) with point (4,3) gives (4,0) and 1; point (12,3) gives
// (12,0) and 0.
int CalMatchPt_AtLink(double px, double py, double x1, double y1, double x2, double y2, double* mx, double* my) {
  const double dx = x2 - x1, dy = y2 - y1;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / len2 : 0;
  *mx = x1 + t * dx;
  *my = y1 + t * dy;
  return geoPtInMRB(*mx, *my, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

// Measures to the foot on the line even when that foot lies outside the segment.
double CalDegDist_Pt2Link(double px, double py, double x1, double y1, double x2, double y2) {
  double mx, my;
  CalMatchPt_AtLink(px, py, x1, y1, x2, y2, &mx, &my);
  return CalDegDist_Pt2Pt(px, py, mx, my);
}

// The box edges count as inside.
int geoPtInMRB(double px, double py, double minx, double miny, double maxx, double maxy) {
  return px >= minx && px <= maxx && py >= miny && py <= maxy;
}

// Counter-clockwise rotation: (1, 0) turned by 90 gives about (0, 1).
void RotateZAxis(double x, double y, double angle_deg, double* rx, double* ry) {
  const double c = std::cos(rad(angle_deg)), s = std::sin(rad(angle_deg));
  *rx = x * c - y * s;
  *ry = x * s + y * c;
}
