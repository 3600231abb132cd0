/*
 * Keeps a drive log of fixed-size records after a Flash_Header, and separately spools raw GPS
 * bytes to text files. SaveFlashData builds each record from the shared GPS packet and the local
 * clock and batches it in Flash_memwData. A full batch is written with the header first and the
 * records appended after it. When the record count reaches kDrvMaxRecords, rename_log gives the
 * log a time-stamped name and adds it to drv_file_list, removing the oldest name once the list is
 * full. ZV_Flash_Memdata_WriteFile_PowerOff flushes a partial batch. On the raw side,
 * Add_GpsData_to_Buffer fills one of two buffers, the counting function hands a buffer over
 * through GpsDB_SaveFlag, and the writer function appends that buffer and clears the flag.
 */
#include "drive_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "clock.h"
#include "device_file.h"
#include "devroot.h"
#include "gps_packet.h"
#include "log_line.h"
#include "runner.h"
#include "shm_areas.h"
#include "time_base.h"
#include "unique_fd.h"
#include "util_files.h"
#include "whole_file.h"

// Flash_Setting_rData is the in-memory header written at offset 0. Flash_memwData holds the
// current batch, and Flash_mem_data_count is how many records it holds. Flash_cnt numbers the
// records since this log began. _MAX_FLASH_MEM_DATA_COUNT_ is the batch size.
Flash_Header Flash_Setting_rData;
FLASH_SAVE_VALUE_STRUCT Flash_memwData[kDrvBufferMax];
FLASH_SAVE_VALUE_STRUCT Flash_wData;
int Flash_mem_data_count = 0;
int Flash_cnt = 0;
int _MAX_FLASH_MEM_DATA_COUNT_ = 1;
int Flash_Save_Period = 1;
ZvList* drv_file_list = nullptr;

// A double buffer for raw GPS bytes. GpsDB_Buff_Num names the buffer being filled. A nonzero
// GpsDB_SaveFlag names the buffer waiting for the writer, and GpsDB_SaveSize holds that buffer's
// length.
uint8_t GpsDB1[kGpsDBSize], GpsDB2[kGpsDBSize];
std::atomic<int> GpsDB_Buff_Num{1};
std::atomic<int> GpsDB1_Size{0}, GpsDB2_Size{0};
std::atomic<int> GpsDB_SaveFlag{0};
std::atomic<int> GpsDB_SaveSize{0};
std::atomic<int> GpsDB_SecBytes{0};
std::atomic<int> GpsDB_DropCnt{0};
char GpsDB_FileName[128];
int GpsDB_FileSize = 0, GpsDB_FileCnt = 0, GpsDB_TimeCnt = 0;
int GpsDB_Led_State = 0;
void (*GpsDB_Led_Hook)(int on) = nullptr;

namespace {

constexpr int kHandOverBytes = 60000;
constexpr int kHandOverSecs = 30;
constexpr int kRawFileMax = 2048000;
constexpr int kDropLogSecs = 60;

int drop_log_secs = 0;
int drop_logged = 0;

std::string mapped(const char* device_path) { return devroot::path(device_path); }
std::string folder_entry(const char* name) { return std::string(kDrvFolder) + "/" + name; }
void sync_all() { runner::system("sync"); }

// Writes `count` records at record position `pos` of the circular log and
// keeps the file at its fixed size.
bool write_circular(const FLASH_SAVE_VALUE_STRUCT* records, int count, int pos) {
  // pos is a record index. For example, pos 5 starts at kDrvHeaderSize plus five records.
  if (count <= 0) return true;
  UniqueFd fd(::open(mapped(kDrvFile).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) return false;
  if (::lseek(fd.get(), kDrvHeaderSize + static_cast<off_t>(pos) * kDrvRecordSize, SEEK_SET) < 0) return false;
  const bool ok = wholefile::write_all(fd.get(), records, static_cast<size_t>(count) * kDrvRecordSize);
  // Cut only a file of another size: the card's file system serves no
  // truncation of an open file, and a log of the right size needs none.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (st.st_size != kDrvCircularSize && ::ftruncate(fd.get(), kDrvCircularSize) != 0) return false;
  return ok;
}

// A name read from the folder is removed as that one regular file.
void remove_old_log(const char* name) {
  // Rejects names that are empty, contain a slash, or are "." or "..". lstat is used so a link is
  // never followed and only a regular file is unlinked.
  if (name[0] == 0 || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
  const std::string path = mapped(folder_entry(name).c_str());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  ::unlink(path.c_str());
}

// Gives the first four decimal digits of the absolute value. For example, 37.56789 gives about
// 5678, and -126.97 gives about 9700, with the sign kept only in the integer part.
int16_t frac4(float v) {
  const double a = v < 0 ? -static_cast<double>(v) : static_cast<double>(v);
  return static_cast<int16_t>(static_cast<int>((a - static_cast<int>(a)) * 10000));
}


// Gives the log a name of the change time with `ext` and lists it among
// the old logs, the oldest going past the limit. The log's data reach the
// card before its new name does.
void rename_log(const char* ext) {
  if (drv_file_list == nullptr) InitZvList();
  char when[32];
  GetReal_yearmmdd_hhmmss(when);
  ZvListItem item{};
  // Leaves 5 bytes in the name for an extension of up to 4 characters plus its terminator.
  const size_t n = strnlen(when, sizeof item.name - 5);
  memcpy(item.name, when, n);
  memcpy(item.name + n, ext, strnlen(ext, 4));
  const std::string from = mapped(kDrvFile);
  const std::string to = mapped(folder_entry(item.name).c_str());
  {
    UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.ok()) ::fsync(fd.get());
  }
  if (::rename(from.c_str(), to.c_str()) == 0) wholefile::sync_folder_of(to);
  sync_all();
  // full is taken before the push. So a list that already held kDrvMaxOldLogs names gets the new
  // one and loses its front name, which after the start-up sort is the smallest.
  const bool full = drv_file_list->count >= kDrvMaxOldLogs;
  push_back(drv_file_list, item);
  if (full) {
    ZvListItem oldest;
    if (pop_front(drv_file_list, &oldest)) {
      remove_old_log(oldest.name);
      sync_all();
    }
  }
}

// Header words the record layout allows: a next position inside the log
// and counts that still advance.
bool header_in_range(const Flash_Header& h) {
  // count stays below INT32_MAX so that SaveFlashData's increment cannot overflow, and a capacity
  // of 0 is accepted as well.
  return h.next >= 0 && h.next < kDrvMaxRecords && h.count >= 0 && h.count < INT32_MAX &&
         (h.capacity == 0 || h.capacity == kDrvMaxRecords);
}

// The header read at start against the log it heads: below a full log the
// next position lies no further past the records than one buffer (the
// header is written before the records it counts).
bool header_fits_file(const Flash_Header& h, long long size) {
  // A full log is always accepted. Otherwise next may run at most one buffer past the records on
  // file. For example, with 100 records on file and a buffer of 60, next 160 passes and 161 fails.
  const long long records = (size - kDrvHeaderSize) / kDrvRecordSize;
  if (!header_in_range(h)) return false;
  return records >= kDrvMaxRecords || h.next <= records + kDrvBufferMax;
}

// A header that does not fit its log: the log is kept under another name
// and a new one begins.
void start_new_log(const char* why) {
  Log_Line("[v3_drv] %s header %s (count=%d next=%d capacity=%d): kept as .bad, new log \r\n", kDrvFile, why,
           Flash_Setting_rData.count, Flash_Setting_rData.next, Flash_Setting_rData.capacity);
  struct stat st;
  // An existing log is renamed with .bad and listed like the old logs; the next header write
  // creates a new file.
  if (::stat(mapped(kDrvFile).c_str(), &st) == 0) rename_log(".bad");
  Flash_Setting_rData = Flash_Header{};
  Flash_cnt = 0;
}

}  // namespace

// ---- old-log list

ZvList* initList() {
  // List nodes are allocated here and freed only by pop_front and pop_back. clearList frees them
  // by popping each one.
  auto* l = new ZvList;
  l->head = l->tail = nullptr;
  l->count = 0;
  return l;
}

// Frees any earlier list before starting an empty one, so calling this again drops the names
// already listed.
void InitZvList() {
  if (drv_file_list != nullptr) {
    clearList(drv_file_list);
    delete drv_file_list;
  }
  drv_file_list = initList();
}

void freeZvNode(ZvNode* n) { delete n; }

void clearList(ZvList* l) {
  if (l == nullptr) return;
  ZvListItem item;
  while (pop_front(l, &item)) {
  }
}

void push_front(ZvList* l, const ZvListItem& item) {
  auto* n = new ZvNode{item, nullptr, l->head};
  if (l->head) l->head->prev = n;
  else l->tail = n;
  l->head = n;
  l->count++;
}

void push_back(ZvList* l, const ZvListItem& item) {
  auto* n = new ZvNode{item, l->tail, nullptr};
  if (l->tail) l->tail->next = n;
  else l->head = n;
  l->tail = n;
  l->count++;
}

int pop_front(ZvList* l, ZvListItem* out) {
  if (l == nullptr || l->head == nullptr) return 0;
  ZvNode* n = l->head;
  *out = n->item;
  l->head = n->next;
  if (l->head) l->head->prev = nullptr;
  else l->tail = nullptr;
  l->count--;
  freeZvNode(n);
  return 1;
}

int pop_back(ZvList* l, ZvListItem* out) {
  if (l == nullptr || l->tail == nullptr) return 0;
  ZvNode* n = l->tail;
  *out = n->item;
  l->tail = n->prev;
  if (l->tail) l->tail->next = nullptr;
  else l->head = nullptr;
  l->count--;
  freeZvNode(n);
  return 1;
}

int get_front(const ZvList* l, ZvListItem* out) {
  if (l == nullptr || l->head == nullptr) return 0;
  *out = l->head->item;
  return 1;
}

// One bubble pass that swaps the items between nodes, not the nodes themselves. It returns 1 if
// anything moved, so listSorting repeats passes until the names are in ascending strcmp order.
int listSort(ZvList* l) {
  int swapped = 0;
  for (ZvNode* n = l->head; n != nullptr && n->next != nullptr; n = n->next)
    if (strcmp(n->item.name, n->next->item.name) > 0) {
      std::swap(n->item, n->next->item);
      swapped = 1;
    }
  return swapped;
}

void listSorting(ZvList* l) {
  while (listSort(l)) {
  }
}

void DrvFileList(const ZvList* l) {
  for (const ZvNode* n = l->head; n != nullptr; n = n->next) printf("[%s][%ld]\n", n->item.name, static_cast<long>(n->item.n1));
  fflush(stdout);
}

void listLog(const ZvList* l) {
  if (l == nullptr) {
    printf("!!!!!!!!!!!!!!!!!!!!\nlistLog() ERROR!!!\n!!!!!!!!!!!!!!!!!!!!\n");
    fflush(stdout);
    return;
  }
  DrvFileList(l);
}

// ---- drive log

void ZvCheckDirectory() {
  const std::string dir = mapped(kDrvFolder);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  // If mkdir fails, a shell mkdir is tried with kDrvFolder as given.
  if (::mkdir(dir.c_str(), 0777) != 0) runner::systemf("mkdir %s", kDrvFolder);
}

void ZvGetDirInfo() {
  if (drv_file_list == nullptr) InitZvList();
  DIR* d = ::opendir(mapped(kDrvFolder).c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    // Skips dot names and the live log. It also skips directories (further down), so only old log
    // files are listed.
    if (e->d_name[0] == '.' || strcmp(e->d_name, kDrvFileName) == 0) continue;
    // A name that does not fit the list is never listed, so never removed
    // under a cut-off name.
    const size_t len = strlen(e->d_name);
    if (len >= sizeof(ZvListItem::name)) continue;
    struct stat st;
    if (::stat(mapped(folder_entry(e->d_name).c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    ZvListItem item{};
    memcpy(item.name, e->d_name, len);
    // Names are pushed to the front in directory order; listSorting then orders them.
    push_front(drv_file_list, item);
  }
  ::closedir(d);
  listLog(drv_file_list);
  listSorting(drv_file_list);
  listLog(drv_file_list);
}

void Set_Drive_Log_Save_Duration(int save_duration) {
  // The low four bits select a pair. For every k from 1 to 7, period times records is 60; for
  // example, k 3 gives period 5 with 12 records. k of 0 or 8 to 15 gives 1 and 1.
  static const int period[] = {1, 1, 3, 5, 10, 15, 30, 60};
  static const int records[] = {1, 60, 20, 12, 6, 4, 2, 1};
  const int k = save_duration & 0x0F;
  Flash_Save_Period = k >= 1 && k <= 7 ? period[k] : 1;
  _MAX_FLASH_MEM_DATA_COUNT_ = k >= 1 && k <= 7 ? records[k] : 1;
  Flash_mem_data_count = 0;
}

int ZV_Flash_ReadHeader() {
  // capacity is set first, so a missing or short file leaves it at kDrvMaxRecords. A full read
  // replaces the whole header.
  Flash_Setting_rData.capacity = kDrvMaxRecords;
  UniqueFd fd(::open(mapped(kDrvFile).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return 0;
  Flash_Header h;
  if (::read(fd.get(), &h, sizeof h) != static_cast<ssize_t>(sizeof h)) return 0;
  Flash_Setting_rData = h;
  return 1;
}

void ZV_Header_Check() {
  struct stat st;
  if (::stat(mapped(kDrvFile).c_str(), &st) != 0) return;
  // If the file size disagrees with count, count is rebuilt from the size, rounding down. A
  // partial trailing record is therefore not counted.
  const long long want = kDrvHeaderSize + static_cast<long long>(kDrvRecordSize) * Flash_Setting_rData.count;
  if (st.st_size != want)
    Flash_Setting_rData.count = static_cast<int32_t>((st.st_size - kDrvHeaderSize) / kDrvRecordSize);
}

int ZV_Flash_MakeFile() {
  // O_TRUNC empties any existing log. The descriptor only proves the file exists and is closed on
  // return.
  UniqueFd fd(::open(mapped(kDrvFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  sync_all();
  return fd.ok() ? 1 : 0;
}

// The header at offset 0. A missing log is created; any other failure keeps
// the log as it is and drops this write.
int ZV_Flash_WriteHeader() {
  const std::string path = mapped(kDrvFile);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // Only ENOENT leads to creating the file. Other open errors drop this header write, and the log
  // is left as it is.
  if (fd < 0 && errno == ENOENT && ZV_Flash_MakeFile() == 1) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    Log_Line("[v3_drv] %s header write failed: %s \r\n", kDrvFile, strerror(errno));
    return 0;
  }
  UniqueFd owner(fd);
  // pwrite at offset 0 leaves the file offset alone, so later O_APPEND writes still land after the
  // last record.
  const bool ok = ::pwrite(fd, &Flash_Setting_rData, sizeof Flash_Setting_rData, 0) ==
                  static_cast<ssize_t>(sizeof Flash_Setting_rData);
  sync_all();
  if (!ok) Log_Line("[v3_drv] %s header write failed: %s \r\n", kDrvFile, strerror(errno));
  return ok ? 1 : 0;
}

int ZV_Flash_Memdata_WriteFile2(const FLASH_SAVE_VALUE_STRUCT* records, int count, int flag) {
  // The header goes first, so its count can be ahead of the records on file; header_fits_file
  // allows for up to one buffer of such lead.
  if (ZV_Flash_WriteHeader() == 0) return -1;
  UniqueFd fd(::open(mapped(kDrvFile).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  const bool ok = fd.ok() && wholefile::write_all(fd.get(), records, static_cast<size_t>(count) * kDrvRecordSize);
  sync_all();
  if (!ok) return 0;
  // Once a log holds kDrvMaxRecords records, it is renamed and the header cleared. The next write
  // then creates a new log through ZV_Flash_WriteHeader.
  if (flag != 0 && Flash_Setting_rData.count >= kDrvMaxRecords) {
    ZV_Flash_Rename_New();
    Flash_Setting_rData = Flash_Header{};
    Flash_cnt = 0;
  }
  return 1;
}

int ZV_Flash_Memdata_WriteFile(int flag, int count) { return ZV_Flash_Memdata_WriteFile2(Flash_memwData, count, flag); }

int ZV_Flash_Rename_New() {
  rename_log(".drv");
  return 1;
}

void SaveFlashData() {
  Gps_PsData g;
  memset(&g, 0, sizeof g);
  Read__shm_packet_start(&g, kGpsPacketSize);
  // A header gone out of range moves the log aside before the counters are advanced.
  if (!header_in_range(Flash_Setting_rData)) start_new_log("out of range");
  Flash_cnt++;
  Flash_Setting_rData.count++;
  // next wraps to 0 at kDrvMaxRecords while count keeps rising, so next equals count modulo
  // kDrvMaxRecords.
  if (++Flash_Setting_rData.next >= kDrvMaxRecords) Flash_Setting_rData.next = 0;

  FLASH_SAVE_VALUE_STRUCT& r = Flash_wData;
  memset(&r, 0, sizeof r);
  struct tm t{};
  clk::local(clk::now(), &t);
  r.number = static_cast<int16_t>(Flash_cnt);
  r.wday = static_cast<uint8_t>(t.tm_wday);
  r.status = g.status;
  // tm_year counts years since 1900 and is stored cut to eight bits; months are stored from 1.
  r.year = static_cast<uint8_t>(t.tm_year);
  r.month = static_cast<uint8_t>(t.tm_mon + 1);
  r.day = static_cast<uint8_t>(t.tm_mday);
  r.hour = static_cast<uint8_t>(t.tm_hour);
  r.minute = static_cast<uint8_t>(t.tm_min);
  r.second = static_cast<uint8_t>(t.tm_sec);
  r.lat_int = static_cast<int16_t>(static_cast<int>(g.latitude));
  r.lat_frac = frac4(g.latitude);
  r.lon_int = static_cast<int16_t>(static_cast<int>(g.longitude));
  r.lon_frac = frac4(g.longitude);
  r.speed = static_cast<int16_t>(static_cast<int>(g.speedKmh));
  // The distances and voltage are stored divided by 100. For example, a vcarMv of 12600 is stored
  // as 126.
  r.mileage_hm = g.mileage / 100;
  r.trip_hm = g.tripMeter / 100;
  r.max_speed = static_cast<int16_t>(static_cast<int>(g.maxSpeedKmh));
  r.lat_hemi = g.latHemi;
  r.lon_hemi = g.lonHemi;
  r.accel_x = g.accelX;
  r.accel_y = g.accelY;
  r.accel_z = g.accelZ;
  r.vcar_dv = static_cast<int16_t>(g.vcarMv / 100);

  // The record that completes a batch is stored and the whole batch written at once. With a batch
  // size of 12, the first 11 calls only buffer and the 12th writes 12 records. With a size of 1,
  // every call writes. The count is reset even if the write fails.
  if (Flash_mem_data_count + 1 >= _MAX_FLASH_MEM_DATA_COUNT_) {
    Flash_memwData[Flash_mem_data_count] = r;
    ZV_Flash_Memdata_WriteFile(1, Flash_mem_data_count + 1);
    Flash_mem_data_count = 0;
  } else {
    Flash_memwData[Flash_mem_data_count++] = r;
  }
}

int ZV_Flash_Memdata_WriteFile_PowerOff() {
  sync_all();
  const int m = Flash_mem_data_count;
  // A circular log is written where the header says the records end: a
  // header that disagrees with itself would send them before the file.
  const Flash_Header& h = Flash_Setting_rData;
  // For a circular log, next must equal count modulo kDrvMaxRecords. Otherwise a new log is
  // started holding just the buffered records.
  if (!header_in_range(h) || (h.count > kDrvMaxRecords && h.next != h.count % kDrvMaxRecords)) {
    start_new_log("out of range");
    Flash_Setting_rData.count = Flash_Setting_rData.next = m;
  }
  // Returns 1 on failure and 0 on success. On failure the buffer is kept, so the records are not
  // lost.
  if (ZV_Flash_WriteHeader() == 0) return 1;
  const int count = Flash_Setting_rData.count;
  bool ok = true;
  if (count <= kDrvMaxRecords) {
    UniqueFd fd(::open(mapped(kDrvFile).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ok = fd.ok() && wholefile::write_all(fd.get(), Flash_memwData, static_cast<size_t>(m) * kDrvRecordSize);
  } else {
    // A log past its capacity is circular: the buffered records end just
    // before the next-position word.
    const int a = count % kDrvMaxRecords;
    if (a < m) {
      ok = write_circular(Flash_memwData, m - a, kDrvMaxRecords - (m - a)) &&
           write_circular(Flash_memwData + (m - a), a, 0);
    } else {
      ok = write_circular(Flash_memwData, m, Flash_Setting_rData.next - m);
    }
  }
  if (!ok) return 1;
  Flash_mem_data_count = 0;
  sync_all();
  return 0;
}

void Drive_Log_Start(int save_duration) {
  InitZvList();
  ZvCheckDirectory();
  ZvGetDirInfo();
  Set_Drive_Log_Save_Duration(save_duration);
  Flash_cnt = 0;
  // A missing or short header starts the count at 0 before ZV_Header_Check compares it with the
  // file size.
  if (ZV_Flash_ReadHeader() == 0) Flash_Setting_rData.count = 0;
  ZV_Header_Check();
  struct stat st;
  // Runs after the count has been rebuilt from the file size, so only next can make the header
  // fail to fit here.
  if (::stat(mapped(kDrvFile).c_str(), &st) == 0 && !header_fits_file(Flash_Setting_rData, st.st_size))
    start_new_log("does not fit the log");
}

// ---- raw GPS logs

int Make_New_GpsData_FileOpen() {
  char when[32];
  GetReal_yearmmdd_hhmmss(when);
  // A debug level of 11 selects the debug_data file name prefix.
  snprintf(GpsDB_FileName, sizeof GpsDB_FileName,
           ZVDBG_Level == 11 ? "/mnt/extsd/debug_data_%s.txt" : "/mnt/extsd/gps_data_%s.txt", when);
  // The caller owns the returned descriptor, which can be negative. This function resets the size
  // count and raises the file count either way.
  const int fd = ::open(mapped(GpsDB_FileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::lseek(fd, 0, SEEK_END);
  GpsDB_FileSize = 0;
  GpsDB_FileCnt++;
  Log_Line("[v3_gps] Save Start. FileCnt=%d wfd=%d fn=%s \n", GpsDB_FileCnt, fd, GpsDB_FileName);
  clk::sleep_ms(50);
  return fd;
}

int Open_GpsData_Exist_File(const char* path) {
  return ::open(mapped(path).c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
}

void Init_GpsData_File_Buffer() {
  Log_Line("[v3_gps] Uart Data Save Start ");
  memset(GpsDB1, 0, sizeof GpsDB1);
  memset(GpsDB2, 0, sizeof GpsDB2);
  GpsDB_Buff_Num = 1;
  GpsDB1_Size = GpsDB2_Size = 0;
  GpsDB_SaveFlag = GpsDB_SaveSize = GpsDB_SecBytes = GpsDB_DropCnt = 0;
  GpsDB_FileSize = GpsDB_FileCnt = GpsDB_TimeCnt = 0;
  GpsDB_Led_State = 0;
  drop_log_secs = drop_logged = 0;
  GpsDB_FileName[0] = 0;
  // The first raw file is created now and its descriptor closed; the writer reopens the file by
  // name.
  UniqueFd fd(Make_New_GpsData_FileOpen());
}

// Receive thread. Bytes that find the buffer full while the other still
// waits for the writer are dropped and counted.
void Add_GpsData_to_Buffer(int len, const uint8_t* bytes) {
  if (len <= 0) return;
  GpsDB_SecBytes += len;
  const bool first = GpsDB_Buff_Num.load() == 1;
  uint8_t* buf = first ? GpsDB1 : GpsDB2;
  std::atomic<int>& size = first ? GpsDB1_Size : GpsDB2_Size;
  const int at = size.load();
  // Only the space left is copied, and the rest is counted as dropped. For example, with 96 bytes
  // free and 200 arriving, 96 are kept and 104 dropped.
  const int n = std::min(len, kGpsDBSize - at);
  if (n > 0) {
    memcpy(buf + at, bytes, static_cast<size_t>(n));
    size = at + n;
  }
  if (n < len) GpsDB_DropCnt += len - n;
}

void Write_GpsData_Buffer_to_file_Count() {
  GpsDB_TimeCnt++;
  const int num = GpsDB_Buff_Num.load();
  const int filled = num == 1 ? GpsDB1_Size.load() : GpsDB2_Size.load();
  // A hand-over happens only while the writer is idle: when the buffer holds more than 60000 bytes
  // or after 30 calls. Both sizes are zeroed, and the saved length survives in GpsDB_SaveSize.
  if (GpsDB_SaveFlag.load() == 0 && (filled > kHandOverBytes || GpsDB_TimeCnt >= kHandOverSecs)) {
    GpsDB_SaveSize = filled;
    GpsDB_SaveFlag = num;
    GpsDB_Buff_Num = num == 1 ? 2 : 1;
    GpsDB1_Size = 0;
    GpsDB2_Size = 0;
    GpsDB_TimeCnt = 0;
  }
  const int sec_bytes = GpsDB_SecBytes.exchange(0);
  Log_Line("DB_TmCnt=%02d_%d_%d\r\n", GpsDB_TimeCnt, GpsDB_Buff_Num.load(), sec_bytes);
  // The LED turns on only when bytes arrived and it was off, so it blinks every other call while
  // data flows and stays off when none arrives.
  const int led = sec_bytes > 0 && GpsDB_Led_State == 0 ? 1 : 0;
  GpsDB_Led_State = led;
  if (GpsDB_Led_Hook != nullptr) GpsDB_Led_Hook(led);
  if (++drop_log_secs >= kDropLogSecs) {
    drop_log_secs = 0;
    const int dropped = GpsDB_DropCnt.load();
    // Every 60 calls, the drop count is logged only if it changed since the last time it was
    // logged.
    if (dropped != drop_logged) {
      Log_Line("[gps_daemon] GpsDB dropped=%d \r\n", dropped);
      drop_logged = dropped;
    }
  }
}

void Write_GpsData_Buffer_to_file_function() {
  const int flag = GpsDB_SaveFlag.load();
  if (flag == 0) return;
  if (GpsDB_FileName[0] == 0) {
    UniqueFd made(Make_New_GpsData_FileOpen());
  }
  // Opens with append and no create, so a missing file makes fd invalid, and the buffer is then
  // not written.
  UniqueFd fd(Open_GpsData_Exist_File(GpsDB_FileName));
  const int len = GpsDB_SaveSize.load();
  if (fd.ok() && wholefile::write_all(fd.get(), flag == 1 ? GpsDB1 : GpsDB2, static_cast<size_t>(len))) GpsDB_FileSize += len;
  Log_Line("Save_Cnt=%04d Wfd=%d SaveFlag=%d len=%d\r\n", GpsDB_FileCnt, fd.get(), flag, len);
  // Clearing the flag lets the next hand-over take place even if this write failed.
  GpsDB_SaveFlag = 0;
  clk::sleep_ms(50);
  fd = UniqueFd();
  // Past kRawFileMax bytes, a new time-stamped file becomes the target and its descriptor is
  // closed at once; later writes open it by name.
  if (GpsDB_FileSize > kRawFileMax) {
    UniqueFd next(Make_New_GpsData_FileOpen());
  }
}
