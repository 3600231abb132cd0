// Speed-camera alerts: the camera database "rp_cam.idb" copied from the
// card, the search for points ahead of the car in a window of the database,
// the found list with its arrival and release sounds, the popups and the
// over-speed warning, and the geodesy they use.
//
// Database coordinates are masked. Each of the four coordinate words of a
// record is the coordinate in hundredths of an arc-second (unsigned, as the
// car's position is) plus an offset made of the record's one-byte fields:
//   trigger longitude: 3 x speed limit + 5 x trigger direction
//   trigger latitude:  7 x trigger direction
//   camera longitude:  11 x speed limit + 2 x camera direction
//   camera latitude:   13 x camera direction
// (32-bit wrap-around arithmetic). The reader subtracts the offset and
// divides by 100 to get arc-seconds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int kCamRecordSize = 22;
constexpr int kCamHeaderSize = 20;
// The largest database taken (about 1.5 million records): a card file
// past it is not copied to the flash, a flash file past it is not loaded.
constexpr long kCamDbMaxBytes = 32L << 20;
constexpr int kCamWindow = 201;
constexpr int kCamFound = 5;
constexpr double kCamCoordScale = 100.0;  // stored units per arc-second

// One record as stored (coordinates in arc-seconds before masking).
struct Cam_Db_Record {
  uint8_t kind, sub, speed, trig_dir3;  // directions in units of 3 degrees
  double trig_x, trig_y;                // arc-seconds
  uint8_t cam_dir3;
  double cam_x, cam_y;
  uint8_t flag;
};
// The 22 bytes of a record, masked.
void Cam_Encode_Record(const Cam_Db_Record& r, uint8_t* out22);
Cam_Db_Record Cam_Decode_Record(const uint8_t* in22);
// A whole database file: count, version text, records.
std::string Cam_Build_Database(const std::vector<Cam_Db_Record>& records, const char* version);

struct _tCAMPROPERTY {
  int32_t index, kind, sub, speed, trig_dir;
  double trig_x, trig_y;
  int32_t cam_dir;
  double cam_x, cam_y;
  uint8_t flag, release_type;
};
struct _tSEARCHED_CAMINFO {
  int32_t index, kind, sub, speed, trig_dir;
  double trig_x, trig_y;
  int32_t cam_dir;
  double cam_x, cam_y;
  int32_t dist;
  uint8_t release_type, sound_pending, release_pending;
};
struct _tDISPLSY_CAMINFO {
  int32_t kind, sub, speed;
  double cam_x, cam_y;
  int32_t dist;
  uint8_t release_type;
};
struct _tDRVINFO {
  double x, y;  // arc-seconds
  int32_t heading, speed, valid;
};

// Library state.
extern std::vector<_tCAMPROPERTY> m_pstCam;  // the window
extern int m_nCamCnt, m_nStartIndex, m_nCrtIndex, m_nTotalCnt;
extern _tSEARCHED_CAMINFO m_stFindedCam[kCamFound];
extern int m_nFindedCamCnt;
extern _tDISPLSY_CAMINFO m_stDisplayCamInfoS[kCamFound];
extern double m_dGPS_x, m_dGPS_y;
extern _tDRVINFO m_stCurrentDrvInfo;
extern int m_nLastKindCode, m_nLastSubCode, m_nLastRestrictSpeed;
extern char m_szVersion[13];

// Alert state of the controller.
extern int OG_KindCode, OG_Sub_Code, OG_R_Speed, OG_Run_Count, OG_Run_Timer;

// Result codes of GetDisplayInfo.
enum {
  RESULT_NONE = 0,
  RESULT_CAMERA_ALRAM = 1,
  RESULT_CAMERA_SEARCH = 10,
  RESULT_CAMERA_SEARCH_ALRAM = 11,
  RESULT_CAMERA_SEARCH_DIST = 20,
  RESULT_CAMERA_SEARCH_DIST_ALRAM = 21,
  RESULT_CAMERA_SHOW = 30,
  RESULT_CAMERA_SHOW_ALRAM = 31,
  RESULT_CAMERA_SECTION = 40,
};

int onGPS_DB_update();
int onGPS_Founction_init();
void onGPS_funtion();
void CameraAlram(int kind, int sub, int limit, int distance);
void CameraEndAlram(int kind, int sub);

int InitializeLib(const char* path);
void initialize();
void release();
void Finalize();
int OpenDBFile(const char* path);
int MemRead(void* dst, int len);
int MemSeek(int offset);
int GetCamData(int n, _tCAMPROPERTY* out);
int ReadCompareCamData(int first, int end);
void SearchInitPos(double y);
void SearchCam(double x, double y, int heading);
void SetGPSInfo(double lon_deg, double lat_deg, int heading, int speed, int valid);
void ReArrayFindedCamInfo(double x, double y);
int InsertFindedCam(const _tCAMPROPERTY& cam);
int IsNotiRelease(const _tSEARCHED_CAMINFO& cam, double x, double y, int heading);
int IsReleaseNotiType(int kind);
int GetSoundNotiInfo(int* kind, int* sub, int* speed);
int GetSoundReleaseInfo(int* kind, int* sub);
void LastCamInput(int kind, int sub, int speed);
int IsCheckAlaram();
int LastAlramSpeed();
// The result code; *head the first display entry, *fresh the camera just
// announced (when the code says so), *dist the distance to the head.
int GetDisplayInfo(_tDISPLSY_CAMINFO* head, int* fresh_kind, int* fresh_sub, int* fresh_speed, int* dist);
// The car state from the controller's packet copy; 1 when the step goes on.
int ParseGPRMC_New();
int IsRestrictCam(int kind);
int IsSpeedAlramCam(int kind, int sub);
int isAlarmCondition(int code);
int isOperationCondition(int code);
void SpeedAlarm(int limit);
void GUIOnGPS_OnOff(int on);
void GUIOnGPS_10sec_off();
void onGPS_GuiOff_Timer();

// Geodesy (degrees).
double CalRealDist_Pt2PtDeg(double x1, double y1, double x2, double y2);
double CalRealDist(double x1, double y1, double x2, double y2);
int CalAng_Pt2Pt(double x1, double y1, double x2, double y2);
int AbsAngle_0_180(int a);
int AbsDeltaAngle(int a);
int DeltaAngle(int a, int b);
double CalRealDist_Wgs84(double x1, double y1, double x2, double y2);
double CalDegDist_Pt2Pt(double x1, double y1, double x2, double y2);
double CalDegDist_Pt2Link(double px, double py, double x1, double y1, double x2, double y2);
int CalMatchPt_AtLink(double px, double py, double x1, double y1, double x2, double y2, double* mx, double* my);
int geoPtInMRB(double px, double py, double minx, double miny, double maxx, double maxy);
void RotateZAxis(double x, double y, double angle_deg, double* rx, double* ry);
