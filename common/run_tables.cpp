/*
 * Holds this program's copy of the 24 run tables and their two packed blocks, fills the tables
 * with start values, and moves them to and from the pkt_cfg shared-memory area. Start values come
 * from the per-table Init functions first and a per-model override second, so a model function
 * only changes what differs. Publishing packs the tables into Cfg_Tall_Set and Cfg_Vall_Set and
 * copies both blocks behind the configuration record. Reading copies the blocks out and unpacks
 * them, overwriting every table. Tables are read only after a record read that was not refused,
 * and written only when the area is attached and the record length is in range.
 */
#include "run_tables.h"

#include <cstring>

#include "controller_globals.h"
#include "log_line.h"
#include "model_table.h"
#include "shm_areas.h"

// Each process has its own instances, which reach other programs only through the packed blocks.
CFG_T01_VIDEOS Cfg_T01_Videos_;
CFG_T02_AUDIOS Cfg_T02_Audios_;
CFG_T03_TULCDS Cfg_T03_TuLcds_;
CFG_T04_DEFFUN Cfg_T04_DefFun_;
CFG_T05_ADDFUN Cfg_T05_AddFun_;
CFG_T06_ADASDR Cfg_T06_AdasDr_;
CFG_T07_VERSET Cfg_T07_VerSet_;
CFG_T08_OBDINF Cfg_T08_ObdInf_;
CFG_T09_ON_GPS Cfg_T09_On_Gps_;
CFG_T10_NEXTST Cfg_T10_NextSt_;
CFG_T11_HMMENU Cfg_T11_HmMenu_;
CFG_T12_DBGTST Cfg_T12_DbgTst_;
CFG_V01_VIDEOS Cfg_V01_Videos_;
CFG_V02_AUDIOS Cfg_V02_Audios_;
CFG_V03_TULCDS Cfg_V03_TuLcds_;
CFG_V04_DEFFUN Cfg_V04_DefFun_;
CFG_V05_ADDFUN Cfg_V05_AddFun_;
CFG_V06_ADASDR Cfg_V06_AdasDr_;
CFG_V07_VERSET Cfg_V07_VerSet_;
CFG_V08_OBDINF Cfg_V08_ObdInf_;
CFG_V09_ON_GPS Cfg_V09_On_Gps_;
CFG_V10_NEXTST Cfg_V10_NextSt_;
CFG_V11_HMMENU Cfg_V11_HmMenu_;
CFG_V12_DBGTST Cfg_V12_DbgTst_;

// Staging images for shared memory; they are valid after Pack_Cfg_Run_Tables or after a table
// read.
CFG_Table_ Cfg_Tall_Set;
CFG_Value_ Cfg_Vall_Set;

// Values follow the struct's field order. The two-channel flag picks rear_cam_res 1 or 0,
// format_free_size 12 or 7, and front_1ch_only 0 or 1.
void Init_Cfg_T01_Videos_() {
  const bool two = Set_Rear_2Ch == 1;
  Cfg_T01_Videos_ = CFG_T01_VIDEOS{1, 1, 2, 2, 0, 0, 0, 8, 1, 1, 0, two ? 1 : 0, two ? 12 : 7, two ? 0 : 1, 0};
}
void Init_Cfg_T02_Audios_() { Cfg_T02_Audios_ = CFG_T02_AUDIOS{2, 3, 1, 0, 2, 3}; }
void Init_Cfg_T03_TuLcds_() { Cfg_T03_TuLcds_ = CFG_T03_TULCDS{2, 0, 2, 1, 1, 0, 1, 1, 1, 0}; }
void Init_Cfg_T04_DefFun_() {
  // wifi_state, the thirteenth value, starts at 1 only on Wi-Fi models.
  Cfg_T04_DefFun_ = CFG_T04_DEFFUN{1, 1, 2, 1, 1, 0, 2, 2, 2, 1, 1, 1, Set_Wifi_USB == 1 ? 1 : 0, 0, 0, 0};
}
void Init_Cfg_T05_AddFun_() { Cfg_T05_AddFun_ = CFG_T05_ADDFUN{0, 9, 1, 1, 0, 3, 0, 0, 1, 0}; }
void Init_Cfg_T06_AdasDr_() { Cfg_T06_AdasDr_ = CFG_T06_ADASDR{0, 0, 8, 0, 8, 0, 0, 0, 0}; }
void Init_Cfg_T07_VerSet_() { Cfg_T07_VerSet_ = CFG_T07_VERSET{1, 1, 0, 0}; }
void Init_Cfg_T08_ObdInf_() {}
void Init_Cfg_T09_On_Gps_() { Cfg_T09_On_Gps_ = CFG_T09_ON_GPS{0, 1}; }
void Init_Cfg_T10_NextSt_() { Cfg_T10_NextSt_ = CFG_T10_NEXTST{1, 1, 0, 5, 0, 3, 0, 0, 0, 0, 0}; }
void Init_Cfg_T11_HmMenu_() { Cfg_T11_HmMenu_ = CFG_T11_HMMENU{2, 28, 0}; }
void Init_Cfg_T12_DbgTst_() {
  Cfg_T12_DbgTst_.t12_word0 = 0;
  Cfg_T12_DbgTst_.t12_word1 = 0;
  Cfg_T12_DbgTst_.t12_reserved = 2;
  Cfg_T12_DbgTst_.dynamic_qp = 0;
  Cfg_T12_DbgTst_.disable_plix = 0;
  Cfg_T12_DbgTst_.adas_f_mode = 1;
  Cfg_T12_DbgTst_.adas_f_fps = 15;
  Cfg_T12_DbgTst_.adas_s_fps = 2;
}

void Init_Cfg_V01_Videos_() {
  const bool two = Set_Rear_2Ch == 1;
  // Two-channel models start with size_always at 384 instead of 296, and size_motion and
  // size_event at 40 instead of 32. The ratios start at 94, 3 and 3, the same constants the record
  // conversion forces.
  Cfg_V01_Videos_ = CFG_V01_VIDEOS{0,    7168, 2048, two ? 384 : 296, two ? 40 : 32, two ? 40 : 32, 0,   94,  3,  3, 72,
                                   72,   51,   51,   400,             1800,          1800,          0,   720, 720, 30};
}
void Init_Cfg_V02_Audios_() {}
void Init_Cfg_V03_TuLcds_() { Cfg_V03_TuLcds_ = CFG_V03_TULCDS{0, 30, 1, 0, 0}; }
void Init_Cfg_V04_DefFun_() {
  // Value-initialised first, so every field not set below, including the thresholds and user
  // copies, starts at 0.
  Cfg_V04_DefFun_ = CFG_V04_DEFFUN{};
  Cfg_V04_DefFun_.park_wait_sec = 10;
  Cfg_V04_DefFun_.gsen_drive_x_cnt = Cfg_V04_DefFun_.gsen_drive_y_cnt = Cfg_V04_DefFun_.gsen_drive_z_cnt = 100;
  Cfg_V04_DefFun_.gsen_park_x_cnt = Cfg_V04_DefFun_.gsen_park_y_cnt = Cfg_V04_DefFun_.gsen_park_z_cnt = 20;
  Cfg_V04_DefFun_.motion_thr_front = 2000;
  Cfg_V04_DefFun_.motion_thr_rear = 2000;
}
void Init_Cfg_V05_AddFun_() { Cfg_V05_AddFun_ = CFG_V05_ADDFUN{12100, 12100, 12100, 3, 10800, 300}; }
void Init_Cfg_V06_AdasDr_() { Cfg_V06_AdasDr_ = CFG_V06_ADASDR{0, 0, 80, 0, 80, 0}; }
void Init_Cfg_V07_VerSet_() {
  // Zeroing covers the name fields and the zero runs. The version fields stay zero until
  // FW_Version_Info_Define_Function writes them.
  memset(&Cfg_V07_VerSet_, 0, sizeof Cfg_V07_VerSet_);
  Cfg_V07_VerSet_.debug_level = 1;
  Cfg_V07_VerSet_.debug_channel = 0;
  Cfg_V07_VerSet_.v07_reserved = 1;
}
void FW_Version_Info_Define_Function(int model) {
  // The text is copied by its length, without its terminator, into the 9-byte field cleared just
  // before, so a shorter text is followed by zeros.
  const char* text = Get_FW_Version_Text(model);
  memset(Cfg_V07_VerSet_.fw_version_text, 0, sizeof Cfg_V07_VerSet_.fw_version_text);
  memcpy(Cfg_V07_VerSet_.fw_version_text, text, strlen(text));
  Cfg_V07_VerSet_.fw_text_pad = 0;
  Cfg_V07_VerSet_.fw_version_num = static_cast<uint32_t>(Get_FW_Version_Number(model));
}
void Init_Cfg_V08_ObdInf_() {}
void Init_Cfg_V09_On_Gps_() { Cfg_V09_On_Gps_ = CFG_V09_ON_GPS{0, 1}; }
void Init_Cfg_V10_NextSt_() { Cfg_V10_NextSt_ = CFG_V10_NEXTST{18000, 1, 0, 5, 0, 180}; }
void Init_Cfg_V11_HmMenu_() { Cfg_V11_HmMenu_ = CFG_V11_HMMENU{4838400, 32400, 0}; }
void Init_Cfg_V12_DbgTst_() { Cfg_V12_DbgTst_ = CFG_V12_DBGTST{0, 0, 2}; }

// Model overrides run after all start values. They touch only Language, fps_set, lcd_swap and
// disp_segment_mode.
void Init_Cfg_Value__1_K410() { Cfg_T02_Audios_.Language = 1; }
void Init_Cfg_Value__2_KT410() {
  Cfg_T02_Audios_.Language = 1;
  Cfg_V01_Videos_.fps_set = 60;
}
void Init_Cfg_Value__3_KR220() { Cfg_T02_Audios_.Language = 0; }
void Init_Cfg_Value__4_KR220X3() { Cfg_T02_Audios_.Language = 0; }
void Init_Cfg_Value__5_K600() {
  Cfg_T02_Audios_.Language = 0;
  Cfg_T03_TuLcds_.lcd_swap = 4;
}
void Init_Cfg_Value__6_EK9900() {
  Cfg_T02_Audios_.Language = 1;
  Cfg_T03_TuLcds_.disp_segment_mode = 1;
  Cfg_V01_Videos_.fps_set = 60;
}
// Model 7 gets exactly the overrides of model 6.
void Init_Cfg_Value__7_TW9900K() { Init_Cfg_Value__6_EK9900(); }
void Init_Cfg_Value__8_Y8EVB() { Cfg_T02_Audios_.Language = 0; }
void Init_Cfg_Value__9_K330() { Cfg_T02_Audios_.Language = 0; }
void Init_Cfg_Value__10_K330T() { Cfg_T02_Audios_.Language = 0; }
void Init_Cfg_Value__10_K330B() { Cfg_T02_Audios_.Language = 0; }

void Init_Cfg_Value__With_ModelNumber() {
  Log_Line("[v3_config] %s \r\n", __func__);
  // Model 11 uses the K330B function, and numbers outside 1 to 11 change nothing.
  switch (Cfg_Model_Number) {
    case 1: Init_Cfg_Value__1_K410(); break;
    case 2: Init_Cfg_Value__2_KT410(); break;
    case 3: Init_Cfg_Value__3_KR220(); break;
    case 4: Init_Cfg_Value__4_KR220X3(); break;
    case 5: Init_Cfg_Value__5_K600(); break;
    case 6: Init_Cfg_Value__6_EK9900(); break;
    case 7: Init_Cfg_Value__7_TW9900K(); break;
    case 8: Init_Cfg_Value__8_Y8EVB(); break;
    case 9: Init_Cfg_Value__9_K330(); break;
    case 10: Init_Cfg_Value__10_K330T(); break;
    case 11: Init_Cfg_Value__10_K330B(); break;
    default: break;
  }
}

// The model function must come after every table start, or the starts would overwrite its
// overrides.
void Init_Cfg_Run_Tables_All() {
  Init_Cfg_T01_Videos_();
  Init_Cfg_T02_Audios_();
  Init_Cfg_T03_TuLcds_();
  Init_Cfg_T04_DefFun_();
  Init_Cfg_T05_AddFun_();
  Init_Cfg_T06_AdasDr_();
  Init_Cfg_T07_VerSet_();
  Init_Cfg_T08_ObdInf_();
  Init_Cfg_T09_On_Gps_();
  Init_Cfg_T10_NextSt_();
  Init_Cfg_T11_HmMenu_();
  Init_Cfg_T12_DbgTst_();
  Init_Cfg_V01_Videos_();
  Init_Cfg_V02_Audios_();
  Init_Cfg_V03_TuLcds_();
  Init_Cfg_V04_DefFun_();
  Init_Cfg_V05_AddFun_();
  Init_Cfg_V06_AdasDr_();
  Init_Cfg_V07_VerSet_();
  Init_Cfg_V08_ObdInf_();
  Init_Cfg_V09_On_Gps_();
  Init_Cfg_V10_NextSt_();
  Init_Cfg_V11_HmMenu_();
  Init_Cfg_V12_DbgTst_();
  Init_Cfg_Value__With_ModelNumber();
}

// Each table is copied by its own size into its slot. The pad bytes are zeroed on every call, so
// the published image carries no stale bytes.
void Pack_Cfg_Run_Tables() {
  CFG_Table_& t = Cfg_Tall_Set;
  memcpy(&t.t01, &Cfg_T01_Videos_, sizeof t.t01);
  memcpy(&t.t02, &Cfg_T02_Audios_, sizeof t.t02);
  memcpy(&t.t03, &Cfg_T03_TuLcds_, sizeof t.t03);
  memcpy(&t.t04, &Cfg_T04_DefFun_, sizeof t.t04);
  memcpy(&t.t05, &Cfg_T05_AddFun_, sizeof t.t05);
  memcpy(&t.t06, &Cfg_T06_AdasDr_, sizeof t.t06);
  memcpy(&t.t07, &Cfg_T07_VerSet_, sizeof t.t07);
  memcpy(&t.t08, &Cfg_T08_ObdInf_, sizeof t.t08);
  memcpy(&t.t09, &Cfg_T09_On_Gps_, sizeof t.t09);
  memcpy(&t.t10, &Cfg_T10_NextSt_, sizeof t.t10);
  memcpy(&t.t11, &Cfg_T11_HmMenu_, sizeof t.t11);
  memcpy(&t.t12, &Cfg_T12_DbgTst_, sizeof t.t12);
  memset(t.pad, 0, sizeof t.pad);

  CFG_Value_& v = Cfg_Vall_Set;
  memcpy(&v.v01, &Cfg_V01_Videos_, sizeof v.v01);
  memcpy(&v.v02, &Cfg_V02_Audios_, sizeof v.v02);
  memcpy(&v.v03, &Cfg_V03_TuLcds_, sizeof v.v03);
  memcpy(&v.v04, &Cfg_V04_DefFun_, sizeof v.v04);
  memcpy(&v.v05, &Cfg_V05_AddFun_, sizeof v.v05);
  memcpy(&v.v06, &Cfg_V06_AdasDr_, sizeof v.v06);
  memcpy(&v.v07, &Cfg_V07_VerSet_, sizeof v.v07);
  // The value block's pad sits between v07 and v08, matching the layout of CFG_Value_.
  memset(v.pad, 0, sizeof v.pad);
  memcpy(&v.v08, &Cfg_V08_ObdInf_, sizeof v.v08);
  memcpy(&v.v09, &Cfg_V09_On_Gps_, sizeof v.v09);
  memcpy(&v.v10, &Cfg_V10_NextSt_, sizeof v.v10);
  memcpy(&v.v11, &Cfg_V11_HmMenu_, sizeof v.v11);
  memcpy(&v.v12, &Cfg_V12_DbgTst_, sizeof v.v12);
}

// All 24 tables are overwritten wholesale, including any field this program changed since its last
// pack.
void Unpack_Cfg_Run_Tables() {
  const CFG_Table_& t = Cfg_Tall_Set;
  memcpy(&Cfg_T01_Videos_, &t.t01, sizeof t.t01);
  memcpy(&Cfg_T02_Audios_, &t.t02, sizeof t.t02);
  memcpy(&Cfg_T03_TuLcds_, &t.t03, sizeof t.t03);
  memcpy(&Cfg_T04_DefFun_, &t.t04, sizeof t.t04);
  memcpy(&Cfg_T05_AddFun_, &t.t05, sizeof t.t05);
  memcpy(&Cfg_T06_AdasDr_, &t.t06, sizeof t.t06);
  memcpy(&Cfg_T07_VerSet_, &t.t07, sizeof t.t07);
  memcpy(&Cfg_T08_ObdInf_, &t.t08, sizeof t.t08);
  memcpy(&Cfg_T09_On_Gps_, &t.t09, sizeof t.t09);
  memcpy(&Cfg_T10_NextSt_, &t.t10, sizeof t.t10);
  memcpy(&Cfg_T11_HmMenu_, &t.t11, sizeof t.t11);
  memcpy(&Cfg_T12_DbgTst_, &t.t12, sizeof t.t12);

  const CFG_Value_& v = Cfg_Vall_Set;
  memcpy(&Cfg_V01_Videos_, &v.v01, sizeof v.v01);
  memcpy(&Cfg_V02_Audios_, &v.v02, sizeof v.v02);
  memcpy(&Cfg_V03_TuLcds_, &v.v03, sizeof v.v03);
  memcpy(&Cfg_V04_DefFun_, &v.v04, sizeof v.v04);
  memcpy(&Cfg_V05_AddFun_, &v.v05, sizeof v.v05);
  memcpy(&Cfg_V06_AdasDr_, &v.v06, sizeof v.v06);
  memcpy(&Cfg_V07_VerSet_, &v.v07, sizeof v.v07);
  memcpy(&Cfg_V08_ObdInf_, &v.v08, sizeof v.v08);
  memcpy(&Cfg_V09_On_Gps_, &v.v09, sizeof v.v09);
  memcpy(&Cfg_V10_NextSt_, &v.v10, sizeof v.v10);
  memcpy(&Cfg_V11_HmMenu_, &v.v11, sizeof v.v11);
  memcpy(&Cfg_V12_DbgTst_, &v.v12, sizeof v.v12);
}

// The packed structs must fill their blocks exactly, and the value block must start where the
// table block ends; with offsets 500 and 876 that is 500 + 376 = 876.
static_assert(sizeof(CFG_Table_) == kCfgTableBlockSize);
static_assert(sizeof(CFG_Value_) == kCfgValueBlockSize);
static_assert(kCfgTableBlockOffset + kCfgTableBlockSize == kCfgValueBlockOffset);

int Write_shm_packet_cfg_table() {
  // Packing happens even without an attached area, so the blocks reflect the current tables after
  // this call, and the result is 0 either way.
  Pack_Cfg_Run_Tables();
  // Both copies are refused together when pkt_cfg is not attached.
  Write_to_ShmAddr_Point(Shm_addr_pkt_cfg, kCfgTableBlockOffset, &Cfg_Tall_Set, kCfgTableBlockSize);
  Write_to_ShmAddr_Point(Shm_addr_pkt_cfg, kCfgValueBlockOffset, &Cfg_Vall_Set, kCfgValueBlockSize);
  return 0;
}

int Read__shm_packet_cfg(void* dst, int len) {
  // A record read that returns 0 stops here with the tables untouched. Any other result refreshes
  // the tables and returns 1.
  if (Read__shm_packet_cfg_record(dst, len) == 0) return 0;
  Read__shm_packet_cfg_table();
  return 1;
}

int Write_shm_packet_cfg(const void* src, int len) {
  const int first = Write_shm_packet_cfg_record(src, len);
  // The run tables follow a record that was copied in, never a refused one.
  const bool attached = Shm_addr_pkt_cfg != kShmUnattached && Shm_addr_pkt_cfg != nullptr;
  // The return value is the record write's own result; the table blocks are added only when the
  // area is attached and len lies within 0 to kShmPktCfgSize.
  if (attached && len >= 0 && len <= kShmPktCfgSize) Write_shm_packet_cfg_table();
  return first;
}

int Read__shm_packet_cfg_table() {
  // Without an attached area the tables stay as they are.
  if (!Shm_Range_Ok(Shm_addr_pkt_cfg, 0, kShmPktCfgSize)) return 0;
  Read_from_ShmAddr_Point(Shm_addr_pkt_cfg, kCfgTableBlockOffset, &Cfg_Tall_Set, kCfgTableBlockSize);
  Read_from_ShmAddr_Point(Shm_addr_pkt_cfg, kCfgValueBlockOffset, &Cfg_Vall_Set, kCfgValueBlockSize);
  Unpack_Cfg_Run_Tables();
  return 0;
}
