/*
 * Keeps a table of thirteen SysV shared-memory areas, each tying a key and size to an exported id
 * global and an exported address global. The whole-table functions fill every id by creating or
 * looking up its key, then attach each id, and later detach them all; Attach_All reads the id
 * globals, so one of the id functions must run first. Every copy finds the area holding the given
 * address and refuses bytes outside it, logging once per area until a later attach succeeds. A
 * separate reader loads the parking event log from a file and accepts it only with a known mark
 * and an in-ring index.
 */
#include "shm_areas.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "devroot.h"
#include "log_line.h"
#include "unique_fd.h"

// Each id stays -1 until ids_of_table fills it; shmget also returns -1 on failure, so a failed
// lookup looks the same as an id never set.
int Shm_Id_cmd_order_ = -1;
int Shm_Id_cmd_r_to_s = -1;
int Shm_Id_cmd_s_to_r = -1;
int Shm_Id_cmd_s_to_g = -1;
int Shm_Id_cmd_s_to_w = -1;
int Shm_Id_cmd_s_to_u = -1;
int Shm_Id_cmd_u_to_s = -1;
int Shm_Id_pkt_gps = -1;
int Shm_Id_pkt_str = -1;
int Shm_Id_pkt_rec = -1;
int Shm_Id_pkt_cfg = -1;
int Shm_Id_pkt_gui = -1;
int Shm_Id_pkt_vod = -1;

// Starting as kShmUnattached means range_ok refuses every copy until attach_one succeeds for that
// area.
unsigned char* Shm_addr_order_ = kShmUnattached;
unsigned char* Shm_addr_r_to_s = kShmUnattached;
unsigned char* Shm_addr_s_to_r = kShmUnattached;
unsigned char* Shm_addr_s_to_g = kShmUnattached;
unsigned char* Shm_addr_s_to_w = kShmUnattached;
unsigned char* Shm_addr_s_to_u = kShmUnattached;
unsigned char* Shm_addr_u_to_s = kShmUnattached;
unsigned char* Shm_addr_pkt_gps = kShmUnattached;
unsigned char* Shm_addr_pkt_str = kShmUnattached;
unsigned char* Shm_addr_pkt_rec = kShmUnattached;
unsigned char* Shm_addr_pkt_cfg = kShmUnattached;
unsigned char* Shm_addr_pkt_gui = kShmUnattached;
unsigned char* Shm_addr_pkt_vod = kShmUnattached;

namespace {

// id and addr point at the exported globals, so whatever the table functions store is seen under
// the exported names.
struct Area {
  const char* id_name;
  const char* attach_name;
  int key;
  int size;
  int* id;
  unsigned char** addr;
  bool blank_after;  // level-2 lines of these areas end with an empty line
  // Set by the first refused copy on this area and cleared by a successful attach, so a burst of
  // refusals logs a single line.
  std::atomic<bool> refused_logged;
};

// Rows are indexed by AreaIndex, so their order must match that enum exactly.
Area kAreas[] = {
    {"Shm_Id_cmd_order_", "Init_Attach_ShmId_order_", 0x200100, kShmCellSize, &Shm_Id_cmd_order_, &Shm_addr_order_, false, {}},
    {"Shm_Id_cmd_r_to_s", "Init_Attach_ShmId_r_to_s", 0x210100, kShmCellSize, &Shm_Id_cmd_r_to_s, &Shm_addr_r_to_s, false, {}},
    {"Shm_Id_cmd_s_to_r", "Init_Attach_ShmId_s_to_r", 0x220100, kShmCellSize, &Shm_Id_cmd_s_to_r, &Shm_addr_s_to_r, false, {}},
    {"Shm_Id_cmd_s_to_g", "Init_Attach_ShmId_s_to_g", 0x230100, kShmCellSize, &Shm_Id_cmd_s_to_g, &Shm_addr_s_to_g, false, {}},
    {"Shm_Id_cmd_s_to_w", "Init_Attach_ShmId_s_to_w", 0x240100, kShmCellSize, &Shm_Id_cmd_s_to_w, &Shm_addr_s_to_w, true, {}},
    {"Shm_Id_cmd_s_to_u", "Init_Attach_ShmId_s_to_u", 0x250100, kShmCmdAreaSize, &Shm_Id_cmd_s_to_u, &Shm_addr_s_to_u, true, {}},
    {"Shm_Id_cmd_u_to_s", "Init_Attach_ShmId_u_to_s", 0x260100, kShmCmdAreaSize, &Shm_Id_cmd_u_to_s, &Shm_addr_u_to_s, true, {}},
    {"Shm_Id_pkt_gps", "Init_Attach_ShmId_pkt_gps", 0x310100, kShmPktSmallSize, &Shm_Id_pkt_gps, &Shm_addr_pkt_gps, false, {}},
    {"Shm_Id_pkt_str", "Init_Attach_ShmId_pkt_str", 0x320100, kShmPktSmallSize, &Shm_Id_pkt_str, &Shm_addr_pkt_str, false, {}},
    {"Shm_Id_pkt_rec", "Init_Attach_ShmId_pkt_rec", 0x330100, kShmPktSmallSize, &Shm_Id_pkt_rec, &Shm_addr_pkt_rec, false, {}},
    {"Shm_Id_pkt_cfg", "Init_Attach_ShmId_pkt_cfg", 0x340100, kShmPktCfgSize, &Shm_Id_pkt_cfg, &Shm_addr_pkt_cfg, true, {}},
    {"Shm_Id_pkt_gui", "Init_Attach_ShmId_pkt_gui", 0x350100, kShmPktGuiSize, &Shm_Id_pkt_gui, &Shm_addr_pkt_gui, true, {}},
    {"Shm_Id_pkt_vod", "Init_Attach_ShmId_pkt_vod", 0x360100, kShmPktVodSize, &Shm_Id_pkt_vod, &Shm_addr_pkt_vod, true, {}},
};

enum AreaIndex { kOrder, kRtoS, kStoR, kStoG, kStoW, kStoU, kUtoS, kGps, kStr, kRec, kCfg, kGui, kVod };

// Set once by range_ok and cleared nowhere in this file, so only the first copy on an address
// outside every area is logged.
std::atomic<bool> unknown_logged{false};

// Treats both the all-ones address left by a failed shmat and null as unattached.
bool attached(const unsigned char* p) { return p != kShmUnattached && p != nullptr; }

// Always returns 0; a failed shmget leaves -1 in that id, and that attach later fails.
int ids_of_table(const char* fn, int level, bool create) {
  if (level >= 1) Log_Line("[v3_shmem] %s \r\n", fn);
  for (Area& a : kAreas) {
    *a.id = create ? Init_Create_Shared_Mem(a.key, a.size) : Init_Get_Id_Shared_Mem(a.key, a.size);
    if (level >= 2) {
      Log_Line("[v3_shmem] %s %s=%d=%d  size=%d \r\n", fn, a.id_name, a.key, *a.id, a.size);
      if (a.blank_after) Log_Line("\r\n");
    }
  }
  return 0;
}

// On failure the address is set to kShmUnattached, so no earlier mapping can still be reached
// through it.
int attach_one(Area& a, int id, int level) {
  void* p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    *a.addr = kShmUnattached;
    if (level >= 1)
      Log_Line("[v3_shmem] %s attach_fail. shm_id=%d shm_addr=%p nRet=%d \r\n", a.attach_name, id,
               static_cast<void*>(*a.addr), -1);
    return -1;
  }
  *a.addr = static_cast<unsigned char*>(p);
  // Clearing the flag lets the next refusal on this area be logged again.
  a.refused_logged = false;
  if (level >= 2)
    Log_Line("[v3_shmem] %s attach_ok. shm_id=%d shm_addr=%p_%d \r\n", a.attach_name, id, p, 1);
  return 1;
}

// The area holding p, or null.
Area* area_of(const unsigned char* p) {
  for (Area& a : kAreas) {
    const unsigned char* base = *a.addr;
    // The range is half-open: for a 512-byte area at base, base+511 matches and base+512 does not.
    if (attached(base) && p >= base && p < base + a.size) return &a;
  }
  return nullptr;
}

// An attached p picks its area by address; otherwise expect is used, so packet functions on an
// unattached area log under that area's name.
bool range_ok(const unsigned char* p, int offset, int len, Area* expect) {
  Area* a = attached(p) ? area_of(p) : expect;
  if (a == nullptr) {
    if (!unknown_logged.exchange(true)) LOG_ERROR("v3_shmem", "copy refused: no attached area at %p\r\n", static_cast<const void*>(p));
    return false;
  }
  if (!attached(*a->addr) || !attached(p)) {
    if (!a->refused_logged.exchange(true)) LOG_ERROR("v3_shmem", "%s not attached: access refused\r\n", a->id_name);
    return false;
  }
  // Computed in long so that a large offset plus len cannot overflow int. Example: p = pkt_gps
  // base + 100, offset 400, len 20 gives start 500; 520 > 512, so the copy is refused.
  long start = static_cast<long>(p - *a->addr) + offset;
  // Negative offsets or lengths are refused; len 0 passes and copies nothing.
  if (offset < 0 || len < 0 || start + len > a->size) {
    if (!a->refused_logged.exchange(true))
      LOG_ERROR("v3_shmem", "%s: %d bytes at %ld outside its %d bytes: refused\r\n", a->id_name, len, start, a->size);
    return false;
  }
  return true;
}

// Copies from offset 0 of the area; a refused read leaves dst untouched.
int read_packet(AreaIndex i, void* dst, int len) {
  Area& a = kAreas[i];
  if (!range_ok(*a.addr, 0, len, &a)) return 0;
  memcpy(dst, *a.addr, static_cast<size_t>(len));
  return 1;
}

int write_packet(AreaIndex i, const void* src, int len) {
  Area& a = kAreas[i];
  if (!range_ok(*a.addr, 0, len, &a)) return 0;
  memcpy(*a.addr, src, static_cast<size_t>(len));
  // Returns the first source byte, so a successful write starting with byte 0 returns 0, the same
  // as a refusal.
  return len > 0 ? *static_cast<const unsigned char*>(src) : 0;
}

}  // namespace

// With IPC_CREAT and no IPC_EXCL, shmget returns the id of an existing segment with this key, and
// fails if that segment is smaller than size.
int Init_Create_Shared_Mem(int key, int size) { return shmget(key, static_cast<size_t>(size), IPC_CREAT | 0666); }

// Flags 0 only look up the key, so this fails when no segment exists for it.
int Init_Get_Id_Shared_Mem(int key, int size) { return shmget(key, static_cast<size_t>(size), 0); }

int Init_Attach_Shared_Mem(int id) {
  void* p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) return -1;
  shmdt(p);  // only the success counts; no mapping is kept
  return 1;
}

// shmdt returns 0 on success, mapped here to 1; -1 otherwise.
int Init_Detach_Shared_Mem(unsigned char* addr) { return shmdt(addr) == 0 ? 1 : -1; }

int Create_All_Shm_Id_cmd_packet(int level) { return ids_of_table(__func__, level, true); }

int Get_Id_All_Shm_Id_cmd_packet(int level) { return ids_of_table(__func__, level, false); }

int Init_Attach_ShmId_order_(int id, int level) { return attach_one(kAreas[kOrder], id, level); }
int Init_Attach_ShmId_r_to_s(int id, int level) { return attach_one(kAreas[kRtoS], id, level); }
int Init_Attach_ShmId_s_to_r(int id, int level) { return attach_one(kAreas[kStoR], id, level); }
int Init_Attach_ShmId_s_to_g(int id, int level) { return attach_one(kAreas[kStoG], id, level); }
int Init_Attach_ShmId_s_to_w(int id, int level) { return attach_one(kAreas[kStoW], id, level); }
int Init_Attach_ShmId_s_to_u(int id, int level) { return attach_one(kAreas[kStoU], id, level); }
int Init_Attach_ShmId_u_to_s(int id, int level) { return attach_one(kAreas[kUtoS], id, level); }
int Init_Attach_ShmId_pkt_gps(int id, int level) { return attach_one(kAreas[kGps], id, level); }
int Init_Attach_ShmId_pkt_str(int id, int level) { return attach_one(kAreas[kStr], id, level); }
int Init_Attach_ShmId_pkt_rec(int id, int level) { return attach_one(kAreas[kRec], id, level); }
int Init_Attach_ShmId_pkt_cfg(int id, int level) { return attach_one(kAreas[kCfg], id, level); }
int Init_Attach_ShmId_pkt_gui(int id, int level) { return attach_one(kAreas[kGui], id, level); }
int Init_Attach_ShmId_pkt_vod(int id, int level) { return attach_one(kAreas[kVod], id, level); }

// Each result is ignored; a failed area keeps kShmUnattached and is logged at level 1 or above.
int Attach_All_Shm_Id_cmd_packet(int level) {
  if (level > 0) Log_Line("[v3_shmem] %s \r\n", __func__);
  Init_Attach_ShmId_order_(Shm_Id_cmd_order_, level);
  Init_Attach_ShmId_r_to_s(Shm_Id_cmd_r_to_s, level);
  Init_Attach_ShmId_s_to_r(Shm_Id_cmd_s_to_r, level);
  Init_Attach_ShmId_s_to_g(Shm_Id_cmd_s_to_g, level);
  Init_Attach_ShmId_s_to_w(Shm_Id_cmd_s_to_w, level);
  Init_Attach_ShmId_s_to_u(Shm_Id_cmd_s_to_u, level);
  Init_Attach_ShmId_u_to_s(Shm_Id_cmd_u_to_s, level);
  Init_Attach_ShmId_pkt_gps(Shm_Id_pkt_gps, level);
  Init_Attach_ShmId_pkt_str(Shm_Id_pkt_str, level);
  Init_Attach_ShmId_pkt_rec(Shm_Id_pkt_rec, level);
  Init_Attach_ShmId_pkt_cfg(Shm_Id_pkt_cfg, level);
  Init_Attach_ShmId_pkt_gui(Shm_Id_pkt_gui, level);
  Init_Attach_ShmId_pkt_vod(Shm_Id_pkt_vod, level);
  return 0;
}

int Detach_All_Shm_Id_cmd_packet(int level) {
  if (level > 0) Log_Line("[v3_shmem] %s \r\n", __func__);
  for (Area& a : kAreas) {
    if (attached(*a.addr)) Init_Detach_Shared_Mem(*a.addr);
    // A detached area must not be reached through a stale address.
    *a.addr = kShmUnattached;
  }
  return 0;
}

// Passing null as expect means an unattached address is reported only once per process, through
// unknown_logged.
bool Shm_Range_Ok(const unsigned char* area, int offset, int len) { return range_ok(area, offset, len, nullptr); }

// src_area may be any address inside an area, not only its base, because area_of finds the area
// that contains it; offset counts from src_area.
int Read_from_ShmAddr_Point(const unsigned char* src_area, int offset, void* dst, int len) {
  if (!range_ok(src_area, offset, len, nullptr)) return 0;
  memcpy(dst, src_area + offset, static_cast<size_t>(len));
  return 1;
}

int Write_to_ShmAddr_Point(unsigned char* dst_area, int offset, const void* src, int len) {
  if (!range_ok(dst_area, offset, len, nullptr)) return 0;
  memcpy(dst_area + offset, src, static_cast<size_t>(len));
  return 1;
}

int Read_from_ShmAddr_All(const unsigned char* src_area, void* dst, int len) {
  return Read_from_ShmAddr_Point(src_area, 0, dst, len);
}

int Write_to_ShmAddr_All(unsigned char* dst_area, const void* src, int len) {
  return Write_to_ShmAddr_Point(dst_area, 0, src, len);
}

int Read__shm_packet_gps(void* dst, int len) { return read_packet(kGps, dst, len); }
int Write_shm_packet_gps(const void* src, int len) { return write_packet(kGps, src, len); }
int Read__shm_packet_start(void* dst, int len) { return read_packet(kStr, dst, len); }
int Write_shm_packet_start(const void* src, int len) { return write_packet(kStr, src, len); }
int Read__shm_packet_rec(void* dst, int len) { return read_packet(kRec, dst, len); }
int Write_shm_packet_rec(const void* src, int len) { return write_packet(kRec, src, len); }

int Read__shm_packet_cfg_record(void* dst, int len) { return read_packet(kCfg, dst, len); }
int Write_shm_packet_cfg_record(const void* src, int len) { return write_packet(kCfg, src, len); }

int Read__shm_packet_gui(void* dst, int len) { return read_packet(kGui, dst, len); }
int Write_shm_packet_gui(const void* src, int len) { return write_packet(kGui, src, len); }
int Read__shm_packet_vod(void* dst, int len) { return read_packet(kVod, dst, len); }
int Write_shm_packet_vod(const void* src, int len) { return write_packet(kVod, src, len); }

namespace {

// Resolved through devroot::path before every open.
constexpr const char* kEventLogPath = "/data/runs/event_log.bin";
constexpr int kEventLogReadSize = 2048;

// Loops because read may return fewer bytes than asked; end of file and errors both stop it and
// return the bytes read so far.
int read_upto(int fd, unsigned char* buf, int want) {
  int got = 0;
  while (got < want) {
    ssize_t r = ::read(fd, buf + got, static_cast<size_t>(want - got));
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  return got;
}

}  // namespace

// Returns 0 when the file cannot be opened, is shorter than one record or fails the mark and index
// check; out is written only on success.
int Load_EventLog_Save_Data_from_Nand(_EvtLog_Save_All_Time_def* out) {
  UniqueFd fd(::open(devroot::path(kEventLogPath).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    Log_Line("[evtlog] no data from /data/ \r\n");
    return 0;
  }
  // Up to 2048 bytes are read but only the first 752 are used; the memset clears bytes left from
  // an earlier call on this thread.
  static thread_local unsigned char buf[kEventLogReadSize];
  memset(buf, 0, sizeof buf);
  int got = read_upto(fd.get(), buf, kEventLogReadSize);
  Log_Line("[evtlog] read from /data/ = %d bytes\r\n", got);
  // Example: a 700-byte file gives got 700 < 752, so the result is 0.
  if (got < kEventLogRecordSize) return 0;
  _EvtLog_Save_All_Time_def log;
  // Validation runs on a local copy so that out stays unchanged when the log is refused.
  memcpy(&log, buf, kEventLogRecordSize);
  // Only a log of this format with its ring index in the ring is shown.
  if (log.mark != kEvtLogMark || log.index < 0 || log.index >= kEvtLogRing) {
    Log_Line("[evtlog] /data/ log refused: mark=%d index=%d \r\n", log.mark, log.index);
    return 0;
  }
  memcpy(out, &log, kEventLogRecordSize);
  return 1;
}

// Returns 0 when the file is missing or shorter than a record, -1 when it exists but cannot be
// opened, and 1 after copying; unlike the reader above it does not check the mark or index.
int Load_EventLog_Save_Data_from_Nand_old(void* out) {
  std::string path = devroot::path(kEventLogPath);
  if (::access(path.c_str(), F_OK) != 0) return 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  unsigned char buf[kEventLogRecordSize];
  int got = read_upto(fd.get(), buf, kEventLogRecordSize);
  if (got < kEventLogRecordSize) return 0;
  memcpy(out, buf, kEventLogRecordSize);
  return 1;
}
