// The recorders' OSD: the frame-info record, the OSD line with its fixed
// columns, the packet copy and the OSD thread's passes on the media
// stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "config_boot.h"
#include "config_record.h"
#include "corva_sim.h"
#include "device_tree.h"
#include "fresh_process.h"
#include "gps_text.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "recorder_osd.h"
#include "recorder_words.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "time_base.h"

namespace {

// Tries model numbers 1 to 19, making each the current model, and returns the first whose
// Set_Rear_2Ch equals want, or 0 if none does. The last model tried stays set, so callers set the
// model they want afterwards.
int model_with_rear_2ch(int want) {
  for (int m = 1; m < 20; ++m) {
    Set_Use_Model_Type_Define(m);
    if (Set_Rear_2Ch == want) return m;
  }
  return 0;
}

class RecorderOsd : public testsupport::DeviceTreeTest {
 protected:
  // Every expected line below depends on these values. "KR220" is the model name, Bitrate_F 'H'
  // with Brightn_F '3' makes the "H3" tail, "Always " is the mode and "POWER ON " the version
  // word. GPS status 'F' with hemispheres N and E is the no-fix state.
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    rec::reset_for_tests();
    memcpy(Cfg_V07_VerSet_.osd_model_name, "KR220", 5);
    GpsDd.status = 'F';
    GpsDd.latHemi = 'N';
    GpsDd.lonHemi = 'E';
    Osd_Kind = OsdKind::kDriving;
    DebugLevel = 0;
    Mic_OnOff = 1;
    Bitrate_F = 'H';
    Brightn_F = '3';
    Bitrate_R = 'N';
    Brightn_R = '4';
    RearCam_Char = 'F';
    rec::set_rec_mode("Always ");
    rec::set_ver_info("POWER ON ");
    // A model with one rear channel, so the tail holds a single bitrate/brightness pair.
    Set_Use_Model_Type_Define(model_with_rear_2ch(0));
  }
  static std::string line() {
    char buf[512];
    Make_OSD_Stream_Data_S4(buf, sizeof buf);
    return buf;
  }
  // The GPS field sits after the blank and the date and three blanks.
  static std::string gps_field() { return line().substr(1 + 21 + 3, 29); }
  // Status 'A' with udrExist set and udrFix 3 shows "A3" after the speed, as in the
  // GpsFieldVariants rows.
  static void fix() {
    GpsDd.status = 'A';
    GpsDd.udrExist = 1;
    GpsDd.udrFix = 3;
  }
};

// The time field is compared with what GetReal_yymmdd_hhmmss_usec_com gave just before, so both
// calls must produce the same text. The counter is padded to four digits: 1 prints "0001" and the
// record is 110 characters long.
TEST_F(RecorderOsd, FrameInfoRecordWithAndWithoutData) {
  char now[32];
  GetReal_yymmdd_hhmmss_usec_com(now);
  char buf[512];
  VidInfo_Count = 1;
  Make_Zv_Video_Frame_Info_string(buf, sizeof buf);
  EXPECT_EQ(std::string(buf),
            std::string("GPS,0001,") + now + ",+000,+000,+000,+000,F,00,000.0,0,000.0,0000.00000,N,00000.00000,E,+00000.0,000.0");
  EXPECT_EQ(strlen(buf), 110u);

  fix();
  GpsDd.accelX = 12;
  GpsDd.accelY = -3;
  GpsDd.accelZ = 998;
  GpsDd.satUsed = 4;
  GpsDd.satUsedTotal = 7;
  GpsDd.hdop = 1.2f;
  GpsDd.dispSpeed = 55.5f;
  GpsDd.latitude = 3735.12345f;
  GpsDd.longitude = 12733.5f;
  GpsDd.lonHemi = 'W';
  GpsDd.altitude = 123.4f;
  GpsDd.course = 90.0f;
  // Five digits do not fit the four-digit pad: "10000" widens the record by one, to 111.
  VidInfo_Count = 10000;
  Make_Zv_Video_Frame_Info_string(buf, sizeof buf);
  std::string r = buf;
  EXPECT_EQ(r.substr(0, 10), "GPS,10000,");
  // satellites used in total, not the GPS count
  EXPECT_NE(r.find(",A,07,001.2,0,055.5,"), std::string::npos) << r;
  // Longitude 12733.5 prints with five decimals and hemisphere W. Altitude 123.4 prints signed and
  // zero-padded as "+00123.4", and course 90 prints as "090.0". The N is the latitude hemisphere
  // set in SetUp.
  EXPECT_NE(r.find(",N,12733.50000,W,+00123.4,090.0"), std::string::npos) << r;
  EXPECT_EQ(r.size(), 111u);  // one more counter digit
}

// Speed 7.9 shows as "7", so it is cut, not rounded. Mileage 12345 shows as "12.3Km", i.e. divided
// by 1000 with one decimal. 12.6 V shows as "12.6V". The plate takes its eight columns between
// three blanks on each side.
TEST_F(RecorderOsd, NormalLineHasFixedColumns) {
  fix();
  GpsDd.dispSpeed = 7.9f;
  GpsDd.dispMileage = 12345;
  GpsDd.vcarVolt = 12.6f;
  v3Cfg_Run_.osd_speed_flag = 1;
  memcpy(v3Cfg_Run_.plate8, "12GA3456", 8);  // full: no terminator
  EXPECT_EQ(line(),
            " 2024.03.07   08:05:09     7Km/h    A3        12.3Km     12.6V   Always    12GA3456   Mic On "
            "        KR220        POWER ON    H3");
  // With the plate zeroed, its 8 columns and the 3 blanks on each side all show as blanks, and
  // Mic_OnOff 0 gives "Mic Off".
  memset(v3Cfg_Run_.plate8, 0, 8);
  Mic_OnOff = 0;
  std::string l = line();
  EXPECT_NE(l.find("Always " + std::string(3 + 8 + 3, ' ') + "Mic Off"), std::string::npos) << l;  // no plate: blanks
}

// The GPS field is 29 columns. Flag 1 shows the speed, while flags 0 and 2 show "GPS". Unit 0 is
// Km, 1 Mile and 2 Knot. The speed keeps only three columns, so 1234 shows "123", and the int
// limits 2147483647 and -2147483648 show "214" and "-21". Mileage is divided by 1000, so 999 gives
// 0.9 and 987654321 gives 987654.3.
TEST_F(RecorderOsd, GpsFieldVariants) {
  struct Row {
    int flag, unit;
    float speed;
    int mileage;
    bool fix;
    const char* field;
  } rows[] = {
      {1, 0, 7.9f, 12345, true, "  7Km/h    A3        12.3Km  "},
      {1, 1, 120.0f, 999, true, "120Mile/h  A3         0.9Mile"},
      {1, 2, 1234.0f, 0, true, "123Knot/h  A3         0.0Knot"},
      {0, 0, 0.0f, 0, false, "GPS        V          0.0Km  "},
      {0, 1, 0.0f, 987654321, false, "GPS        V     987654.3Mile"},
      {2, 2, 0.0f, 5, false, "GPS        V          0.0Knot"},
      // The packet comes from the controller's area: a speed beyond the int
      // range saturates as the target converts it, no speed at all shows 0.
      {1, 0, 1e10f, 0, true, "214Km/h    A3         0.0Km  "},
      {1, 0, -1e10f, 0, true, "-21Km/h    A3         0.0Km  "},
      {1, 0, std::nanf(""), 0, true, "  0Km/h    A3         0.0Km  "},
  };
  for (const Row& r : rows) {
    if (r.fix) {
      fix();
    } else {
      // Status 'V' shows "V" with the fix character left blank.
      GpsDd.status = 'V';
      GpsDd.udrExist = 1;  // the fix character needs status 'A'
    }
    v3Cfg_Run_.osd_speed_flag = r.flag;
    v3Cfg_Run_.speed_disp_unit = r.unit;
    GpsDd.dispSpeed = r.speed;
    GpsDd.dispMileage = r.mileage;
    EXPECT_EQ(gps_field(), r.field) << r.flag << " " << r.unit;
  }
}

// Ver_Info becomes "HT_" plus the temperature only when highTempState is set, pmicTemp10 is above
// 1000 and the kind is not kLapse. At exactly 1000 nothing changes. Once the state clears, the
// line leaves Ver_Info as it is: "V1 " stays and "POWER ON " does not come back.
TEST_F(RecorderOsd, HighTemperatureWordOnlyAbove1000AndNotInTheLapseRecorder) {
  GpsDd.highTempState = 1;
  GpsDd.pmicTemp10 = 1000;
  line();
  EXPECT_STREQ(Ver_Info, "POWER ON ");
  GpsDd.pmicTemp10 = 1001;
  Osd_Kind = OsdKind::kLapse;
  line();
  EXPECT_STREQ(Ver_Info, "POWER ON ");
  Osd_Kind = OsdKind::kMotion;
  EXPECT_NE(line().find("HT_1001  "), std::string::npos);
  EXPECT_STREQ(Ver_Info, "HT_1001  ");
  GpsDd.highTempState = 0;
  rec::set_ver_info("V1 ");
  line();
  EXPECT_STREQ(Ver_Info, "V1 ");
}

// The rows show the following tails. A one-channel model shows Bitrate_F and Brightn_F ("H3"),
// with 'V' replacing the bitrate character under night vision. A two-channel model with
// RearCam_Char 'D' shows "F3R4", or "V3V4" under night vision. With 'F', it shows only the front
// pair.
TEST_F(RecorderOsd, TrailingCharactersByChannelsAndNightVision) {
  const int one = model_with_rear_2ch(0);
  const int two = model_with_rear_2ch(1);
  struct Row {
    int model;
    char rear;
    int night;
    const char* tail;
  } rows[] = {{one, 'D', 0, "   H3"}, {one, 'F', 1, "   V3"}, {two, 'D', 0, "   F3R4"},
              {two, 'D', 1, "   V3V4"}, {two, 'F', 0, "   F3"}, {two, 'F', 1, "   V3"}};
  for (const Row& r : rows) {
    Set_Use_Model_Type_Define(r.model);
    RearCam_Char = r.rear;
    v3Cfg_Run_.super_night_vision = r.night;
    std::string l = line();
    ASSERT_GE(l.size(), strlen(r.tail));
    EXPECT_EQ(l.substr(l.size() - strlen(r.tail)), r.tail) << r.model << r.rear << r.night;
    // The tail follows the nine columns of Ver_Info plus three blanks.
    EXPECT_EQ(l.substr(l.size() - strlen(r.tail) - 9, 9), "POWER ON ");
  }
}

// At level 7 the GPS part is replaced by the text Gps_Data__debug_mode_txt__Rec builds. The
// expected text is built by calling that routine directly with 'F' and '2'. The tail is then all
// four raw characters, "H3N4".
TEST_F(RecorderOsd, DebugLineAtLevelSeven) {
  DebugLevel = 7;
  GpsDd.udrExist = 1;
  GpsDd.udrFix = 2;
  v3Cfg_Run_.super_night_vision = 1;  // the raw characters all the same
  char debug[256];
  Gps_Data__debug_mode_txt__Rec('F', '2', debug, sizeof debug, &GpsDd);
  EXPECT_EQ(line(), std::string(" 2024.03.07   08:05:09 ") + debug + " KR220 POWER ON  H3N4");
}

// Purges IPC, then creates, looks up and attaches the command and packet areas.
// Write_shm_packet_start and Read_Gps_Data_for_Recorder need these areas; TearDown detaches them
// before the base teardown.
class RecorderOsdPacket : public RecorderOsd {
 protected:
  void SetUp() override {
    RecorderOsd::SetUp();
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
  }
  void TearDown() override {
    Detach_All_Shm_Id_cmd_packet(1);
    RecorderOsd::TearDown();
  }
};

// The rows show how the copy is normalised. Any status other than 'A' becomes 'V' ('X' and 0
// alike), and hemispheres outside N/S and E/W become N and E. For kMotion and kLapse, 'A' turns
// into 'F' unless NightTime is set. satUsedTotal is copied both into GpsDd and to byte 214 of the
// 253-byte raw copy.
TEST_F(RecorderOsdPacket, CopyIsNormalisedAndParkedRecordersShowNoFixWithoutNightTime) {
  struct Row {
    OsdKind kind;
    int night_time;
    char status_in, lat_in, lon_in;
    char status, lat, lon;
  } rows[] = {
      {OsdKind::kDriving, 0, 'A', 'S', 'W', 'A', 'S', 'W'}, {OsdKind::kDriving, 0, 'X', 'Q', 0, 'V', 'N', 'E'},
      {OsdKind::kDriving, 0, 0, 'N', 'E', 'V', 'N', 'E'},   {OsdKind::kMotion, 0, 'A', 'N', 'E', 'F', 'N', 'E'},
      {OsdKind::kLapse, 0, 'A', 'N', 'E', 'F', 'N', 'E'},   {OsdKind::kMotion, 1, 'A', 'N', 'E', 'A', 'N', 'E'},
  };
  for (const Row& r : rows) {
    Gps_PsData p{};
    p.status = r.status_in;
    p.latHemi = r.lat_in;
    p.lonHemi = r.lon_in;
    p.satUsedTotal = 9;
    Write_shm_packet_start(&p, sizeof p);
    Osd_Kind = r.kind;
    v3Cfg_Run_.NightTime = r.night_time;
    unsigned char buf[253];
    Read_Gps_Data_for_Recorder(buf, 253);
    EXPECT_EQ(GpsDd.status, r.status);
    EXPECT_EQ(GpsDd.latHemi, r.lat);
    EXPECT_EQ(GpsDd.lonHemi, r.lon);
    EXPECT_EQ(GpsDd.satUsedTotal, 9);
    EXPECT_EQ(buf[214], 9);
  }
  // Without night time the fix character stays blank in the parked line.
  Gps_PsData p{};
  // Osd_Kind is still kMotion from the last row, so the 'A' is read as 'F' and the field shows "F
  // " with no fix digit.
  p.status = 'A';
  p.udrExist = 1;
  Write_shm_packet_start(&p, sizeof p);
  v3Cfg_Run_.NightTime = 0;
  unsigned char buf[253];
  Read_Gps_Data_for_Recorder(buf, 253);
  EXPECT_EQ(gps_field().substr(11, 2), "F ");
}

// The skeleton's words before any case ran.
recwords::Words skeleton_words() { return recwords::skeleton(); }
// Registered as a gtest environment at static initialisation, so skeleton_words runs once before
// the first case, giving the fresh-process baseline.
const recwords::FreshWords& kFresh = recwords::fresh_words(skeleton_words);

// Namespace scope, so the capture-less hook below can record what reaches it.
std::vector<int> commands_after_reset;

// What a case leaves in the skeleton (arguments, header, packet copy, run
// flags, stall counts, a queued command, the context) is gone after the
// fixtures' reset: the next case starts as a fresh process does.
TEST_F(RecorderOsdPacket, ResetGivesTheNextCaseAFreshProcess) {
  // Each group of skeleton words is changed below. The ASSERT at the end proves the state really
  // differs, so the later EXPECT after the reset shows something.
  rec::Args a;
  a.ext = "avi";
  a.rear_id = 1;
  a.rear_type = 1080;
  rec::apply_args(a);
  rec::ctx.args = a;
  rec::ctx.width = 480;
  rec::fill_header(3, true, ma_strd_data_header_);
  Gps_PsData p{};
  p.status = 'A';
  p.satUsedTotal = 9;
  Write_shm_packet_start(&p, sizeof p);
  unsigned char buf[253];
  Read_Gps_Data_for_Recorder(buf, sizeof buf);
  rec::record_checks_arm();
  RecSize_F_New = 900;
  // The stall checks print, so their output is captured and dropped. The three passes run up the
  // stall counts.
  testing::internal::CaptureStdout();
  for (int s = 0; s < 3; ++s) rec::stall_checks(rec::StallRule{"[t]", nullptr, 12, 11, 1, false});
  testing::internal::GetCapturedStdout();
  Osd_Kind = OsdKind::kLapse;
  DebugLevel = 7;
  timer_running_ = true;
  stop_requested_ = true;
  TickFlag_100ms = 3;
  rec::postCommand(9);
  ASSERT_NE(recwords::changed(skeleton_words(), kFresh.words), recwords::Words{});

  rec::reset_for_tests();
  EXPECT_EQ(recwords::changed(skeleton_words(), kFresh.words), recwords::Words{});
  // The command queued before is not taken by the next command thread.
  rec::Hooks h;
  h.command = [](rec::Context&, int cmd) { commands_after_reset.push_back(cmd); };
  // Only the exit order is queued after the reset. The empty list shows that the 9 posted earlier
  // was dropped, and that the exit order itself never reaches the hook.
  rec::postCommand(h.kRecorderExitNow);
  rec::command_loop(h);
  EXPECT_EQ(commands_after_reset, std::vector<int>{});
}

// The thread's passes on the stand-in: a recorder that records or not.
class RecorderOsdPass : public RecorderOsd {
 protected:
  void SetUp() override {
    RecorderOsd::SetUp();
    corva::sim::reset();
    std::filesystem::create_directories(tree()->path("/mnt/extsd/AlwaysMovie"));
    ASSERT_GE(corva::initialize({}), 0);
    recorder_ = corva::createRecorder("/mnt/extsd/AlwaysMovie", {{"file-prefix", "alwa_"}});
    ASSERT_NE(recorder_, nullptr);
  }
  void TearDown() override {
    recorder_.reset();
    corva::sim::reset();
    RecorderOsd::TearDown();
  }
  // Counts journal lines that contain call, at most one per line.
  int count(const char* call) {
    int n = 0;
    for (const auto& l : corva::sim::journal()) n += l.find(call) != std::string::npos;
    return n;
  }
  std::shared_ptr<corva::Object> recorder_;
};

// Driving takes one tick per pass, as the row with 2 ticks and 1 left shows. A line comes on the
// fifth pass (passes 4). When not recording, driving makes but does not hand, while motion hands
// anyway. Lapse needs 10 ticks, takes all 10 (12 leaves 2) and always adds a line. VidInfo_Count
// grows by one whenever anything was made.
TEST_F(RecorderOsdPass, OnePassByKindTicksAndRecording) {
  using namespace rec;
  struct Row {
    OsdKind kind;
    int ticks, passes;
    bool recording;
    int done, ticks_left;
  } rows[] = {
      {OsdKind::kDriving, 0, 0, true, 0, 0},
      {OsdKind::kDriving, 2, 0, true, kRecordMade | kRecordHanded, 1},
      {OsdKind::kDriving, 1, 4, true, kRecordMade | kRecordHanded | kLineMade | kLineHanded, 0},
      {OsdKind::kDriving, 1, 4, false, kRecordMade | kLineMade, 0},
      {OsdKind::kMotion, 1, 4, false, kRecordMade | kRecordHanded | kLineMade | kLineHanded, 0},
      {OsdKind::kLapse, 9, 0, true, 0, 9},
      {OsdKind::kLapse, 12, 0, true, kRecordMade | kRecordHanded | kLineMade | kLineHanded, 2},
      {OsdKind::kLapse, 10, 0, false, kRecordMade | kLineMade, 0},
  };
  for (const Row& r : rows) {
    if (r.recording != corva::isRecorderRecording(recorder_)) {
      if (r.recording)
        ASSERT_GE(corva::startRecording(recorder_, std::make_shared<corva::MediaObserver>(), nullptr, false,
                                        ma_strd_data_header_, 18),
                  0);
      else
        corva::stopRecording(recorder_);
    }
    TickFlag_100ms = r.ticks;
    // A fresh pass state per row, so the pass count is only the row's.
    OsdPass state;
    state.passes = r.passes;
    int records = VidInfo_Count;
    char buf[512];
    EXPECT_EQ(osd_pass(r.kind, recorder_, &state, buf, sizeof buf), r.done) << r.ticks << " " << r.passes;
    EXPECT_EQ(TickFlag_100ms.load(), r.ticks_left);
    EXPECT_EQ(VidInfo_Count - records, r.done != 0 ? 1 : 0);
  }
}

// In driving, '7' gives "Event  ", ':' gives "Motion " and 0 gives "Always ". In lapse, '8' gives
// "Event  " but ':' keeps "Parking". Motion keeps "Parking" even for '7'. The ticks and passes 4
// make each pass produce a line.
TEST_F(RecorderOsdPass, ModeWordBeforeEachLine) {
  struct Row {
    OsdKind kind;
    char event;
    const char* mode;
  } rows[] = {{OsdKind::kDriving, '7', "Event  "}, {OsdKind::kDriving, ':', "Motion "},
              {OsdKind::kDriving, 0, "Always "},   {OsdKind::kLapse, '8', "Event  "},
              {OsdKind::kLapse, ':', "Parking"},   {OsdKind::kMotion, '7', "Parking"}};
  for (const Row& r : rows) {
    rec::set_rec_mode("Parking");
    Event_Type_Char = r.event;
    TickFlag_100ms = r.kind == OsdKind::kLapse ? 10 : 1;
    rec::OsdPass state;
    state.passes = 4;
    char buf[512];
    rec::osd_pass(r.kind, recorder_, &state, buf, sizeof buf);
    EXPECT_STREQ(Rec_Mode, r.mode);
  }
  // Cleared so later cases see no event.
  Event_Type_Char = 0;
}

// The thread as it runs beside the main loop: every tick added while it
// works becomes one record, every fifth a line, none lost or doubled.
TEST_F(RecorderOsdPass, ThreadTakesEveryTickOnce) {
  ASSERT_GE(corva::startRecording(recorder_, std::make_shared<corva::MediaObserver>(), nullptr, false,
                                  ma_strd_data_header_, 18),
            0);
  rec::ctx.recorder = recorder_;
  Osd_Kind = OsdKind::kDriving;
  timer_running_ = true;
  // The thread clears the pending ticks when it begins: a negative count
  // shows when it has.
  TickFlag_100ms = -1000;
  std::thread osd(rec::osd_thread_main);
  while (TickFlag_100ms.load() < 0) std::this_thread::yield();
  // The journal was reset in SetUp, so the calls start from zero.
  const int before = 0;
  // Ticks are added one at a time while the thread consumes them, and the loop below waits for the
  // count to drain to zero before stopping the thread.
  for (int i = 0; i < 500; ++i) TickFlag_100ms.fetch_add(1);
  while (TickFlag_100ms.load() > 0) std::this_thread::yield();
  timer_running_ = false;
  osd.join();
  EXPECT_EQ(count("addRecordingVideoStreamData"), before + 500);
  EXPECT_EQ(count("setRecordingText"), (before + 500) / 5);
  rec::ctx.recorder.reset();
}

}  // namespace
