// Road of the ignition going off and coming back, with the parking switch
// in mode 1 and motion parking: the controller tells the recorder, waits the
// parking delay, stops the driving recorder and starts the motion recorder
// through its start script; movement in front of the car gives a motion
// clip on the card; the ignition comes back, the motion recorder is
// stopped, the configuration saved and the system rebooted.
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "event_log.h"
#include "road_fixture.h"

namespace {

using roadtest::RoadTest;

constexpr const char* kIgnition = "/sys/class/gpio/gpio71/value";

bool any_matches(const std::vector<std::string>& lines, const std::regex& re) {
  for (const std::string& l : lines)
    if (std::regex_match(l, re)) return true;
  return false;
}

TEST_F(RoadTest, IgnitionOffParksWithMotionRecordingAndIgnitionOnReboots) {
  if (!layOut()) return;
  // The smallest parking delay; motion parking (a time-lapse recorder
  // without movement reports an error every 10 s).
  configure([](_CONFIG_DATA* c) {
    c->always_mode_timeout = 10;
    c->ParkingMode = 0;
  });
  const time_t started = time(nullptr);
  start();
  ASSERT_TRUE(waitLog("[drive_recorder] Recording Start.", 60)) << "no driving recording";

  set(kIgnition, "1");
  ASSERT_TRUE(waitLog("[v3start] ACC_MODE_1 Process start", 5));
  EXPECT_TRUE(waitLog("[Menu] = 4 = CMD_NUM_ACC_OFF", 5)) << "the driving recorder is told";
  ASSERT_TRUE(waitLog("[v3start] ACC_MODE_1 Acc_Off Make boot_acc_on", 20)) << "the parking delay did not end";
  EXPECT_TRUE(tree().exists("/data/boot_acc_on"));
  ASSERT_TRUE(waitLog("[v3start] ACC_MODE_1 rec_exit ok", 5)) << "the driving recorder did not answer its exit";
  ASSERT_TRUE(
      waitFor([&] { return any_matches(runnerJournal(), std::regex("/system/app/rec(ff|fh)_m[12]\\.sh")); }, 10))
      << "the motion recorder was not started";
  ASSERT_TRUE(waitLog("[motion] Recording Start.", 20));

  // Movement in front of the car, once a second until the recorder takes it
  // up (it watches only from 10 s after its start): a motion clip beside its
  // parking recording, reported to the controller with ':'.
  auto motion_clip = [&] {
    for (const std::string& l : simJournal()) {
      const size_t at = l.find("startMotionRecording ");
      const size_t path = l.find(" path=", at == std::string::npos ? 0 : at);
      if (at != std::string::npos && path != std::string::npos)
        return l.substr(path + 6, l.find(' ', path + 6) - path - 6);
    }
    return std::string();
  };
  const time_t moving = time(nullptr);
  while (motion_clip().empty() && time(nullptr) - moving < 25) {
    control("motion 0 1000");
    waitFor([&] { return !motion_clip().empty(); }, 1);
  }
  const std::string clip = motion_clip();
  ASSERT_FALSE(clip.empty()) << "the movement was not taken up";
  const time_t moved = time(nullptr);
  EXPECT_TRUE(waitLog("motion] r_to_s CMD_NUM_EVT_FIN Motion event start", 5));
  ASSERT_TRUE(waitFor(
      [&] {
        for (const std::string& l : simJournal())
          if (l.find("motion clip " + clip + " completed") != std::string::npos) return true;
        return false;
      },
      10))
      << "the motion clip did not complete";

  set(kIgnition, "0");
  ASSERT_TRUE(waitLog("[v3start] rec_exit ok, AccOnn_RecExit_Flag=2. Reboot Now", 15));
  ASSERT_TRUE(waitFake("reboot", 5)) << "no reboot";
  finish();

  // The configuration files are whole; the parking event log counts the
  // one movement the controller was told of.
  EXPECT_EQ(tree().read("/data/runs/config.bin").size(), sizeof(_CONFIG_DATA));
  EXPECT_EQ(tree().read("/tmp/runs/config.bin").size(), sizeof(_CONFIG_DATA));
  const std::string saved = tree().read(kEventLogFile);
  ASSERT_EQ(saved.size(), sizeof(_EvtLog_Save_All_Time_def));
  _EvtLog_Save_All_Time_def events;
  memcpy(&events, saved.data(), sizeof events);
  EXPECT_EQ(events.motion_count, 1);
  EXPECT_EQ(events.shock_count, 0);

  ASSERT_EQ(cardClips().count(clip), 1u) << clip;
  EXPECT_GT(cardClips().at(clip).duration_us, 0u) << clip;
  EXPECT_TRUE(nameInWindow(clip.substr(clip.rfind('/') + 1), "motion_", moving - 1, moved + 1)) << clip;
  const std::vector<std::string> always = cardClips("AlwaysMovie", "alwa_");
  ASSERT_FALSE(always.empty());
  for (const std::string& name : always) EXPECT_TRUE(nameInWindow(name, "alwa_", started, moving)) << name;
}

}  // namespace
