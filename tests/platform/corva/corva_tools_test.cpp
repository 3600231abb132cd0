// What the stand-in offers only the test tools: the player's running state,
// refused files and end reason, side-by-side clips, the file encoder and
// raw card writes without a daemon.
#include "clock.h"
#include "corva_fixture.h"

namespace {

using corvatest::CorvaTest;
using corvatest::kStreamHeader;
using corvatest::Observer;

TEST_F(CorvaTest, PlayerRunsUntilItsEndWhichCarriesTheSetReason) {
  ASSERT_EQ(corva::initialize({}), 0);
  tree()->write("/mnt/extsd/a.AVI", std::string(1048576, 'x'));
  tree()->write("/mnt/extsd/b.txt", std::string(1048576, 'x'));
  auto player = corva::ui::createPlayer(0, {});
  auto po = std::make_shared<Observer>();
  EXPECT_FALSE(corva::ui::playerIsRunning(player));
  // The text file is the same size as the AVI but is refused, and the refusal leaves the player
  // stopped.
  EXPECT_LT(corva::ui::playerStart(player, "/mnt/extsd/b.txt", po, nullptr), 0);
  EXPECT_FALSE(corva::ui::playerIsRunning(player));
  // The injected failure makes the next start fail even though the file is playable.
  corva::sim::inject("fail playerStart");
  EXPECT_LT(corva::ui::playerStart(player, "/mnt/extsd/a.AVI", po, nullptr), 0);

  // The end reason is set before the start; the observer sees it as "stopped 200" once the clip
  // ends after 1000 ms of simulated time.
  corva::sim::inject("player_end_reason 200");
  ASSERT_EQ(corva::ui::playerStart(player, "/mnt/extsd/a.AVI", po, nullptr), 0);
  ASSERT_EQ(corva::ui::playerPause(player), 0);
  // A paused player still counts as running.
  EXPECT_TRUE(corva::ui::playerIsRunning(player));
  ASSERT_EQ(corva::ui::playerResume(player), 0);
  corva::sim::step(1000);
  EXPECT_TRUE(po->has("stopped 200"));
  EXPECT_FALSE(corva::ui::playerIsRunning(player));

  auto po2 = std::make_shared<Observer>();
  ASSERT_EQ(corva::ui::playerStart(player, "/mnt/extsd/a.AVI", po2, nullptr), 0);
  // A forced end with step(0) stops the second run at once, and the reason 200 set earlier carries
  // over to it.
  corva::sim::inject("player_end");
  corva::sim::step(0);
  EXPECT_TRUE(po2->has("stopped 200"));

  auto po3 = std::make_shared<Observer>();
  ASSERT_EQ(corva::ui::playerStart(player, "/mnt/extsd/a.AVI", po3, nullptr), 0);
  // An explicit stop ends the run without any simulated time passing.
  EXPECT_EQ(corva::ui::playerStop(player), 0);
  EXPECT_FALSE(corva::ui::playerIsRunning(player));
}

TEST_F(CorvaTest, SideBySideLetsAnEventAndAMotionClipRunTogether) {
  auto rec = recorder();
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  ASSERT_EQ(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/e1.mp4", kStreamHeader, 18), 0);
  // Without side-by-side, a motion clip cannot start while an event clip runs.
  EXPECT_LT(corva::startMotionRecording(rec, "/mnt/extsd/MotionMovie/m1.mp4", kStreamHeader, 18), 0);
  corva::sim::inject("clips side-by-side on");
  ASSERT_EQ(corva::startMotionRecording(rec, "/mnt/extsd/MotionMovie/m1.mp4", kStreamHeader, 18), 0);
  // Side-by-side allows a motion clip next to the event clip, but still not a second event clip.
  EXPECT_LT(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/e2.mp4", kStreamHeader, 18), 0)
      << "one event clip at a time";
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().event.active, 1);
  EXPECT_EQ(obs_->ex().motion.active, 1);
  // After 21 s of simulated time, both clips have completed with status 0.
  corva::sim::step(20000);
  EXPECT_TRUE(obs_->has("event completed 0 /mnt/extsd/EventMovie/e1.mp4"));
  EXPECT_TRUE(obs_->has("motion completed 0 /mnt/extsd/MotionMovie/m1.mp4"));
  corva::stopRecording(rec);
}

TEST_F(CorvaTest, FileEncoderCountsTheInputsFrames) {
  ASSERT_EQ(corva::initialize({}), 0);
  // Three whole 4x2 4:2:0 frames of 12 bytes and a partial one.
  tree()->write("/data/in.yuv", std::string(3 * 12 + 5, 'y'));
  corva::KeyValueMap map = {{"in-width", "4"}, {"in-height", "2"}};
  EXPECT_EQ(corva::createFileEncoder("/data/none.yuv", map), nullptr);
  auto enc = corva::createFileEncoder("/data/in.yuv", map);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(corva::startFileEncoding(enc), 0);
  EXPECT_EQ(corva::stopFileEncoding(enc), 0);
  EXPECT_EQ(corva::destroyFileEncoder(enc), 0);
  // The journal lists the map's keys in sorted order, in-height before in-width.
  EXPECT_TRUE(journaled("createFileEncoder path=/data/in.yuv map={in-height=2, in-width=4}"));
  // A 4x2 frame takes 8 luma bytes plus 2 and 2 chroma bytes, so 12 bytes. 41 / 12 gives 3 whole
  // frames; the last 5 bytes are not counted.
  EXPECT_TRUE(journaled("frames=3"));
  corva::sim::inject("fail createFileEncoder");
  EXPECT_EQ(corva::createFileEncoder("/data/in.yuv", map), nullptr);
}

TEST_F(CorvaTest, RawDiskWritesAnswerSetDurationsThenWaitForADaemon) {
  ASSERT_EQ(corva::initialize({}), 0);
  std::vector<uint8_t> buf(4096, 0);
  // Successive writes take successive durations: the first gets 1250000 and the second gets 7.
  ASSERT_EQ(corva::sim::inject("disk durations 1250000,7"), 0);
  int64_t d = 0;
  EXPECT_EQ(corva::fs::plixDiskWrite(0x1c00000, buf.data(), buf.size(), 0, &d), 4096);
  EXPECT_EQ(d, 1250000);
  EXPECT_EQ(corva::fs::plixDiskWrite(0xdc00000, buf.data(), buf.size(), 0, &d), 4096);
  EXPECT_EQ(d, 7);
  // 0x1c00000 is journaled in decimal as 29360128.
  EXPECT_TRUE(journaled("fs::plixDiskWrite offset=29360128 size=4096 flags=0"));
  // No daemon behind the tree's FIFOs: a bounded wait, then -1.
  EXPECT_EQ(corva::fs::plixDiskWrite(0, buf.data(), buf.size(), 0, &d), -1);
  // The duration reported covers the bounded wait, so it is at least 1000000.
  EXPECT_GE(d, 1000000);
  // A list with a non-number in it is rejected.
  EXPECT_LT(corva::sim::inject("disk durations 5,x"), 0);
}

}  // namespace
