// Road of live view from the phone app: START_LIVE_STREAM stops the driving
// recorder and starts the RTSP streamer through its start script; EXIT_APP
// switches Wi-Fi off, and at the fourth second of that stop the controller
// changes from streaming back to driving recording, which writes new clips.
#include <ctime>
#include <regex>
#include <string>

#include "road_fixture.h"
#include "sys_msg.h"
#include "sysmsg_client.h"

namespace {

using roadtest::RoadTest;

int count_matching(const std::vector<std::string>& lines, const std::regex& re) {
  int n = 0;
  for (const std::string& l : lines) n += std::regex_match(l, re);
  return n;
}

TEST_F(RoadTest, LiveViewStopsRecordingAndLeavingTheAppRecordsAgain) {
  if (!layOut(roadtest::kWifiModel)) return;
  start();
  ASSERT_TRUE(waitLog("[drive_recorder] Recording Start.", 60)) << "no driving recording";
  const std::regex driving("/system/app/rec(ff|fh)_s[12]\\.sh");
  const std::regex streaming("/system/app/rtsp(ff|fh)_s[12]\\.sh");
  ASSERT_EQ(count_matching(runnerJournal(), driving), 1);

  testsupport::SysMsgClient app(2);
  ASSERT_TRUE(app.ok());
  SYS_MSG_BUF reply;
  ASSERT_TRUE(app.call(SYS_MSG_MEVSERVER_START_LIVE_STREAM, "", &reply));
  EXPECT_EQ(reply.length, 4);
  ASSERT_TRUE(waitLog("[v3start] Recorder_to_Live start.", 5));
  EXPECT_TRUE(waitLog("[Menu] = 1 = CMD_NUM_EXIT", 5)) << "the driving recorder is told to exit";
  EXPECT_TRUE(waitRunner("/usr/bin/killall -9 drive_recorder", 10));
  ASSERT_TRUE(waitFor([&] { return count_matching(runnerJournal(), streaming) == 1; }, 10))
      << "the streamer's start script did not run";
  ASSERT_TRUE(waitLog("RTSP running at 554", 15)) << "the streamer does not serve";

  const time_t leaving = time(nullptr);
  ASSERT_TRUE(app.call(SYS_MSG_MEVSERVER_EXIT_APP_BUTTON, "", &reply));
  ASSERT_TRUE(waitLog("[v3start] app Exit state : Wifi_Power_Off_Now", 5));
  // The Wi-Fi stop of type 2 hands back to recording at its fourth second.
  ASSERT_TRUE(waitLog("[v3start] Live_to_Recorder start.", 10)) << "no change back to recording";
  EXPECT_TRUE(waitRunner("/usr/bin/killall -9 rtsp_streamer", 10));
  ASSERT_TRUE(waitFor([&] { return count_matching(runnerJournal(), driving) == 2; }, 10))
      << "driving recording was not started again";
  ASSERT_TRUE(waitFor([&] { return logCount("[drive_recorder] Recording Start.") == 2; }, 20));
  // Long enough for a clip of the new recording to be closed.
  const time_t again = time(nullptr);
  waitLog("no such line", 3);
  finish();

  // The new recording's clips are on the card, named after the app was left.
  int fresh = 0;
  for (const std::string& name : cardClips("AlwaysMovie", "alwa_"))
    fresh += nameInWindow(name, "alwa_", leaving, time(nullptr));
  EXPECT_GE(fresh, 1) << "no clip of the recording started at " << again;
}

}  // namespace
