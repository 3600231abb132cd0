// Road of a shock while driving: once the controller accepts shocks, a
// G-sensor spike becomes the order '7', the driving recorder echoes it and
// records an event clip through the card daemon onto the card, reports its
// end with ';', and the controller shows the event LED and plays "ring". A
// shock while the event is held, or in the lock-out after it, makes no clip.
#include <ctime>
#include <string>

#include "road_fixture.h"

namespace {

using roadtest::RoadTest;

constexpr const char* kGsensor = "/sys/class/input/input3/value";
// "Y X Z": a knock on X far above the driving threshold, and a level road.
constexpr const char* kKnock = "0 600 1024";
constexpr const char* kLevel = "0 0 1024";
constexpr const char* kFrontRed = "/sys/class/leds/front_red/brightness";
constexpr const char* kFrontBlue = "/sys/class/leds/front_blue/brightness";
constexpr const char* kAccepted = "[v3start] Shock request event recording";
constexpr const char* kNotYet = "[v3start] Shock state=wait_event_enable";
constexpr const char* kEcho = "rec] r_to_s CMD_NUM_GSS_EVT";
constexpr const char* kFinished = "rec] r_to_s CMD_NUM_EVT_FIN";

TEST_F(RoadTest, ShockWhileDrivingGivesOneEventClipAndTheNextShocksNone) {
  if (!layOut()) return;
  // The event clip runs 3 s: long enough to see the event LED blink.
  control("event_complete 3000");
  const time_t started = time(nullptr);
  start();
  // Every change of the reading is a jolt above the threshold.
  bool knocked = false;
  auto knock = [&] {
    knocked = !knocked;
    set(kGsensor, knocked ? kKnock : kLevel);
  };
  // Right after the recording start the controller does not take shocks
  // yet (14 s): a knock is only logged.
  ASSERT_TRUE(waitLog("[v3start] Call Record cbat=", 60)) << "no first recording";
  knock();
  EXPECT_TRUE(waitLog(kNotYet, 3)) << "a knock before the event enable is only logged";
  ASSERT_TRUE(waitLog("[drive_recorder] Recording Start.", 30));
  EXPECT_TRUE(waitFor([&] { return ledOn(kFrontBlue) && !ledOn(kFrontRed); }, 3)) << "the front LED shows recording";

  // The recorder takes an event order 10 s after its own start (it may
  // start later than the controller's 14 s run); from then on, a knock
  // every 2 s until the controller takes one up.
  sleepFor(11000);
  const time_t knocking = time(nullptr);
  bool accepted = false;
  while (!accepted && time(nullptr) - knocking < 30) {
    knock();
    accepted = waitLog(kAccepted, 2);
  }
  ASSERT_TRUE(accepted) << "no shock was taken up";
  const time_t taken = time(nullptr);

  // The recorder echoes the order and records the event clip; while it
  // runs the red front LED blinks, and a knock now is held off.
  ASSERT_TRUE(waitLog(kEcho, 5));
  EXPECT_TRUE(waitFor([&] { return ledOn(kFrontRed) && !ledOn(kFrontBlue); }, 3)) << "the event LED did not blink";
  // A knock while the event is held is dropped without a word.
  const int not_yet_held = logCount(kNotYet);
  knock();
  sleepFor(1000);
  EXPECT_EQ(logCount(kAccepted), 1) << "a knock while the event is held";
  EXPECT_EQ(logCount(kNotYet), not_yet_held) << "a knock while the event is held";
  ASSERT_TRUE(waitLog(kFinished, 10)) << "the event clip did not complete";
  EXPECT_TRUE(waitFake("aplay /system/share/Audio/ring.wav", 5));
  // The controller takes ';' at its next status read: the event ends, the
  // front LEDs show recording again and the lock-out starts.
  EXPECT_TRUE(waitFor([&] { return ledOn(kFrontBlue) && !ledOn(kFrontRed); }, 5)) << "the event LED did not end";

  const int not_yet = logCount(kNotYet);
  knock();
  EXPECT_TRUE(waitFor([&] { return logCount(kNotYet) > not_yet; }, 3)) << "a knock in the lock-out is only logged";
  // Time for a wrong event clip to show up.
  sleepFor(2000);
  finish();

  EXPECT_EQ(logCount(kAccepted), 1);
  EXPECT_EQ(logCount("[Menu] = 7 = CMD_NUM_GSS_EVT"), 1) << "the recorder took one event order";
  EXPECT_EQ(logCount(kEcho), 1);
  EXPECT_EQ(logCount(kFinished), 1);
  const std::vector<std::string> events = cardClips("EventMovie", "event_");
  ASSERT_EQ(events.size(), 1u) << "one shock, one event clip";
  EXPECT_TRUE(nameInWindow(events[0], "event_", knocking - 1, taken + 2)) << events[0];
  const roadtest::CardClip& clip = cardClips().at("/mnt/extsd/EventMovie/" + events[0]);
  EXPECT_GT(clip.duration_us, 0u) << "the event clip was finalised";
  const std::vector<std::string> always = cardClips("AlwaysMovie", "alwa_");
  ASSERT_FALSE(always.empty());
  for (const std::string& name : always) EXPECT_TRUE(nameInWindow(name, "alwa_", started, time(nullptr))) << name;
}

}  // namespace
