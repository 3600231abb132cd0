// The thirteen SysV shared-memory areas every program of the controller
// family creates or attaches at start: keys, sizes, ids and addresses, the
// whole-table operations, the raw and packet copies, and the event-log
// reader.
//
// An area whose attach failed holds the all-ones address. Every copy
// function checks the address and the bounds of the area: a refused copy
// writes nothing, logs once per area and returns 0 (a refused read leaves
// the caller's buffer unchanged).
#pragma once
#include <cstddef>
#include <cstdint>

// Sizes of the areas and of the records they carry.
constexpr int kShmCellSize = 32;
constexpr int kShmCmdAreaSize = 128;
constexpr int kShmPktSmallSize = 512;
constexpr int kShmPktCfgSize = 4096;
constexpr int kShmPktGuiSize = 8192;
constexpr int kShmPktVodSize = 327680;
constexpr int kCfgRecordSize = 500;        // the configuration record at offset 0 of pkt_cfg
constexpr int kCfgTableBlockOffset = 500;  // CFG_Table_ block, 376 bytes
constexpr int kCfgTableBlockSize = 376;
constexpr int kCfgValueBlockOffset = 876;  // CFG_Value_ block, 412 bytes
constexpr int kCfgValueBlockSize = 412;
constexpr int kEventLogRecordSize = 752;

// The address of an area whose attach failed (or that was never attached).
inline unsigned char* const kShmUnattached = reinterpret_cast<unsigned char*>(-1);

extern int Shm_Id_cmd_order_;
extern int Shm_Id_cmd_r_to_s;
extern int Shm_Id_cmd_s_to_r;
extern int Shm_Id_cmd_s_to_g;
extern int Shm_Id_cmd_s_to_w;
extern int Shm_Id_cmd_s_to_u;
extern int Shm_Id_cmd_u_to_s;
extern int Shm_Id_pkt_gps;
extern int Shm_Id_pkt_str;
extern int Shm_Id_pkt_rec;
extern int Shm_Id_pkt_cfg;
extern int Shm_Id_pkt_gui;
extern int Shm_Id_pkt_vod;

extern unsigned char* Shm_addr_order_;
extern unsigned char* Shm_addr_r_to_s;
extern unsigned char* Shm_addr_s_to_r;
extern unsigned char* Shm_addr_s_to_g;
extern unsigned char* Shm_addr_s_to_w;
extern unsigned char* Shm_addr_s_to_u;
extern unsigned char* Shm_addr_u_to_s;
extern unsigned char* Shm_addr_pkt_gps;
extern unsigned char* Shm_addr_pkt_str;
extern unsigned char* Shm_addr_pkt_rec;
extern unsigned char* Shm_addr_pkt_cfg;
extern unsigned char* Shm_addr_pkt_gui;
extern unsigned char* Shm_addr_pkt_vod;

// Single-area primitives.
int Init_Create_Shared_Mem(int key, int size);
int Init_Get_Id_Shared_Mem(int key, int size);
int Init_Attach_Shared_Mem(int id);
int Init_Detach_Shared_Mem(unsigned char* addr);

// Whole-table operations; level 0 logs nothing, 1 headers and failures,
// 2 every area.
int Create_All_Shm_Id_cmd_packet(int level);
int Get_Id_All_Shm_Id_cmd_packet(int level);
int Attach_All_Shm_Id_cmd_packet(int level);
int Detach_All_Shm_Id_cmd_packet(int level);

int Init_Attach_ShmId_order_(int id, int level);
int Init_Attach_ShmId_r_to_s(int id, int level);
int Init_Attach_ShmId_s_to_r(int id, int level);
int Init_Attach_ShmId_s_to_g(int id, int level);
int Init_Attach_ShmId_s_to_w(int id, int level);
int Init_Attach_ShmId_s_to_u(int id, int level);
int Init_Attach_ShmId_u_to_s(int id, int level);
int Init_Attach_ShmId_pkt_gps(int id, int level);
int Init_Attach_ShmId_pkt_str(int id, int level);
int Init_Attach_ShmId_pkt_rec(int id, int level);
int Init_Attach_ShmId_pkt_cfg(int id, int level);
int Init_Attach_ShmId_pkt_gui(int id, int level);
int Init_Attach_ShmId_pkt_vod(int id, int level);

// Raw copies on an area address (1 when copied, 0 when refused).
int Read_from_ShmAddr_Point(const unsigned char* src_area, int offset, void* dst, int len);
int Write_to_ShmAddr_Point(unsigned char* dst_area, int offset, const void* src, int len);
int Read_from_ShmAddr_All(const unsigned char* src_area, void* dst, int len);
int Write_to_ShmAddr_All(unsigned char* dst_area, const void* src, int len);

// True when [area + offset, + len) lies inside one attached area; logs
// once per area when it does not.
bool Shm_Range_Ok(const unsigned char* area, int offset, int len);

// Packets at offset 0 of their area: reads return 1, writes the first byte
// of the source; 0 when refused.
int Read__shm_packet_gps(void* dst, int len);
int Write_shm_packet_gps(const void* src, int len);
int Read__shm_packet_start(void* dst, int len);
int Write_shm_packet_start(const void* src, int len);
int Read__shm_packet_rec(void* dst, int len);
int Write_shm_packet_rec(const void* src, int len);
// The configuration record alone; Read__shm_packet_cfg and
// Write_shm_packet_cfg (run_tables.h) move the run tables behind it too.
int Read__shm_packet_cfg_record(void* dst, int len);
int Write_shm_packet_cfg_record(const void* src, int len);
int Read__shm_packet_gui(void* dst, int len);
int Write_shm_packet_gui(const void* src, int len);
int Read__shm_packet_vod(void* dst, int len);
int Write_shm_packet_vod(const void* src, int len);

// The controller's parking event log as "/data/runs/event_log.bin" holds
// it: little-endian 32-bit words, written and read whole.
constexpr int kEvtLogRing = 90;
constexpr int32_t kEvtLogMark = 2;
struct _EvtLog_Save_All_Time_def {
  int32_t mark;              // format mark, kEvtLogMark
  int32_t shock_count;       // '7'
  int32_t motion_count;      // ':'
  int32_t button_count;      // '8'
  int32_t start_time;        // seconds since 1970
  int32_t save_time;
  int32_t index;             // next ring slot, 0..89
  int32_t total;             // events ever recorded
  int32_t time[kEvtLogRing]; // ring of event times
  int32_t kind[kEvtLogRing]; // the order character of each, same slot
};
static_assert(sizeof(_EvtLog_Save_All_Time_def) == kEventLogRecordSize);
static_assert(offsetof(_EvtLog_Save_All_Time_def, start_time) == 16);
static_assert(offsetof(_EvtLog_Save_All_Time_def, index) == 24);
static_assert(offsetof(_EvtLog_Save_All_Time_def, time) == 32);
static_assert(offsetof(_EvtLog_Save_All_Time_def, kind) == 392);
int Load_EventLog_Save_Data_from_Nand(_EvtLog_Save_All_Time_def* out);
int Load_EventLog_Save_Data_from_Nand_old(void* out);
