// The driving recorder's hooks driven in-process on attached areas.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cmd_num.h"
#include "corva_sim.h"
#include "config_record.h"
#include "debug_order.h"
#include "device_tree.h"
#include "drive_recorder.h"
#include "fresh_process.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "order_cells.h"
#include "recorder_words.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "util_files.h"

namespace {

// Each case gets fresh common words, fresh recorder state and an IPC purge. The shared areas are
// then created, looked up and attached, in that order, and Init_Value_drvrec runs last, once they
// are attached. TearDown detaches the areas before the device tree's own teardown.
class DriveRecorder : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    reset_drvrec_for_tests();
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(1);
    Get_Id_All_Shm_Id_cmd_packet(1);
    Attach_All_Shm_Id_cmd_packet(1);
    Init_Value_drvrec();
  }
  void TearDown() override {
    Detach_All_Shm_Id_cmd_packet(1);
    DeviceTreeTest::TearDown();
  }
  // Builds arguments with front camera 0 and rotation 270 and applies them at once. Globals such
  // as file_ext and RearCam_Char therefore already match the row before Start_Values_drvrec or a
  // map builder reads them. A rear id of -1 means front only.
  static rec::Args args(const char* ext, int rear, int type = 720) {
    rec::Args a;
    a.ext = ext;
    a.front_id = 0;
    a.rear_id = rear;
    a.rotation = 270;
    a.rear_type = type;
    rec::apply_args(a);
    return a;
  }
};

// fill_header writes 18 bytes from the model and the driving flag. Model 5 gives one text with
// driving set and the same text as model 9 without it.
TEST(RecorderHeader, ModelTextsAndChannels) {
  struct Row {
    int model;
    bool driving;
    const char* text;
  } rows[] = {{1, true, "$IK410__V1.8.9CH:2"}, {2, true, "$IKT410_V1.8.9CH:1"}, {3, true, "$IKR220_V1.8.9CH:2"},
              {9, true, "$IORBITAV1.8.9CH:2"}, {5, false, "$IORBITAV1.8.9CH:2"}};
  for (const Row& r : rows) {
    unsigned char h[18];
    rec::fill_header(r.model, r.driving, h);
    // Built with an explicit length of 18, so the comparison covers every byte written and needs
    // no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 18), r.text) << r.model;
  }
  unsigned char h[18];
  rec::fill_header(5, true, h);
  // The explicit length matters here: the expected text holds a NUL at index 7, where the plain
  // C-string constructor would stop.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 18), std::string("$IK600_\0V1.8.9CH:2", 18));
}

TEST(RecorderArgs, CountRearTypeAndExtension) {
  rec::Args a;
  const char* three[] = {"drive_recorder", "mp4", "0", "1"};
  // Three words after the program name are too few, so parse_args returns -1.
  EXPECT_EQ(rec::parse_args(4, const_cast<char**>(three), &a), -1);
  const char* four[] = {"drive_recorder", "AVI", "0", "1", "90"};
  // With four words the rear type is absent and defaults to 720. apply_args keeps "AVI" as the
  // extension, sets the AVI flag and, with rear id 1, sets RearCam_Char to 'D'.
  ASSERT_EQ(rec::parse_args(5, const_cast<char**>(four), &a), 0);
  EXPECT_EQ(a.rear_type, 720);
  rec::apply_args(a);
  EXPECT_TRUE(is_avi_format_);
  EXPECT_STREQ(file_ext, "AVI");
  EXPECT_EQ(RearCam_Char, 'D');
  const char* six[] = {"drive_recorder", "mpeg4", "0", "-1", "270", "1080", "77"};
  // Seven words are accepted: the sixth sets rear type 1080, and the seventh plays no part in any
  // assertion. apply_args keeps the first three characters of "mpeg4" and clears the AVI flag.
  // Rear id -1 disables the rear camera and sets RearCam_Char to 'F'.
  ASSERT_EQ(rec::parse_args(7, const_cast<char**>(six), &a), 0);
  EXPECT_EQ(a.rear_type, 1080);
  rec::apply_args(a);
  EXPECT_STREQ(file_ext, "mpe");
  EXPECT_FALSE(is_avi_format_);
  EXPECT_TRUE(rear_disabled_);
  EXPECT_EQ(RearCam_Char, 'F');
}

// Applies models 1 to 19 in turn and returns the first whose Set_Rear_2Ch equals want, or 0 if
// none does. The returned model (or 19) stays applied, so callers apply their chosen model again
// before relying on it.
int model_with_rear_2ch(int want) {
  for (int m = 1; m < 20; ++m) {
    Set_Use_Model_Type_Define(m);
    if (Set_Rear_2Ch == want) return m;
  }
  return 0;
}

// front-bitrate is the kbps value times 1024. The record's own rate 20000 gives 20480000
// unchecked. The run table's 5000 and 12000 give 5120000 and 12288000, while 4000 and 12001 fall
// back to 7340032 (7168 x 1024). fps_set 0 gives 60 on a one-channel model but 30 on a two-channel
// one, whose 5000 also falls back to 7340032. The keyframe interval and rear-fps follow the frame
// rate.
TEST_F(DriveRecorder, BitratesAndFrameRate) {
  const int two = model_with_rear_2ch(1);
  const int one = model_with_rear_2ch(0);
  ASSERT_NE(two, 0);
  ASSERT_NE(one, 0);
  struct Row {
    int model;
    int use_bitrate;
    int rec_f;
    int f_kbps;
    int fps_set;
    const char* front;
    const char* fps;
  } rows[] = {
      {two, 1, 20000, 0, 30, "20480000", "30"},  // own bitrate: no limit, no model rule
      {one, 0, 0, 4000, 30, "7340032", "30"},    {one, 0, 0, 5000, 30, "5120000", "30"},
      {one, 0, 0, 12000, 30, "12288000", "30"},  {one, 0, 0, 12001, 30, "7340032", "30"},
      {one, 0, 0, 5000, 0, "5120000", "60"},     {two, 0, 0, 5000, 0, "7340032", "30"},
  };
  for (const Row& r : rows) {
    Cfg_Model_Number = r.model;
    Set_Use_Model_Type_Define(r.model);
    Cfg_T01_Videos_.rec_use_bitrate = r.use_bitrate;
    v3Cfg_Run_.rec_f_bitrate = static_cast<uint16_t>(r.rec_f);
    v3Cfg_Run_.fps_set = r.fps_set;
    Cfg_V01_Videos_.f_bitrate_kbps = r.f_kbps;
    rec::Args a = args("mp4", 1);
    // Start_Values_drvrec runs for every row before the map is built, so each map reflects that
    // row's config words.
    Start_Values_drvrec(a);
    auto m = Preview_Map_drvrec(a);
    EXPECT_EQ(m["front-bitrate"], r.front) << r.model << " " << r.f_kbps;
    EXPECT_EQ(m["front-h264-keyframe-interval"], r.fps);
    EXPECT_EQ(m["rear-fps"], r.fps);
  }
}

// The run tables come from the controller's area: a rate whose bits per
// second do not fit an int falls back like any other rate out of range,
// instead of wrapping into the accepted range.
TEST_F(DriveRecorder, RunTableRatesBeyondTheIntRangeFallBack) {
  // The last row shows the accepted path: 7000 and 4000 kbps become 7168000 and 4096000. Every
  // other row falls back to 7340032 front and 5242880 (5120 x 1024) rear. A rear rate of 4000 is
  // accepted here, although 4000 is rejected for the front in the table above.
  const int one = model_with_rear_2ch(0);
  ASSERT_NE(one, 0);
  Set_Use_Model_Type_Define(one);
  struct Row {
    int32_t f_kbps, r_kbps;
    int front, rear;
  } rows[] = {
      {4194304 + 7000, 4194304 + 4000, 7340032, 5242880},  // x 1024 wraps to 7168000 and 4096000
      {-4194304 + 5000, -4194304 + 3000, 7340032, 5242880},
      {INT32_MAX, INT32_MIN, 7340032, 5242880},
      {7000, 4000, 7168000, 4096000},
  };
  for (const Row& r : rows) {
    Cfg_V01_Videos_.f_bitrate_kbps = r.f_kbps;
    Cfg_V01_Videos_.r_bitrate_kbps = r.r_kbps;
    int front = 0, rear = 0;
    // recording_bitrates reads the run table words directly, with no Start_Values_drvrec call and
    // no args.
    rec::recording_bitrates(&front, &rear);
    EXPECT_EQ(front, r.front) << r.f_kbps;
    EXPECT_EQ(rear, r.rear) << r.r_kbps;
  }
}

// Car callbacks that make a collision warning, and the lane sensitivity,
// from the record's sensitivities; a word far out of range (the record comes
// from the controller's area) gives the largest count, not a wrapped one.
TEST_F(DriveRecorder, CollisionCountAndLaneSensitivityFromTheRecord) {
  // With sensitivity 0, 1 and 2, a one-channel model without rear needs 12, 9 and 6 car callbacks,
  // and with rear 8 and 4 for 0 and 2. A two-channel model needs 9 and 5 alone, and 5 at
  // sensitivity 1 with rear. Sensitivity 9 counts like 2. The lane text is 2 minus the
  // sensitivity, floored at 0 above the range but computed without wrapping below it: -1000000000
  // gives "1000000002", and INT32_MIN gives "2147483650", past INT32_MAX. Such words give a count
  // of INT32_MAX.
  const int two_ch = model_with_rear_2ch(1);
  const int one_ch = model_with_rear_2ch(0);
  ASSERT_NE(two_ch, 0);
  ASSERT_NE(one_ch, 0);
  struct Row {
    int model;
    int rear;  // camera id: 1 two cameras, -1 front only
    int32_t sens;
    int count;
    const char* lane;
  } rows[] = {
      {one_ch, -1, 0, 12, "2"},  {one_ch, -1, 1, 9, "1"},  {one_ch, -1, 2, 6, "0"},  {one_ch, 1, 0, 8, "2"},
      {one_ch, 1, 2, 4, "0"},    {two_ch, -1, 0, 9, "2"},  {two_ch, -1, 2, 5, "0"},  {two_ch, 1, 1, 5, "1"},
      {one_ch, -1, 9, 6, "0"},   {one_ch, -1, -1000000000, INT32_MAX, "1000000002"},
      {two_ch, 1, INT32_MIN, INT32_MAX, "2147483650"},
  };
  for (const Row& r : rows) {
    Set_Use_Model_Type_Define(r.model);
    v3Cfg_Run_.ADAS_FCWS_Sens = r.sens;
    v3Cfg_Run_.ADAS_LDWS_Sens = r.sens;
    rec::Args a = args("mp4", r.rear);
    Start_Values_drvrec(a);
    EXPECT_EQ(Fcws_Detect_Sens, r.count) << r.model << " " << r.rear << " " << r.sens;
    EXPECT_EQ(Preview_Map_drvrec(a)["adas-lane-departure-sensitivity"], r.lane) << r.sens;
  }
}

TEST_F(DriveRecorder, TwoChannelModelWithoutFrameRateGets30Everywhere) {
  int model = model_with_rear_2ch(1);
  ASSERT_NE(model, 0);
  // A two-channel model with fps_set 0 gives 30 for every frame-rate key in both maps and a rear
  // bitrate of 2097152 (2048 x 1024).
  Set_Use_Model_Type_Define(model);
  Cfg_Model_Number = model;
  v3Cfg_Run_.fps_set = 0;
  rec::Args a = args("mp4", 1);
  Start_Values_drvrec(a);
  auto p = Preview_Map_drvrec(a);
  auto c = Camera_Map_drvrec(a);
  for (const char* k : {"front-fps", "front-venc-framerate", "front-file-framerate", "rear-fps",
                        "rear-h264-keyframe-interval"})
    EXPECT_EQ(p[k], "30") << k;
  EXPECT_EQ(c["front-fps"], "30");
  EXPECT_EQ(c["rear-fps"], "30");
  EXPECT_EQ(p["rear-bitrate"], "2097152");
}

TEST_F(DriveRecorder, RearAndExtensionKeys) {
  struct Row {
    const char* ext;
    int rear;
    int type;
    bool avi_key;
    bool mp4_key;
    bool rear_keys;
    const char* rear_font;
  } rows[] = {{"mp4", 1, 720, false, true, true, "5"},
              {"AVI", 1, 1080, true, false, true, "8"},
              {"mkv", -1, 720, false, false, false, "5"}};
  for (const Row& r : rows) {
    // Each row's extension picks the container key: mp4 adds mp4-udta-size-max, AVI adds
    // avi-strd-size-max, mkv adds neither. file-extension echoes the text as given.
    rec::Args a = args(r.ext, r.rear, r.type);
    Start_Values_drvrec(a);
    auto p = Preview_Map_drvrec(a);
    auto c = Camera_Map_drvrec(a);
    EXPECT_EQ(p.count("avi-strd-size-max") == 1, r.avi_key) << r.ext;
    EXPECT_EQ(p.count("mp4-udta-size-max") == 1, r.mp4_key) << r.ext;
    EXPECT_EQ(p["file-extension"], r.ext);
    size_t rear_in_preview = 0, rear_in_camera = 0;
    // rfind with position 0 is a prefix test. rear-osd-font-size is left out of the count because
    // the map keeps it even without a rear camera, where it is still 5 for type 720 and 8 for
    // 1080.
    for (const auto& kv : p) rear_in_preview += kv.first.rfind("rear-", 0) == 0 && kv.first != "rear-osd-font-size";
    for (const auto& kv : c) rear_in_camera += kv.first.rfind("rear-", 0) == 0;
    // With a rear camera the preview map carries 17 other rear- keys and the camera map 4; front
    // only, neither carries any.
    EXPECT_EQ(rear_in_preview, r.rear_keys ? 17u : 0u) << r.ext;
    EXPECT_EQ(rear_in_camera, r.rear_keys ? 4u : 0u) << r.ext;
    EXPECT_EQ(p["rear-osd-font-size"], r.rear_font);
  }
}

TEST_F(DriveRecorder, AdasMapDiffersFromStartMapInTwoValues) {
  // Start_Values_drvrec is not called here, so the start map is built from the fixture's initial
  // values.
  rec::Args a = args("mp4", 1);
  auto start = Preview_Map_drvrec(a);
  int differ = 0;
  // start[kv.first] inserts an empty value for a key missing from the start map, so such a key
  // also counts as differing.
  for (const auto& kv : Adas_Map_drvrec()) differ += start[kv.first] != kv.second;
  EXPECT_EQ(differ, 2);
  EXPECT_EQ(Adas_Map_drvrec().at("adas-default-horz-view-angle"), "111");
}

// One 200 ms pass: order hook, then status and timer hooks.
void pass(unsigned char order) {
  // Orders at or below '0' skip the order hook. The status and timeout hooks run on every pass,
  // after the order hook.
  if (order > '0') Action_from_Order_Cmd_rec(order);
  Make_Ver_Info_from_nCmd(order);
  Check_Event_Flag_TimeOut();
}

// Trace: after 49 idle passes, the 50th pass with '7' still meets a shut gate in its order hook,
// so only the 51st '7' is written. Once a '7' starts a clip, a following '8' is not reported. When
// the clip times out the check writes ';' and sets Event_Start_Falg to 2, and from then on the
// gate reopens after 25 checks instead of 50.
TEST_F(DriveRecorder, EventGateOpensAfterFiftyPassesAndTimesOut) {
  Wchar_shm_r_to_s('0');
  for (int i = 1; i < 50; ++i) pass('0');
  pass('7');  // 50th pass: the gate opens only after the order hook
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  pass('7');
  EXPECT_EQ(Rchar_shm_r_to_s(), '7');
  Wchar_shm_r_to_s('0');
  pass('7');  // 200 ms later: a clip runs
  pass('8');
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  for (int i = 0; i < 101; ++i) pass('0');
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  pass('0');  // the 105th check
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
  EXPECT_EQ(Event_Start_Falg, 2);
  Wchar_shm_r_to_s('0');
  for (int i = 0; i < 23; ++i) pass('0');
  pass('8');  // the 25th check opens the gate after the order hook
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  pass('8');
  EXPECT_EQ(Rchar_shm_r_to_s(), '8');
}

TEST_F(DriveRecorder, StatusTexts) {
  struct Row {
    int order;
    const char* text;
    int type;
  } rows[] = {{'3', "ACC ON   ", 3},   {'Q', "REC_START", 3}, {'4', "ACC OFF  ", 4}, {'6', "POWER OFF", 2},
              {'5', "POWER ON ", 1},   {'s', "OVER_TEMP", 0}, {'u', "HIGH_TEMP", 0}, {'t', "OVER_TEMP", 7},
              {126, "OVER_TEMP", 7},   {'v', "HIGH_TEMP", 9}, {124, "HIGH_TEMP", 9}, {'R', "REC_STOP_", 11},
              {125, "HIGH_TEMP", 11},  {127, "OVER_TEMP", 11}};
  // Rows run in order on one state with no reset between them. 't' and 126 both give OVER_TEMP
  // with type 7, and 'v' and 124 give HIGH_TEMP with type 9. Once 'R' has set type 11, the
  // temperature orders 125 and 127 change the text but leave type 11. Every text is padded to nine
  // characters.
  for (const Row& r : rows) {
    Make_Ver_Info_from_nCmd(r.order);
    EXPECT_STREQ(Ver_Info, r.text) << r.order;
    EXPECT_EQ(Version_Type, r.type) << r.order;
  }
}

TEST_F(DriveRecorder, CountedTextsFallBackToTheVersion) {
  // Seven bytes copy the text together with its terminator.
  memcpy(Cfg_V07_VerSet_.fw_version_text, "V1.8.9", 7);
  Make_Ver_Info_from_nCmd('5');
  for (int i = 0; i < 10; ++i) Make_Ver_Info_from_nCmd(i % 2 ? '<' : 0);  // the mic order keeps counting
  // POWER ON from '5' survives ten further polls that mix order '<' with order 0.
  EXPECT_STREQ(Ver_Info, "POWER ON ");
  EXPECT_EQ(Mic_OnOff, 1);
  // One more poll ends the countdown: the text falls back to the version text plus one space, with
  // type 0.
  Make_Ver_Info_from_nCmd('0');
  EXPECT_STREQ(Ver_Info, "V1.8.9 ");
  EXPECT_EQ(Version_Type, 0);
  // The start reason 't' shows OVER_TEMP for 14 polls, and the 15th falls back to the version
  // text.
  Start_Reason_drvrec('t');
  for (int i = 0; i < 14; ++i) Make_Ver_Info_from_nCmd('0');
  EXPECT_STREQ(Ver_Info, "OVER_TEMP");
  Make_Ver_Info_from_nCmd('0');
  EXPECT_STREQ(Ver_Info, "V1.8.9 ");
}

TEST_F(DriveRecorder, StopCountdownIsReplacedByARestart) {
  // Trace: a stop 'R' is interrupted after two polls by a restart 'Q', and five polls later the
  // front error flag is still armed. A fresh 'R' followed by four polls clears RecErr_F_Flag and
  // Version_Type, while the text stays REC_STOP_.
  Init_RecErr_Check_Value();
  Make_Ver_Info_from_nCmd('R');
  for (int i = 0; i < 2; ++i) Make_Ver_Info_from_nCmd('0');
  Action_from_Order_Cmd_rec('Q');
  Make_Ver_Info_from_nCmd('Q');
  for (int i = 0; i < 5; ++i) Make_Ver_Info_from_nCmd('0');
  EXPECT_EQ(RecErr_F_Flag, 1);  // never disarmed by a stop
  Make_Ver_Info_from_nCmd('R');
  for (int i = 0; i < 4; ++i) Make_Ver_Info_from_nCmd('0');
  EXPECT_EQ(RecErr_F_Flag, 0);
  EXPECT_EQ(Version_Type, 0);
  EXPECT_STREQ(Ver_Info, "REC_STOP_");
}

TEST_F(DriveRecorder, SizeReportNeverOverwritesAnUnreadReport) {
  Wchar_shm_r_to_s(';');
  // A pending ';' counts as an unread report: the write returns 0 and leaves the slot as it was.
  EXPECT_EQ(Write_Rec_Size_Report(10, 20, 30), 0);
  EXPECT_EQ(Rchar_shm_r_to_s(), ';');
  Wchar_shm_r_to_s('0');  // the controller took it
  // With the slot free, the report goes out as an 'm' record whose three data words are the
  // arguments, and the call returns 1.
  EXPECT_EQ(Write_Rec_Size_Report(11, 21, 31), 1);
  _Shmem_Cmd_4_Data_12 r{};
  Rchar_cmd4_data12_r_to_s(&r);
  EXPECT_EQ(r.cmd[0], 'm');
  EXPECT_EQ(r.data[0], 11);
  EXPECT_EQ(r.data[1], 21);
  EXPECT_EQ(r.data[2], 31);
  EXPECT_EQ(Write_Rec_Size_Report(12, 22, 32), 1);  // over its own unread 'm'
}

TEST_F(DriveRecorder, MediaWaitTimeOuts) {
  MyRecordingObserver o;
  // The first two wait timeouts report 'y' and the next two '{', so the observer counts them
  // across calls. The slot is cleared before each call so every write is seen.
  const unsigned char want[] = {'y', 'y', '{', '{'};
  for (unsigned char w : want) {
    Wchar_shm_r_to_s('0');
    o.onError(nullptr, corva::MEDIA_REPORT_WAIT_TIMEOUT, reinterpret_cast<void*>(1));
    EXPECT_EQ(Rchar_shm_r_to_s(), w);
  }
}

TEST_F(DriveRecorder, CarCallbacksAndLanes) {
  MyPreviewObserver o;
  // With ADAS on and Fcws_Detect_Sens at 6, six callbacks with three cars do not warn, and the
  // seventh writes '@'.
  Adas_Flag = 1;
  Fcws_Detect_Sens = 6;
  Wchar_shm_r_to_s('0');
  for (int i = 0; i < 6; ++i) o.onAdasCars(0, 3, nullptr);
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  o.onAdasCars(0, 3, nullptr);
  EXPECT_EQ(Rchar_shm_r_to_s(), '@');
  Wchar_shm_r_to_s('0');
  // 24 rounds of eight one-car callbacks, each round followed by a timeout check, stay silent: 24
  // checks at 200 ms make 4.8 s, inside the block that follows a warning.
  for (int i = 0; i < 24; ++i) {
    for (int k = 0; k < 8; ++k) o.onAdasCars(0, 1, nullptr);
    Check_Event_Flag_TimeOut();
  }
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');  // the 5 s block
  corva::ui::LaneInfo lane;
  // A default LaneInfo with both side flags set writes '?' and then '>', so the slot ends at '>'
  // and Ldws_R_Flag is set.
  o.onAdasLane(0, lane, 1, 1);
  EXPECT_EQ(Rchar_shm_r_to_s(), '>');  // '?' first, then '>'
  EXPECT_EQ(Ldws_R_Flag, 1);
  Adas_Flag = 0;
  // After Init_Value_drvrec with ADAS off, the lane, save-data and crash callbacks write nothing
  // to the slot.
  Init_Value_drvrec();
  Wchar_shm_r_to_s('0');
  o.onAdasLane(0, lane, 1, 1);
  o.onAdasSaveData(0, 0, 0, 0, 0, nullptr);
  o.onAdasCarCrashWarning(0, corva::ui::CarInfo{});
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
}

TEST_F(DriveRecorder, StallChecks) {
  RearCam_Char = 'D';
  Init_RecErr_Check_Value();
  Wchar_shm_r_to_s('0');
  int size = 1000;
  Check_Record_Error__Always_F(size);  // first check after a new file resets
  // Growth of 2 KB per check counts as a stall: eleven such checks pass silently, and the twelfth
  // writes 'U'.
  for (int s = 1; s <= 11; ++s) Check_Record_Error__Always_F(size += 2);
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');
  Check_Record_Error__Always_F(size += 2);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'U');
  Wchar_shm_r_to_s('0');
  // The sixth check grows by 3 and resets the count, so eleven checks end without a report.
  for (int s = 1; s <= 11; ++s) Check_Record_Error__Always_F(size += (s == 6 ? 3 : 1));
  EXPECT_EQ(Rchar_shm_r_to_s(), '0');  // 3 KB in one second reset the count
  for (int s = 0; s < 11; ++s) Check_Record_FileSize__Always_Motion(0);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'n');  // zeros stall, file at 11
  Wchar_shm_r_to_s('0');
  // The rear check needs twelve zero sizes before it writes 'V', one more than the motion check.
  for (int s = 0; s < 12; ++s) Check_Record_Error__Always_R(0);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'V');
}

TEST(RecorderTicker, OneTickPerPassAndTheSecondOnA200msTick) {
  rec::Ticker t;
  // Times are microseconds within a 10 s cycle, so 40000 after 9990000 is 50 ms later.
  t.prev = 9990000;
  EXPECT_EQ(t.pass(40000), 0);  // across the 10 s wrap
  EXPECT_EQ(t.pass(90001), 1);
  // 500 ms in one pass: one tick per pass, the rest made up later.
  const int want[] = {2, 1, 2, 1, 2, 0};
  // Five calls at one time each return nonzero while the backlog lasts, and the sixth returns 0.
  // Counting the one at 90001 and the four after, ten calls return nonzero, matching the ten ticks
  // checked at the end.
  for (int w : want) EXPECT_EQ(t.pass(590001), w);
  EXPECT_EQ(t.pass(690001), 1);
  EXPECT_EQ(t.pass(790001), 2);
  EXPECT_EQ(t.pass(890001), 1);
  EXPECT_EQ(t.pass(990001), 3);  // the tenth tick carries the second
  EXPECT_EQ(t.ticks, 10);
}

}  // namespace

namespace {

TEST(V4l2Controls, NullValueAndFailingDescriptor) {
  int v = 0;
  // A null value pointer is rejected with -EINVAL before the descriptor is used, even for
  // descriptor 0. A valid pointer with descriptor -1 gets -EBADF.
  EXPECT_EQ(v4l2_get_ctrl(0, 1, nullptr), -EINVAL);
  EXPECT_EQ(v4l2_set_ctrl(0, 1, nullptr), -EINVAL);
  EXPECT_EQ(v4l2_get_ctrl(-1, 1, &v), -EBADF);
  EXPECT_EQ(v4l2_set_ctrl(-1, 1, &v), -EBADF);
}

// Set only by the replaced OSD hook. It is atomic because that hook runs on its own thread.
std::atomic<bool> osd_ran{false};

class DriveRecorderRun : public testsupport::DeviceTreeTest {
 protected:
  // Unlike DriveRecorder, SetUp creates no areas and leaves them to rec::run. A case attaches
  // after run returns to read the status slot, and TearDown detaches. The simulated platform is
  // reset before and after each case.
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::fresh_common_words();
    reset_drvrec_for_tests();
    testsupport::ipc_purge();
    corva::sim::reset();
  }
  void TearDown() override {
    corva::sim::reset();
    Detach_All_Shm_Id_cmd_packet(1);
    DeviceTreeTest::TearDown();
  }
};

// The rear camera never shows a standard: no '2', the stop sequence runs and
// the OSD thread, still waiting for the run flag, ends with it.
TEST_F(DriveRecorderRun, FailedRearDetectionStopsAndJoins) {
  // The recording folders and the sysfs folder are created under the device tree so that the run
  // reaches rear detection.
  for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/sys/devices/tp2825"})
    std::filesystem::create_directories(tree()->path(d));
  rec::Hooks h = Drive_Recorder_Hooks();
  // Replacing the OSD thread's body shows whether it ever got past its wait.
  h.osd_thread = [] { osd_ran = true; };
  const char* argv[] = {"drive_recorder", "mp4", "0", "1", "270", "1080"};
  EXPECT_EQ(rec::run(6, const_cast<char**>(argv), h), 0);
  EXPECT_FALSE(osd_ran);
  EXPECT_TRUE(stop_requested_);
  // The areas are attached again only after run returns, to read the status it left behind.
  Attach_All_Shm_Id_cmd_packet(1);
  EXPECT_EQ(Rchar_shm_r_to_s(), '1');
}

// The driving recorder's words and the start maps made from them.
recwords::Words drive_words() {
  // Lists each global the driving recorder keeps between cases, together with its two map
  // builders, so changed() can compare all of them with the snapshot taken before any case.
  return recwords::program(
      {RECWORD(Event_Start_Falg),    RECWORD(Event_Start_Count), RECWORD(Event_Rec_Flag),    RECWORD(Event_Rec_Timer),
       RECWORD(Adas_Flag),           RECWORD(Ldws_L_Flag),       RECWORD(Ldws_L_Count),      RECWORD(Ldws_R_Flag),
       RECWORD(Ldws_R_Count),        RECWORD(Fcws_Flag),         RECWORD(Fcws_Count),        RECWORD(Fcws_Detect_Sens),
       RECWORD(Fcws_Detect_Flag),    RECWORD(Fcws_Detect_Count), RECWORD(Fcws_Detect_Timer), RECWORD(Version_Type),
       RECWORD(PwrOnn_Count),        RECWORD(PwrOff_Count),      RECWORD(AccOnn_Count),      RECWORD(AccOff_Count),
       RECWORD(HighTemp_Count),      RECWORD(RecStop_Count),     RECWORD(Lcd_swap_disp),     RECWORD(Pip_position),
       RECWORD(ErrCnt_MediaTimeOut), RECWORD(adas_enabled_),     RECWORD(Bitrate_Front),     RECWORD(Bitrate_Rear),
       RECWORD(Frame_Rate)},
      Preview_Map_drvrec, Camera_Map_drvrec);
}

// Before any case ran.
const recwords::FreshWords& kFreshDrive = recwords::fresh_words(drive_words);

// A run leaves its words behind, among them the small OSD font of the debug
// level 7 that the card's debug file set; the fixtures' reset gives the
// next case what a fresh process has.
TEST_F(DriveRecorderRun, ResetGivesTheNextCaseAFreshProcess) {
  for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/sys/devices/tp2825"})
    std::filesystem::create_directories(tree()->path(d));
  tree()->write("/mnt/extsd/debug_mode.txt", "7");
  const char* argv[] = {"drive_recorder", "avi", "0", "1", "90", "1080"};
  // The run's output is captured and dropped to keep it out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(rec::run(6, const_cast<char**>(argv), Drive_Recorder_Hooks()), 0);
  testing::internal::GetCapturedStdout();
  Attach_All_Shm_Id_cmd_packet(1);
  // Three passes after the run move event and status words away from their fresh values.
  for (unsigned char order : {'3', '7', 'R'}) pass(order);
  ASSERT_EQ(DebugLevel, 7);
  // Checking that something changed first keeps the final check from passing when nothing moved.
  ASSERT_NE(recwords::changed(drive_words(), kFreshDrive.words), recwords::Words{});

  reset_drvrec_for_tests();
  EXPECT_EQ(recwords::changed(drive_words(), kFreshDrive.words), recwords::Words{});
}

}  // namespace

namespace {

// The layout calls on the preview, as "call args" without the handle.
class DriveRecorderLayout : public DriveRecorderRun {
 protected:
  void SetUp() override {
    // Builds on DriveRecorderRun's reset. It then initialises the simulated platform and UI,
    // creates preview 0 in the shared context with a 480x320 screen, and sets the initial values.
    // TearDown drops the preview before the platform reset.
    DriveRecorderRun::SetUp();
    ASSERT_GE(corva::initialize({}), 0);
    ASSERT_GE(corva::ui::setup({}), 0);
    rec::ctx.preview = corva::ui::createPreview(0, {});
    rec::ctx.width = 480;
    rec::ctx.height = 320;
    Init_Value_drvrec();
  }
  void TearDown() override {
    rec::ctx.preview.reset();
    DriveRecorderRun::TearDown();
  }
  std::vector<std::string> calls(void (*f)()) {
    // The journal size is taken before the call, so only lines added by f are read.
    size_t from = corva::sim::journal().size();
    f();
    std::vector<std::string> out;
    auto lines = corva::sim::journal();
    for (size_t i = from; i < lines.size(); ++i) {
      std::string l = lines[i];
      // Lines without "ui::" are skipped, and the rest lose everything up to and including "ui::".
      // A " #" token after the call name is the handle and is cut up to the next space, so
      // "previewSetPIPSize #x 160x106" becomes "previewSetPIPSize 160x106". A handle at the end of
      // the line leaves only the name.
      size_t at = l.find("ui::");
      if (at == std::string::npos) continue;
      l = l.substr(at + 4);
      size_t h = l.find(" #");
      if (h != std::string::npos) {
        size_t end = l.find(' ', h + 1);
        l = l.substr(0, h) + (end == std::string::npos ? "" : l.substr(end));
      }
      out.push_back(l);
    }
    return out;
  }
  void setModel(int model, char rear) {
    // Sets the model number, the model definitions and the rear camera char together.
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    RearCam_Char = rear;
  }
};

int model_with_lcd(int want) {
  for (int m = 1; m < 20; ++m) {
    // Model 5 is never returned, whatever its display.
    if (m == 5) continue;
    Set_Use_Model_Type_Define(m);
    if (Use_LCD_Disp == want) return m;
  }
  return 0;
}

using Calls = std::vector<std::string>;

TEST_F(DriveRecorderLayout, InitialLayoutByModelCamerasAndDisplay) {
  // Every layout starts with these three PIP calls. With a display and a rear camera, model 5
  // splits the screen into two 240x320 halves and shows the PIP at 240,0.
  const Calls base = {"previewSetPIPSize 160x106", "previewSetPIPPos 0,21", "previewAlignPIPSurface 0,2"};
  auto with = [&](Calls tail) {
    Calls c = base;
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
  };
  setModel(5, 'D');
  EXPECT_EQ(calls([] { Initial_Preview_Layout(rec::ctx); }),
            with({"setPos 0,0", "setSize 240x320", "previewSetPIPSize 240x320", "previewSetPIPPos 240,0",
                  "previewSwapSurfaces 0,1", "previewShowPIPSurface show", "previewAlignPIPSurface 0,1"}));
  int no_lcd = model_with_lcd(0);
  ASSERT_NE(no_lcd, 0);
  // A model without a display keeps the full 480x320 screen and hides the PIP.
  setModel(no_lcd, 'D');
  EXPECT_EQ(calls([] { Initial_Preview_Layout(rec::ctx); }),
            with({"setPos 0,0", "setSize 480x320", "previewSetPIPSize 160x106", "previewSetPIPPos 0,21",
                  "previewSwapSurfaces 0,1", "previewShowPIPSurface hide"}));
  EXPECT_EQ(calls([] { Drive_Command(rec::ctx, kSwapSurfaces); }), Calls{});  // no display: 'E' changes nothing
  // Front only, the layout stops after the base calls with the PIP hidden.
  setModel(no_lcd, 'F');
  EXPECT_EQ(calls([] { Initial_Preview_Layout(rec::ctx); }), with({"previewShowPIPSurface hide"}));
}

TEST_F(DriveRecorderLayout, ConfiguredLayoutAndSwaps) {
  int lcd = model_with_lcd(1);
  ASSERT_NE(lcd, 0);
  setModel(lcd, 'D');
  // With lcd_swap 9 and pip mode 5, the initial split layout swaps the surfaces 1,0 instead of
  // 0,1.
  Cfg_T03_TuLcds_.lcd_swap = 9;
  Cfg_T04_DefFun_.lcd_pip_mode = 5;
  Calls got = calls([] { Initial_Preview_Layout(rec::ctx); });
  Calls want = {"previewSetPIPSize 160x106", "previewSetPIPPos 0,21", "previewAlignPIPSurface 0,2",
                "setPos 0,0", "setSize 240x320", "previewSetPIPSize 240x320", "previewSetPIPPos 240,0",
                "previewSwapSurfaces 1,0"};
  EXPECT_EQ(got, want);
  // 9 + 1 is above 7: layout 0, and pip mode 5 gives no position call.
  EXPECT_EQ(calls([] { Drive_Command(rec::ctx, kSwapSurfaces); }),
            (Calls{"setPos 0,0", "setSize 480x320", "previewSetPIPSize 160x106", "previewSwapSurfaces 0,1"}));
  // With Pip_position 3, the swap adds a PIP position of 320,20 and the surfaces swap 1,0.
  Pip_position = 3;
  EXPECT_EQ(calls([] { Drive_Command(rec::ctx, kSwapSurfaces); }),
            (Calls{"setPos 0,0", "setSize 480x320", "previewSetPIPSize 160x106", "previewSetPIPPos 320,20",
                   "previewSwapSurfaces 1,0"}));
}

}  // namespace

namespace {

// The platform calls the observers on its own threads while the main loop
// takes its 200 ms steps: every word both touch must stay whole (the
// thread sanitizer run reports any that is not guarded).
TEST_F(DriveRecorder, ObserversOnTheirOwnThreadBesideTheMainLoop) {
  // Each round, the platform thread grows the front and rear sizes by 1 KB and the file by 2 KB,
  // completes an event clip, and alternates lane sides. Every 16th round it also asks for a new
  // path. Meanwhile the main loop runs 400 passes: order '7' on every third, stall checks on every
  // fifth, re-arming on every 50th and a debug-level record on every tenth.
  Adas_Flag = 1;
  Fcws_Detect_Sens = 2;
  RearCam_Char = 'D';
  Init_RecErr_Check_Value();
  std::atomic<bool> done{false};
  std::thread platform([&] {
    MyRecordingObserver rec_obs;
    MyPreviewObserver prev_obs;
    corva::MediaInfoEx info{};
    corva::ui::LaneInfo lane;
    std::string path;
    for (int i = 0; !done; ++i) {
      info.normal.front = static_cast<uint64_t>(i) << 10;
      info.normal.rear = static_cast<uint64_t>(i) << 10;
      info.normal.file = static_cast<uint64_t>(i) << 11;
      rec_obs.onInfoEx(nullptr, info);
      rec_obs.onEventRecordingCompleted(nullptr, corva::MEDIA_REPORT_NONE, "/mnt/extsd/event/clip");
      prev_obs.onAdasLane(0, lane, i & 1, ~i & 1);
      prev_obs.onAdasCars(0, 1, nullptr);
      if (i % 16 == 0) rec_obs.queryNewFilePath(nullptr, corva::RECORDING_MODE_NORMAL, true, true, path);
    }
  });
  for (int i = 0; i < 400; ++i) {
    Wchar_shm_r_to_s('0');
    pass(i % 3 == 0 ? '7' : '0');
    if (i % 5 == 0) rec::stall_checks(rec::StallRule{"[t]", nullptr, 12, 11, 1, false});
    if (i % 50 == 0) Init_RecErr_Check_Value();
    if (i % 10 == 0) {  // the debug-level record: the size reports read the level
      // The level sits in the third byte and alternates 1 and 2 with each record: i / 10 % 2 is 0
      // for i = 0 and 1 for i = 10, so i = 390 gives 39 % 2 = 1 and level 2.
      const unsigned char level[4] = {CMD_NUM_DEBUG_LEVEL, 1, static_cast<unsigned char>(1 + i / 10 % 2), 0};
      Write_cmd4__ShmAddr(Shm_addr_s_to_r, level);
      // Output is captured and dropped so the level change's messages stay out of the log.
      testing::internal::CaptureStdout();
      Check_Rec_Debug_Level_Change__by_Cmd4(CMD_NUM_DEBUG_LEVEL);
      testing::internal::GetCapturedStdout();
    }
  }
  done = true;
  platform.join();
  // After the join, one more completed event on a fresh observer clears Event_Type_Char and
  // Event_Rec_Flag, whatever the two threads left.
  MyRecordingObserver last;
  last.onEventRecordingCompleted(nullptr, corva::MEDIA_REPORT_NONE, "/mnt/extsd/event/clip");
  EXPECT_EQ(Event_Type_Char, 0);
  EXPECT_EQ(Event_Rec_Flag, 0);
  EXPECT_EQ(ZVDBG_Level, 2);  // the last record, i = 390
}

}  // namespace
