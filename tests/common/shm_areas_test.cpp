/*
 * Tests the System V shared-memory areas: their keys, sizes and permissions, the Create, Get_Id,
 * Attach, Detach sequence, logging by level, bounds checks on every copy, and the config packet.
 * The config packet holds the 500-byte record followed by the packed run-table blocks. Writing a
 * record packs the program's tables into the area after it; reading a record unpacks them back
 * into the program's tables. kTable drives loops over all areas by holding each area's key, size
 * and the global pointer and id that the module fills. The file also tests loading the event-log
 * record from a file.
 */
#include "run_tables.h"
#include "shm_areas.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "order_cells.h"
#include "shm_fixture.h"

namespace {

// Holds the addresses of the module's pointer and id globals, so a check sees their current values
// after any re-attach.
struct AreaRow {
  const char* name;
  int key;
  int size;
  unsigned char** addr;
  int* id;
};

const AreaRow kTable[] = {
    {"order_", 0x200100, 32, &Shm_addr_order_, &Shm_Id_cmd_order_},
    {"r_to_s", 0x210100, 32, &Shm_addr_r_to_s, &Shm_Id_cmd_r_to_s},
    {"s_to_r", 0x220100, 32, &Shm_addr_s_to_r, &Shm_Id_cmd_s_to_r},
    {"s_to_g", 0x230100, 32, &Shm_addr_s_to_g, &Shm_Id_cmd_s_to_g},
    {"s_to_w", 0x240100, 32, &Shm_addr_s_to_w, &Shm_Id_cmd_s_to_w},
    {"s_to_u", 0x250100, 128, &Shm_addr_s_to_u, &Shm_Id_cmd_s_to_u},
    {"u_to_s", 0x260100, 128, &Shm_addr_u_to_s, &Shm_Id_cmd_u_to_s},
    {"pkt_gps", 0x310100, 512, &Shm_addr_pkt_gps, &Shm_Id_pkt_gps},
    {"pkt_str", 0x320100, 512, &Shm_addr_pkt_str, &Shm_Id_pkt_str},
    {"pkt_rec", 0x330100, 512, &Shm_addr_pkt_rec, &Shm_Id_pkt_rec},
    {"pkt_cfg", 0x340100, 4096, &Shm_addr_pkt_cfg, &Shm_Id_pkt_cfg},
    {"pkt_gui", 0x350100, 8192, &Shm_addr_pkt_gui, &Shm_Id_pkt_gui},
    {"pkt_vod", 0x360100, 327680, &Shm_addr_pkt_vod, &Shm_Id_pkt_vod},
};

class ShmAreas : public ShmTest {};

TEST_F(ShmAreas, EveryAreaExistsAtItsKeyWithItsSizeAndPermissions) {
  for (const AreaRow& a : kTable) {
    // With size 0 and no flags, shmget only looks up an existing segment and never creates one.
    int id = shmget(a.key, 0, 0);
    ASSERT_GE(id, 0) << a.name;
    EXPECT_EQ(*a.id, id) << a.name;
    struct shmid_ds ds{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, static_cast<size_t>(a.size)) << a.name;
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u) << a.name;
    // kShmUnattached is the value kept in a pointer that has no mapping.
    ASSERT_NE(*a.addr, kShmUnattached) << a.name;
    // A fresh area reads as all zero bytes.
    for (int i = 0; i < a.size; ++i) ASSERT_EQ((*a.addr)[i], 0) << a.name << " byte " << i;
  }
}

TEST_F(ShmAreas, TwoProgramsStartingTogetherShareTheSameMemory) {
  // Both processes must start with no segments, so that each one really runs Create against the
  // same keys at the same time.
  Detach_All_Shm_Id_cmd_packet(0);
  testsupport::ipc_purge();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
    Wchar_shm_r_to_s('2');
    const char text[] = "from the child";
    Write_shm_packet_vod(text, sizeof text);
    Detach_All_Shm_Id_cmd_packet(0);
    // _exit ends the child without running gtest's exit handlers a second time.
    _exit(0);
  }
  Create_All_Shm_Id_cmd_packet(0);
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Rchar_shm_r_to_s(), '2');
  char text[32] = {};
  // 15 bytes is the 14-character text plus its terminating zero.
  Read__shm_packet_vod(text, 15);
  EXPECT_STREQ(text, "from the child");
  // Two concurrent Create calls still leave exactly one segment per key.
  for (const AreaRow& a : kTable) EXPECT_EQ(shmget(a.key, 0, 0), *a.id) << "one area per key: " << a.name;
}

TEST_F(ShmAreas, ALaterRunFindsWhatTheLastOneLeft) {
  unsigned char record[500];
  // The i*7 pattern gives neighbouring bytes different values, so a shifted copy would not compare
  // equal.
  for (int i = 0; i < 500; ++i) record[i] = static_cast<unsigned char>(i * 7);
  Write_shm_packet_cfg(record, 500);
  Wchar_shm_s_to_r('7');
  // Detaching leaves the segments in place for the next attach, as a later program run would find
  // them.
  Detach_All_Shm_Id_cmd_packet(1);
  EXPECT_EQ(Rchar_shm_s_to_r(), 0);  // detached: nothing is reached
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  unsigned char back[500] = {};
  // Read__shm_packet_cfg returns 1 on a completed copy.
  EXPECT_EQ(Read__shm_packet_cfg(back, 500), 1);
  EXPECT_EQ(memcmp(back, record, 500), 0);
  EXPECT_EQ(Rchar_shm_s_to_r(), '7');
}

TEST_F(ShmAreas, LogLinesByLevel) {
  testing::internal::CaptureStdout();
  Create_All_Shm_Id_cmd_packet(0);
  // Level 1 is used for both Attach calls, which shows that level 1 prints the header line but no
  // per-area attach_ok lines.
  Attach_All_Shm_Id_cmd_packet(1);
  Detach_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  std::string quiet = testing::internal::GetCapturedStdout();
  // Level 0 prints nothing; level 1 attaches print only their header.
  EXPECT_EQ(quiet.find("Create_All"), std::string::npos);
  EXPECT_EQ(quiet.find("attach_ok"), std::string::npos);
  EXPECT_NE(quiet.find("[v3_shmem] Attach_All_Shm_Id_cmd_packet \r\n"), std::string::npos);
  EXPECT_NE(quiet.find("[v3_shmem] Detach_All_Shm_Id_cmd_packet \r\n"), std::string::npos);

  testing::internal::CaptureStdout();
  Get_Id_All_Shm_Id_cmd_packet(2);
  std::string loud = testing::internal::GetCapturedStdout();
  EXPECT_NE(loud.find("[v3_shmem] Get_Id_All_Shm_Id_cmd_packet \r\n"), std::string::npos);
  // At level 2 each area's line shows its key in decimal, its id and its size.
  std::string line = "[v3_shmem] Get_Id_All_Shm_Id_cmd_packet Shm_Id_cmd_order_=2097408=" +
                     std::to_string(Shm_Id_cmd_order_) + "  size=32 \r\n";
  EXPECT_NE(loud.find(line), std::string::npos) << loud;
  line = "[v3_shmem] Get_Id_All_Shm_Id_cmd_packet Shm_Id_pkt_vod=3539200=" + std::to_string(Shm_Id_pkt_vod) +
         "  size=327680 \r\n";
  EXPECT_NE(loud.find(line), std::string::npos);
  // Six areas are followed by an empty line.
  size_t empties = 0;
  // The six empty lines counted here are the "... " lines printed at level 2.
  for (size_t p = loud.find("... \r\n"); p != std::string::npos; p = loud.find("... \r\n", p + 1)) ++empties;
  EXPECT_EQ(empties, 6u);
}

TEST_F(ShmAreas, FailedAttachStoresAllOnesAndIsLogged) {
  Detach_All_Shm_Id_cmd_packet(0);
  // An id of -1 makes this one attach fail, which leaves the pointer all ones and logs the id, the
  // address and the return value.
  Shm_Id_pkt_rec = -1;
  testing::internal::CaptureStdout();
  Attach_All_Shm_Id_cmd_packet(1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Shm_addr_pkt_rec, kShmUnattached);
  EXPECT_NE(out.find("[v3_shmem] Init_Attach_ShmId_pkt_rec attach_fail. shm_id=-1 shm_addr=0xffffffffffffffff nRet=-1 \r\n"),
            std::string::npos)
      << out;
  // The attach helpers return -1 for an invalid id and 1 for a good one, and looking up an unused
  // key gives -1.
  EXPECT_EQ(Init_Attach_ShmId_pkt_rec(-1, 0), -1);
  EXPECT_EQ(Init_Attach_Shared_Mem(-1), -1);
  EXPECT_EQ(Init_Attach_Shared_Mem(Shm_Id_pkt_gps), 1);
  EXPECT_EQ(Init_Get_Id_Shared_Mem(0x7777, 32), -1);
}

// With an area not attached nothing is dereferenced: reads give the "no
// order" value and leave buffers alone, writes do nothing, and the refusal
// is logged once per area.
TEST_F(ShmAreas, UnattachedAreasAreRefusedAndLoggedOnce) {
  Detach_All_Shm_Id_cmd_packet(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Rchar_shm_s_to_r(), 0);
  EXPECT_EQ(Wchar_shm_s_to_r('1'), 0);
  EXPECT_EQ(Take_Order_shm_s_to_r(), 0);
  unsigned char rec[16];
  memset(rec, 0xAB, sizeof rec);
  // A refused command read zeroes the caller's record, so the old 0xAB bytes must not survive.
  EXPECT_EQ(Rchar_cmd4_data12_r_to_s(reinterpret_cast<_Shmem_Cmd_4_Data_12*>(rec)), 0);
  for (unsigned char b : rec) EXPECT_EQ(b, 0);
  unsigned char pkt[253];
  memset(pkt, 0x5A, sizeof pkt);
  EXPECT_EQ(Read__shm_packet_gps(pkt, 253), 0);
  // A refused packet read leaves the buffer untouched at both ends.
  EXPECT_EQ(pkt[0], 0x5A);
  EXPECT_EQ(pkt[252], 0x5A);
  EXPECT_EQ(Write_shm_packet_gps(pkt, 253), 0);
  EXPECT_EQ(Read__shm_packet_gps(pkt, 253), 0);
  EXPECT_EQ(Write_shm_packet_cfg(pkt, 253), 0);
  EXPECT_EQ(Read_from_ShmAddr_Point(Shm_addr_pkt_vod, 0, pkt, 1), 0);
  std::string err = testing::internal::GetCapturedStderr();
  size_t gps_lines = 0;
  // The gps area is refused three times but logged only once.
  for (size_t p = err.find("Shm_Id_pkt_gps"); p != std::string::npos; p = err.find("Shm_Id_pkt_gps", p + 1)) ++gps_lines;
  EXPECT_EQ(gps_lines, 1u) << err;
}

// Each copy must fit inside its area. In s_to_r, 32 bytes long, offset 28 with length 4 ends
// exactly at the edge and passes, while 29 with 4 does not. In gui, 8192 bytes long, 8100 plus 92
// fits and 8100 plus 100 does not.
TEST_F(ShmAreas, CopiesPastAnAreaAreRefused) {
  struct Case {
    const char* what;
    int (*copy)();
    int want;
  } cases[] = {
      {"cell end", [] { unsigned char b[4] = {}; return Read_from_ShmAddr_Point(Shm_addr_s_to_r, 28, b, 4); }, 1},
      {"cell past end", [] { unsigned char b[4] = {}; return Read_from_ShmAddr_Point(Shm_addr_s_to_r, 29, b, 4); }, 0},
      {"negative offset", [] { unsigned char b[4] = {}; return Read_from_ShmAddr_Point(Shm_addr_s_to_r, -1, b, 1); }, 0},
      {"negative length", [] { unsigned char b[4] = {}; return Write_to_ShmAddr_Point(Shm_addr_s_to_r, 0, b, -4); }, 0},
      {"gps full", [] { static unsigned char b[512]; return Read__shm_packet_gps(b, 512); }, 1},
      {"gps past", [] { static unsigned char b[513]; return Read__shm_packet_gps(b, 513); }, 0},
      {"page 81 of gui", [] { static unsigned char b[100]; return Write_to_ShmAddr_Point(Shm_addr_pkt_gui, 8100, b, 100); }, 0},
      {"page 80 of gui", [] { static unsigned char b[92]; return Write_to_ShmAddr_Point(Shm_addr_pkt_gui, 8100, b, 92); }, 1},
      {"inner pointer", [] { unsigned char b[8] = {}; return Read_from_ShmAddr_Point(Shm_addr_pkt_cfg + 4090, 0, b, 8); }, 0},
      {"not an area", [] { static unsigned char mine[8]; unsigned char b[8] = {}; return Read_from_ShmAddr_All(mine, b, 8); }, 0},
  };
  // Stderr is captured only to keep the refusal logs out of the test output.
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(c.copy(), c.want) << c.what;
  testing::internal::GetCapturedStderr();
}

// A write returns the first source byte (0xC3 here) and a read returns 1; the area must then hold
// exactly the source bytes.
TEST_F(ShmAreas, PacketCopiesReturnOneOrTheFirstSourceByte) {
  struct Case {
    int (*write)(const void*, int);
    int (*read)(void*, int);
    unsigned char** addr;
    int len;
  } cases[] = {
      {Write_shm_packet_gps, Read__shm_packet_gps, &Shm_addr_pkt_gps, 253},
      {Write_shm_packet_start, Read__shm_packet_start, &Shm_addr_pkt_str, 253},
      {Write_shm_packet_rec, Read__shm_packet_rec, &Shm_addr_pkt_rec, 512},
      {Write_shm_packet_cfg, Read__shm_packet_cfg, &Shm_addr_pkt_cfg, 500},
      {Write_shm_packet_gui, Read__shm_packet_gui, &Shm_addr_pkt_gui, 8192},
      {Write_shm_packet_vod, Read__shm_packet_vod, &Shm_addr_pkt_vod, 235632},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> src(static_cast<size_t>(c.len)), dst(static_cast<size_t>(c.len));
    // The byte pattern wraps modulo 256, so long packets still repeat over a 256-byte cycle.
    for (int i = 0; i < c.len; ++i) src[static_cast<size_t>(i)] = static_cast<unsigned char>(0xC3 + i);
    EXPECT_EQ(c.write(src.data(), c.len), 0xC3) << c.len;
    EXPECT_EQ(c.read(dst.data(), c.len), 1);
    EXPECT_EQ(src, dst);
    EXPECT_EQ(memcmp(*c.addr, src.data(), static_cast<size_t>(c.len)), 0);
  }
}

// Run-table fields and where the packed blocks put them in pkt_cfg.
struct PackedField {
  const char* what;
  int offset;  // in pkt_cfg
  int width;   // 4 or 2 bytes
  int32_t value;
  void (*set)(int32_t);
  int32_t (*get)();
};

const PackedField kPackedFields[] = {
    {"T01 vid_enc_bitrate", 500 + 0, 4, 0x0A0B, [](int32_t v) { Cfg_T01_Videos_.vid_enc_bitrate = v; },
     [] { return Cfg_T01_Videos_.vid_enc_bitrate; }},
    {"T07 model_number", 500 + 264 + 8, 4, 7, [](int32_t v) { Cfg_T07_VerSet_.model_number = v; },
     [] { return Cfg_T07_VerSet_.model_number; }},
    {"T07 sub_model_number", 500 + 264 + 12, 4, 2, [](int32_t v) { Cfg_T07_VerSet_.sub_model_number = v; },
     [] { return Cfg_T07_VerSet_.sub_model_number; }},
    {"T11 time_gmt", 500 + 336 + 4, 4, 28, [](int32_t v) { Cfg_T11_HmMenu_.time_gmt = v; },
     [] { return Cfg_T11_HmMenu_.time_gmt; }},
    {"T12 adas_s_fps", 500 + 348 + 24, 2, 0x1234, [](int32_t v) { Cfg_T12_DbgTst_.adas_s_fps = static_cast<uint16_t>(v); },
     [] { return static_cast<int32_t>(Cfg_T12_DbgTst_.adas_s_fps); }},
    {"V01 fps_set", 876 + 80, 4, 60, [](int32_t v) { Cfg_V01_Videos_.fps_set = v; },
     [] { return Cfg_V01_Videos_.fps_set; }},
    {"V04 motion_thr_rear", 876 + 108 + 96, 4, 1999, [](int32_t v) { Cfg_V04_DefFun_.motion_thr_rear = v; },
     [] { return Cfg_V04_DefFun_.motion_thr_rear; }},
    {"V07 debug_level", 876 + 256, 4, 5, [](int32_t v) { Cfg_V07_VerSet_.debug_level = v; },
     [] { return Cfg_V07_VerSet_.debug_level; }},
    {"V07 fw_version_num", 876 + 256 + 54, 4, 189,
     [](int32_t v) { Cfg_V07_VerSet_.fw_version_num = static_cast<uint32_t>(v); },
     [] { return static_cast<int32_t>(Cfg_V07_VerSet_.fw_version_num); }},
    {"V12 header_period", 876 + 400 + 8, 4, 9, [](int32_t v) { Cfg_V12_DbgTst_.header_period = v; },
     [] { return Cfg_V12_DbgTst_.header_period; }},
};

class ConfigPacket : public ShmTablesTest {
 protected:
  static int32_t area_value(const PackedField& f) {
    // The T12 field is two bytes wide; every other field is a 32-bit word.
    return f.width == 2 ? half_at(Shm_addr_pkt_cfg, f.offset) : word_at(Shm_addr_pkt_cfg, f.offset);
  }
};

TEST_F(ConfigPacket, PublishedRecordCarriesTheProgramsRunTables) {
  memset(Shm_addr_pkt_cfg + kCfgTableBlockOffset, 0x11, kCfgTableBlockSize);
  memset(Shm_addr_pkt_cfg + kCfgValueBlockOffset, 0x22, kCfgValueBlockSize);
  // 1288 is where the value block ends (876 plus 412); bytes past it must not be touched.
  memset(Shm_addr_pkt_cfg + 1288, 0x77, kShmPktCfgSize - 1288);
  for (const PackedField& f : kPackedFields) f.set(f.value);
  unsigned char record[500];
  memset(record, 0x99, sizeof record);
  // The write returns the record's first byte, 0x99.
  EXPECT_EQ(Write_shm_packet_cfg(record, 500), 0x99);
  EXPECT_EQ(memcmp(Shm_addr_pkt_cfg, record, 500), 0);
  for (const PackedField& f : kPackedFields) EXPECT_EQ(area_value(f), f.value) << f.what;
  // Pad bytes of both blocks are zero whatever was there before.
  for (int off : {874, 875, 876 + 350, 876 + 351}) EXPECT_EQ(Shm_addr_pkt_cfg[off], 0) << off;
  // The free tail is nobody's.
  for (int off = 1288; off < kShmPktCfgSize; ++off) ASSERT_EQ(Shm_addr_pkt_cfg[off], 0x77) << off;
}

TEST_F(ConfigPacket, ReadingTheRecordReplacesTheProgramsRunTables) {
  unsigned char published[500];
  memset(published, 0x5A, sizeof published);
  memcpy(Shm_addr_pkt_cfg, published, sizeof published);
  for (const PackedField& f : kPackedFields) {
    // The reader's own values differ from the published ones by 1000, so a field that was not
    // replaced stays visibly wrong.
    f.set(f.value + 1000);  // the reader's own values
    if (f.width == 2) {
      const uint16_t h = static_cast<uint16_t>(f.value);
      memcpy(Shm_addr_pkt_cfg + f.offset, &h, 2);
    } else {
      put_word(Shm_addr_pkt_cfg, f.offset, f.value);
    }
  }
  // Reading replaces fields beyond those in kPackedFields as well; this one must take the area's
  // 0.
  Cfg_V05_AddFun_.off_volt_mv = 12100;  // not published: the area holds 0 there
  unsigned char record[500] = {};
  EXPECT_EQ(Read__shm_packet_cfg(record, 500), 1);
  EXPECT_EQ(memcmp(record, published, 500), 0);
  for (const PackedField& f : kPackedFields) EXPECT_EQ(f.get(), f.value) << f.what;
  EXPECT_EQ(Cfg_V05_AddFun_.off_volt_mv, 0);
}

TEST_F(ConfigPacket, AnotherProgramGetsEveryTableBack) {
  // Every byte of both blocks distinct from its neighbours, pads zero.
  auto* t = reinterpret_cast<unsigned char*>(&Cfg_Tall_Set);
  auto* v = reinterpret_cast<unsigned char*>(&Cfg_Vall_Set);
  // Using different multipliers for the two blocks keeps their byte patterns distinct from each
  // other.
  for (int i = 0; i < kCfgTableBlockSize; ++i) t[i] = static_cast<unsigned char>(i * 7 + 1);
  for (int i = 0; i < kCfgValueBlockSize; ++i) v[i] = static_cast<unsigned char>(i * 13 + 3);
  // Pack writes zero pads, so the expected blocks must have zero pads for the final comparison to
  // hold.
  Cfg_Tall_Set.pad[0] = Cfg_Tall_Set.pad[1] = 0;
  Cfg_Vall_Set.pad[0] = Cfg_Vall_Set.pad[1] = 0;
  const CFG_Table_ want_t = Cfg_Tall_Set;
  const CFG_Value_ want_v = Cfg_Vall_Set;
  Unpack_Cfg_Run_Tables();
  unsigned char record[500] = {1};
  Write_shm_packet_cfg(record, 500);
  // The reader starts from other tables.
  memset(&Cfg_Tall_Set, 0, sizeof Cfg_Tall_Set);
  memset(&Cfg_Vall_Set, 0, sizeof Cfg_Vall_Set);
  // Unpacking the zeroed blocks gives the reader all-zero tables; the read then has to supply
  // every value.
  Unpack_Cfg_Run_Tables();
  Read__shm_packet_cfg(record, 500);
  // Packing again turns the reader's tables back into blocks, which must equal the writer's blocks
  // byte for byte.
  Pack_Cfg_Run_Tables();
  EXPECT_EQ(memcmp(&Cfg_Tall_Set, &want_t, sizeof want_t), 0);
  EXPECT_EQ(memcmp(&Cfg_Vall_Set, &want_v, sizeof want_v), 0);
}

TEST_F(ConfigPacket, RefusedRecordCopiesMoveNoTables) {
  struct Case {
    const char* what;
    int len;
    bool detached;
  } cases[] = {
      {"longer than the area", kShmPktCfgSize + 1, false},
      {"negative length", -1, false},
      {"area not attached", 500, true},
  };
  for (const Case& c : cases) {
    memset(Shm_addr_pkt_cfg, 0x11, kShmPktCfgSize);
    for (const PackedField& f : kPackedFields) f.set(f.value);
    // The area pointer is saved now because re-attaching may map the segment at a different
    // address.
    unsigned char* area = Shm_addr_pkt_cfg;
    if (c.detached) Detach_All_Shm_Id_cmd_packet(0);
    // A static buffer holds kShmPktCfgSize plus one bytes without using that much stack.
    static unsigned char record[kShmPktCfgSize + 1];
    memset(record, 0x99, sizeof record);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Write_shm_packet_cfg(record, c.len), 0) << c.what;
    EXPECT_EQ(Read__shm_packet_cfg(record, c.len), 0) << c.what;
    testing::internal::GetCapturedStdout();
    for (const PackedField& f : kPackedFields) EXPECT_EQ(f.get(), f.value) << c.what << ": " << f.what;
    // A refused read leaves the caller's record untouched as well.
    EXPECT_EQ(record[0], 0x99) << c.what;
    if (c.detached) {
      Attach_All_Shm_Id_cmd_packet(0);
      area = Shm_addr_pkt_cfg;
    }
    for (int off = 0; off < kShmPktCfgSize; ++off) ASSERT_EQ(area[off], 0x11) << c.what << " byte " << off;
  }
}

class EventLog : public testsupport::DeviceTreeTest {};

// A record is accepted only from a file of at least 752 bytes, with mark 2 at byte 0 and index 0
// to 89 at byte 24. Reads stop at 2048 bytes, and the old loader checks neither the mark nor the
// index.
TEST_F(EventLog, RecordIsTheFirst752BytesOfALongEnoughFileWithItsMark) {
  struct Case {
    int file_size;  // -1: no file
    int32_t mark, index;
    int want;
    int want_old;
    const char* log;
  } cases[] = {
      {-1, 2, 5, 0, 0, "[evtlog] no data from /data/ \r\n"},
      {0, 2, 5, 0, 0, "[evtlog] read from /data/ = 0 bytes\r\n"},
      {751, 2, 5, 0, 0, "[evtlog] read from /data/ = 751 bytes\r\n"},
      {752, 2, 5, 1, 1, "[evtlog] read from /data/ = 752 bytes\r\n"},
      {3000, 2, 89, 1, 1, "[evtlog] read from /data/ = 2048 bytes\r\n"},
      // Another format or a ring index outside the ring is not shown.
      {752, 1, 5, 0, 1, "[evtlog] read from /data/ = 752 bytes\r\n[evtlog] /data/ log refused: mark=1 index=5 \r\n"},
      {752, 2, 90, 0, 1, "[evtlog] read from /data/ = 752 bytes\r\n[evtlog] /data/ log refused: mark=2 index=90 \r\n"},
      {752, 2, -1, 0, 1, "[evtlog] read from /data/ = 752 bytes\r\n[evtlog] /data/ log refused: mark=2 index=-1 \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file_size << " mark " << c.mark << " index " << c.index);
    std::string data;
    // The i%251 pattern makes the copied bytes traceable to their position in the file.
    for (int i = 0; i < c.file_size; ++i) data += static_cast<char>(i % 251);
    // Mark and index are written only when the file reaches past byte 24 plus 4 bytes, here from
    // 32 bytes on.
    if (c.file_size >= 8 + 24) {
      memcpy(data.data(), &c.mark, 4);
      memcpy(data.data() + 24, &c.index, 4);
    }
    if (c.file_size >= 0) tree()->write("/data/runs/event_log.bin", data);
    else unlink(tree()->path("/data/runs/event_log.bin").c_str());
    // The buffer is aligned because it is passed as an event-log struct pointer.
    alignas(8) unsigned char out[752];
    memset(out, 0xEE, sizeof out);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Load_EventLog_Save_Data_from_Nand(reinterpret_cast<_EvtLog_Save_All_Time_def*>(out)), c.want);
    std::string log = testing::internal::GetCapturedStdout();
    // Each line after its time prefix.
    std::string lines;
    // Everything up to the first space on each line is dropped, so the timestamp does not affect
    // the comparison.
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
      lines += line.substr(line.find(' ') + 1);
      at = end == std::string::npos ? log.size() : end + 1;
    }
    EXPECT_EQ(lines, c.log);
    if (c.want == 1) {
      EXPECT_EQ(memcmp(out, data.data(), 752), 0);
    } else {
      // On refusal the loader must not write anything into the output buffer.
      EXPECT_EQ(out[0], 0xEE);
    }
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Load_EventLog_Save_Data_from_Nand_old(out), c.want_old);
    if (c.want_old == 1) {
      EXPECT_EQ(memcmp(out, data.data(), 752), 0);
    }
  }
}

}  // namespace
