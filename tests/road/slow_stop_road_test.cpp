// Road of a recording stop whose platform is slow to finish the clip: the
// phone app stops recording, the driving recorder answers the exit order at
// once and the controller kills it 1.35 s after that answer (a kept quirk),
// whether or not the platform has finalised the clip by then. A clip left
// unfinalised costs the card nothing: it still passes the checks.
//
// A stop of the running recorder is asked only over the phone-app channel,
// so this road runs a Wi-Fi model with the main job's display and parking
// switch.
#include <ostream>
#include <sstream>
#include <string>

#include "road_fixture.h"
#include "sys_msg.h"
#include "sysmsg_client.h"

namespace {

using roadtest::RoadTest;

constexpr int kWifiDisplayModel = 5;

// The newest driving clip the sim created.
std::string last_created(const std::vector<std::string>& journal) {
  std::string last;
  for (const std::string& l : journal) {
    const size_t at = l.find(" clip /mnt/extsd/AlwaysMovie/");
    if (at != std::string::npos && l.size() > 8 && l.compare(l.size() - 8, 8, " created") == 0)
      last = l.substr(at + 6, l.size() - 8 - at - 6);
  }
  return last;
}

bool closed(const std::vector<std::string>& journal, const std::string& clip) {
  for (const std::string& l : journal)
    if (l.find(" clip " + clip + " closed duration=") != std::string::npos) return true;
  return false;
}

struct Latency {
  int stop_latency_ms;
  bool finalised;  // the platform finished the clip before the kill
};

void PrintTo(const Latency& l, std::ostream* os) { *os << "stop_latency " << l.stop_latency_ms << " ms"; }

class SlowStopRoad : public RoadTest, public ::testing::WithParamInterface<Latency> {};

TEST_P(SlowStopRoad, RecorderIsKilledAfterItsAnswerWhetherThePlatformFinishedOrNot) {
  const Latency r = GetParam();
  const std::string what = "stop_latency " + std::to_string(r.stop_latency_ms);
  if (!layOut(kWifiDisplayModel)) return;
  control(what);
  start();
  ASSERT_TRUE(waitLog("[drive_recorder] Recording Start.", 60)) << what;
  ASSERT_TRUE(waitFor([&] { return !last_created(simJournal()).empty(); }, 10)) << what;
  // A second of recording in the clip.
  sleepFor(1000);
  const std::string clip = last_created(simJournal());
  pid_t recorder = -1;
  std::istringstream(tree().read("/run/drive_recorder.pid")) >> recorder;
  ASSERT_GT(recorder, 0) << what;

  testsupport::SysMsgClient app;
  ASSERT_TRUE(app.ok()) << what;
  SYS_MSG_BUF reply;
  ASSERT_TRUE(app.call(SYS_MSG_MEVSERVER_STOP_VIDEO_REC, "", &reply)) << what;
  ASSERT_TRUE(waitLog("[v3start] Recorder_to_Stop start.", 5)) << what;
  ASSERT_TRUE(waitRunner("/usr/bin/killall -9 drive_recorder", 10)) << what;
  ASSERT_TRUE(waitLog("[v3start] Recorder Exit oK", 5)) << what;
  EXPECT_TRUE(waitFor([&] { return !running(recorder); }, 5)) << what << ": the recorder still runs";
  // The recorder answered at once; the kill came before the platform's
  // stop had finished when the platform was slower than 1.35 s.
  const std::string l = log();
  const size_t answered = l.find("rec] r_to_s CMD_NUM_EXIT");
  ASSERT_NE(answered, std::string::npos) << what;
  EXPECT_LT(answered, l.find("[v3start] Recorder Exit oK")) << what;
  EXPECT_EQ(l.find("rec] r_to_s CMD_NUM_EXIT 3") != std::string::npos, r.finalised) << what;
  const std::vector<std::string> journal = simJournal();
  EXPECT_EQ(closed(journal, clip), r.finalised) << what << " " << clip;
  finish();

  ASSERT_EQ(cardClips().count(clip), 1u) << what << " " << clip;
  const roadtest::CardClip& c = cardClips().at(clip);
  EXPECT_TRUE(c.header_ok) << what;
  EXPECT_EQ(c.duration_us > 0, r.finalised) << what << ": the clip's header is final only when it was closed";
}

// Below and above the 1.35 s from the answer to the kill.
INSTANTIATE_TEST_SUITE_P(StopLatency, SlowStopRoad, ::testing::Values(Latency{200, true}, Latency{5000, false}),
                         [](const ::testing::TestParamInfo<Latency>& p) {
                           return p.param.finalised ? std::string("FasterThanTheKill")
                                                    : std::string("SlowerThanTheKill");
                         });

}  // namespace
