// The rear camera: type learnt from the decoder, reminders while unplugged,
// video losses.
#include <cstring>

#include "controller_fixture.h"
#include "config_record.h"
#include "controller_globals.h"
#include "power_flows.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "rear_camera.h"
#include "rear_camera_type.h"
#include "record_checks.h"
#include "run_tables.h"
#include "step_records.h"
#include "voice.h"

namespace {

// Each test starts from the state Ready sets on top of the base fixture; the reboot test calls
// Ready again after reinitialising the controller.
class RearCameraTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Ready();
  }
  // The state after start-up with the camera plugged and recording running.
  void Ready() {
    RunState_start.rcam_conn = 1;
    Record_First_Flag = 4;
    Rec_ReStart_Flag = 0;
    RearCam_OnOff_Flag = 0;
    Rear_Camera_Flag = 0;
    // Both buffers are zeroed so that Voices and the strstr checks see only what the current test
    // produced.
    memset(VoiceOut_Buff, 0, sizeof VoiceOut_Buff);
    memset(PoffBoot_save_str, 0, sizeof PoffBoot_save_str);
  }
  static int Voices(unsigned n) {
    int k = 0;
    // Scans the whole buffer regardless of position, so a voice queued twice counts twice; zeroed
    // slots never match a nonzero n.
    for (unsigned v : VoiceOut_Buff) k += v == n;
    return k;
  }
  static void Seconds(int n) {
    // The tests treat each call as one second: the type check acts only on every fourth call, so
    // Seconds(3) changes nothing and the next call does.
    for (int i = 0; i < n; i++) Check_Rear_Camera_cvstd_exist();
  }
};

TEST_F(RearCameraTest, DecoderStandards) {
  const struct {
    const char* text;
    int type;
  } cases[] = {{"720p30", 720}, {"720p25", 720}, {"1080p30", 1080}, {"1080p25", 1080}, {"invalid", 9999},
               {"720", 0},      {"576i50", 0},   {"", 0}};
  for (const auto& c : cases) {
    tree().set("/sys/devices/tp2825/cvstd", c.text);
    EXPECT_EQ(Check_Rear_Camera_Type_from_cvstd(), c.type) << c.text;
  }
}

TEST_F(RearCameraTest, ChangedTypeIsStoredAndRebootsOnce) {
  tree().write("/data/runs/rear_camera_type", "720p30");
  Rear_Camera_Type = Check_Rear_Camera_Type_from_runs_file();
  ASSERT_EQ(Rear_Camera_Type, 720);
  tree().set("/sys/devices/tp2825/cvstd", "1080p30");
  runner::clear_journal();
  // Three calls fall between checks, so the stored 720 and the seen 1080 have not been compared
  // yet.
  Seconds(3);
  EXPECT_EQ(State_Flag.reboot, 0) << "checked every fourth second";
  Seconds(1);
  EXPECT_EQ(Rear_Camera_Type, 1080);
  EXPECT_EQ(tree().read("/data/runs/rear_camera_type"), "1080p30\n");
  EXPECT_EQ(State_Flag.reboot, 1);
  EXPECT_EQ(PoffBoot_exit_rec, 1);
  EXPECT_EQ(PoffBoot_save_cfg, 1);
  EXPECT_EQ(RecErr_Flag, 9);
  EXPECT_NE(strstr(PoffBoot_save_str, " rear_cam_change_state=9_1080_reboot\r"), nullptr) << PoffBoot_save_str;
  EXPECT_EQ(Voices(33), 1);
  EXPECT_EQ(Cfg_V01_Videos_.rear_type_res, 1080);
  // Together with the 720 case in the next test, this field holds 1 for a 720 camera and 2 for a
  // 1080 one.
  EXPECT_EQ(Cfg_T01_Videos_.rear_cam_res, 2);
  EXPECT_EQ(v3Cfg_Run_.rear_cam_res & 0xFF, 2);
  Seconds(8);
  EXPECT_EQ(Voices(33), 1) << "confirmed: no second check";

  // After the reboot the stored and the seen type agree.
  Init_Value_v3start();
  // Init_Value_v3start resets the controller's values, so Ready is applied again to get back to
  // the plugged, recording state.
  Ready();
  Rear_Camera_Type = Check_Rear_Camera_Type_from_runs_file();
  ASSERT_EQ(Rear_Camera_Type, 1080);
  runner::clear_journal();
  Seconds(8);
  EXPECT_EQ(Rear_Camera_Flag, 1);
  EXPECT_EQ(State_Flag.reboot, 0);
  // When the stored and seen types agree, no echo command runs, so the runs file is not rewritten.
  EXPECT_TRUE(journal_of("echo").empty());
}

TEST_F(RearCameraTest, NoValidSignalConfirmsTheStoredType) {
  Rear_Camera_Type = 720;
  // An "invalid" reading counts as no signal: the stored 720 is confirmed and no command runs.
  tree().set("/sys/devices/tp2825/cvstd", "invalid");
  runner::clear_journal();
  Seconds(4);
  EXPECT_EQ(Rear_Camera_Flag, 1);
  EXPECT_EQ(Cfg_V01_Videos_.rear_type_res, 720);
  EXPECT_EQ(Cfg_T01_Videos_.rear_cam_res, 1);
  EXPECT_EQ(State_Flag.reboot, 0);
  EXPECT_TRUE(runner::journal().empty());
}

TEST_F(RearCameraTest, NothingIsCheckedWhileTheRecorderStartsTheCamera) {
  Rear_Camera_Type = 720;
  tree().set("/sys/devices/tp2825/cvstd", "1080p30");
  // While the recorder is starting the camera, and afterwards while it is unplugged, the type
  // check never sets Rear_Camera_Flag.
  RearCam_OnOff_Flag = 1;
  Seconds(8);
  EXPECT_EQ(Rear_Camera_Flag, 0);
  RearCam_OnOff_Flag = 0;
  RunState_start.rcam_conn = 0;
  Seconds(8);
  EXPECT_EQ(Rear_Camera_Flag, 0);
  EXPECT_EQ(State_Flag.reboot, 0);
}

TEST_F(RearCameraTest, UnpluggedCameraIsRemindedEveryEightSeconds) {
  RunState_start.rcam_conn = 0;
  State_Flag.rear_out = 1;
  Rear_Camera_Flag = 1;
  // 480 calls give three reminders, one per 160 calls, which the test name counts as eight
  // seconds; the 400 calls after replugging add none.
  for (int tick = 0; tick < 160 * 3; tick++) Step_Process_RearCam_Out();
  EXPECT_EQ(Voices(33), 3);
  EXPECT_EQ(Rear_Camera_Flag, 0);
  EXPECT_NE(strstr(PoffBoot_save_str, " err2 rear_cam_out\r"), nullptr);
  RunState_start.rcam_conn = 1;
  for (int tick = 0; tick < 400; tick++) Step_Process_RearCam_Out();
  EXPECT_EQ(Voices(33), 3);
}

TEST_F(RearCameraTest, VideoLossesAroundTheLimit) {
  RearVLoss_addLimit = 100;
  struct Case {
    int flag, count;
    const char* text;  // nullptr: no detection
  };
  // With a limit of 100: when the flag is 1, 113 (13 over) is detected but 112 is not; when it is
  // 0, the margin grows so that 125 (25 over) is detected and 124 is not. 141 gives code 6 instead
  // of 4.
  const Case cases[] = {{1, 112, nullptr},
                        {1, 113, " rear_cam_videoloss_err=4_reboot\r"},
                        {1, 141, " rear_cam_videoloss_err=6_reboot\r"},
                        {0, 124, nullptr},
                        {0, 125, " rear_cam_videoloss_err=4_reboot\r"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Rear_Camera_Flag = c.flag;
    // Both the restart count and the save string are reset per case, so each case is judged alone.
    RecErr_ReStart_Cnt = 0;
    memset(PoffBoot_save_str, 0, sizeof PoffBoot_save_str);
    tree().set("/proc/tp2825_videoloss", std::to_string(c.count));
    Check_Rear_Camera_VideoLoss_Reboot();
    Check_Rear_Camera_VideoLoss_Reboot();  // every second call
    if (c.text == nullptr) {
      EXPECT_EQ(RecErr_ReStart_Cnt, 0);
      continue;
    }
    EXPECT_EQ(RecErr_ReStart_Cnt, 1);
    EXPECT_NE(strstr(PoffBoot_save_str, c.text), nullptr) << PoffBoot_save_str;
  }
}

TEST_F(RearCameraTest, VideoLossCountAtTheTopOfAnIntOverANegativeAddition) {
  RearVLoss_addLimit = -999;  // what a restart read from the driver's counter
  Rear_Camera_Flag = 1;
  // The largest int read from the driver, with a negative added limit, still ends in the code-6
  // reboot text and one restart count.
  tree().set("/proc/tp2825_videoloss", "2147483647");
  Check_Rear_Camera_VideoLoss_Reboot();
  Check_Rear_Camera_VideoLoss_Reboot();
  EXPECT_EQ(RecErr_ReStart_Cnt, 1);
  EXPECT_NE(strstr(PoffBoot_save_str, " rear_cam_videoloss_err=6_reboot\r"), nullptr) << PoffBoot_save_str;
}

TEST_F(RearCameraTest, FourthVideoLossIsAnnouncedWithoutAReboot) {
  Rear_Camera_Flag = 1;
  Rec_ReStart_Flag = 0;
  tree().set("/proc/tp2825_videoloss", "50");
  // With one detection every second call, six calls give three restarts and still no voice.
  for (int call = 0; call < 6; call++) Check_Rear_Camera_VideoLoss_Reboot();
  EXPECT_EQ(RecErr_ReStart_Cnt, 3);
  EXPECT_EQ(Voices(33), 0);
  // The fourth detection plays voice 33, resets the restart count to 0 and neither reboots nor
  // sets an error flag.
  for (int call = 0; call < 2; call++) Check_Rear_Camera_VideoLoss_Reboot();
  EXPECT_EQ(Voices(33), 1);
  EXPECT_EQ(RecErr_ReStart_Cnt, 0);
  EXPECT_EQ(State_Flag.reboot, 0);
  EXPECT_EQ(RecErr_Flag, 0);
}

}  // namespace
