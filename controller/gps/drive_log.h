// The drive log on the card ("/mnt/extsd/DrvInfo/tavor_000.drv": a 12-byte
// header and 44-byte records made from the start packet every save period,
// renamed when full, at most 40 old logs kept) and the raw GPS logs of the
// debug levels 10 and 11 (two 80000-byte buffers handed to a writer thread).
// Both run inside gps_daemon.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kDrvHeaderSize = 12;
constexpr int kDrvRecordSize = 44;
constexpr int kDrvMaxRecords = 50400;
constexpr int kDrvCircularSize = kDrvHeaderSize + kDrvMaxRecords * kDrvRecordSize;  // 2217612
constexpr int kDrvMaxOldLogs = 40;
constexpr int kDrvBufferMax = 60;
constexpr const char* kDrvFolder = "/mnt/extsd/DrvInfo";
constexpr const char* kDrvFile = "/mnt/extsd/DrvInfo/tavor_000.drv";
constexpr const char* kDrvFileName = "tavor_000.drv";

struct Flash_Header {
  int32_t count;     // records written since the log was started
  int32_t next;      // next record position, 0..50399
  int32_t capacity;  // 50400 when no header was read at start
};
static_assert(sizeof(Flash_Header) == kDrvHeaderSize);

struct __attribute__((packed)) FLASH_SAVE_VALUE_STRUCT {
  int16_t number;  // since gps_daemon started (or the last rename)
  uint8_t wday;
  char status;
  uint8_t year;  // - 1900
  uint8_t month, day, hour, minute, second;
  int16_t lat_int, lat_frac;  // ddmm and the four digits after the point
  int16_t lon_int, lon_frac;
  int16_t speed;
  int32_t mileage_hm;  // hectometres
  int32_t trip_hm;
  int16_t max_speed;
  char lat_hemi, lon_hemi;
  int16_t accel_x, accel_y, accel_z;
  int16_t vcar_dv;  // 0.1 V
  uint8_t zero[4];
};
static_assert(sizeof(FLASH_SAVE_VALUE_STRUCT) == kDrvRecordSize);
static_assert(offsetof(FLASH_SAVE_VALUE_STRUCT, lat_int) == 10);
static_assert(offsetof(FLASH_SAVE_VALUE_STRUCT, speed) == 18);
static_assert(offsetof(FLASH_SAVE_VALUE_STRUCT, mileage_hm) == 20);
static_assert(offsetof(FLASH_SAVE_VALUE_STRUCT, max_speed) == 28);
static_assert(offsetof(FLASH_SAVE_VALUE_STRUCT, accel_x) == 32);
static_assert(offsetof(FLASH_SAVE_VALUE_STRUCT, vcar_dv) == 38);

extern Flash_Header Flash_Setting_rData;
extern FLASH_SAVE_VALUE_STRUCT Flash_memwData[kDrvBufferMax];
extern FLASH_SAVE_VALUE_STRUCT Flash_wData;
extern int Flash_mem_data_count;
extern int Flash_cnt;
extern int _MAX_FLASH_MEM_DATA_COUNT_;
extern int Flash_Save_Period;  // seconds

// ---- old-log list
struct ZvListItem {
  char name[32];
  int32_t n1, n2;
};
struct ZvNode {
  ZvListItem item;
  ZvNode* prev;
  ZvNode* next;
};
struct ZvList {
  ZvNode* head;
  ZvNode* tail;
  int count;
};
extern ZvList* drv_file_list;

ZvList* initList();
void InitZvList();
void clearList(ZvList* l);
void push_front(ZvList* l, const ZvListItem& item);
void push_back(ZvList* l, const ZvListItem& item);
int pop_front(ZvList* l, ZvListItem* out);
int pop_back(ZvList* l, ZvListItem* out);
int get_front(const ZvList* l, ZvListItem* out);
void freeZvNode(ZvNode* n);
int listSort(ZvList* l);
void listSorting(ZvList* l);
void listLog(const ZvList* l);
void DrvFileList(const ZvList* l);

// ---- drive log
void ZvCheckDirectory();
void ZvGetDirInfo();
// Save period and buffer size from the setting (its low four bits).
void Set_Drive_Log_Save_Duration(int save_duration);
int ZV_Flash_ReadHeader();
void ZV_Header_Check();
int ZV_Flash_MakeFile();
int ZV_Flash_WriteHeader();
int ZV_Flash_Memdata_WriteFile(int flag, int count);
int ZV_Flash_Memdata_WriteFile2(const FLASH_SAVE_VALUE_STRUCT* records, int count, int flag);
int ZV_Flash_Rename_New();
void SaveFlashData();
int ZV_Flash_Memdata_WriteFile_PowerOff();
// The start sequence of gps_daemon: list, folder, old logs, buffer, header.
void Drive_Log_Start(int save_duration);

// ---- raw GPS logs
constexpr int kGpsDBSize = 80000;
extern uint8_t GpsDB1[kGpsDBSize], GpsDB2[kGpsDBSize];
extern std::atomic<int> GpsDB_Buff_Num;  // 1 or 2: the buffer being filled
extern std::atomic<int> GpsDB1_Size, GpsDB2_Size;
extern std::atomic<int> GpsDB_SaveFlag;  // buffer handed to the writer, 0 none
extern std::atomic<int> GpsDB_SaveSize;
extern std::atomic<int> GpsDB_SecBytes;  // bytes received in the current second
extern std::atomic<int> GpsDB_DropCnt;   // bytes dropped while both buffers were busy
extern char GpsDB_FileName[128];
extern int GpsDB_FileSize, GpsDB_FileCnt, GpsDB_TimeCnt;
extern int GpsDB_Led_State;
// The front red LED of the controller family (gps_daemon sets it).
extern void (*GpsDB_Led_Hook)(int on);

void Init_GpsData_File_Buffer();
int Make_New_GpsData_FileOpen();
int Open_GpsData_Exist_File(const char* path);
void Add_GpsData_to_Buffer(int len, const uint8_t* bytes);
void Write_GpsData_Buffer_to_file_Count();
void Write_GpsData_Buffer_to_file_function();
