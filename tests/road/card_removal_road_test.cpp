// Road of the card taken out while driving: both card nodes go and the card
// monitor gets the partition's removal; the controller stops the recorder,
// announces the missing card every 7 s and after about 42 s writes
// "sd_fail_state" into the flash log and reboots.
#include <string>

#include "road_fixture.h"

namespace {

using roadtest::RoadTest;

constexpr const char* kNoCard = "AL_noSD";

TEST_F(RoadTest, CardRemovalStopsRecordingAnnouncesAndRebootsAfterAbout42Seconds) {
  if (!layOut()) return;
  start();
  ASSERT_TRUE(waitLog("[drive_recorder] Recording Start.", 60)) << "no driving recording";

  takeCardOut();
  ASSERT_TRUE(waitLog("[v3start] Sd Card Removed. recording stop Now!", 5));
  EXPECT_TRUE(waitLog("[Menu] = 1 = CMD_NUM_EXIT", 5)) << "the recorder is told to stop";
  EXPECT_TRUE(waitFor([&] { return !cardMounted(); }, 10)) << "the card monitor did not unmount";
  EXPECT_TRUE(waitFor([&] { return fakeJournalCount(kNoCard) >= 1; }, 5)) << "no announcement";
  ASSERT_TRUE(waitFake("reboot", 50)) << "no reboot";
  EXPECT_TRUE(waitLog("[v3start] Sd Card Fail /data/runs/nand_zv_log.txt save. Reboot Now.", 1));
  // One announcement at the first second and one every 7 s until the
  // reboot at the sixth round.
  EXPECT_EQ(fakeJournalCount(kNoCard), 6);
  EXPECT_NE(tree().read("/data/runs/nand_zv_log.txt").find(" sd_fail_state\r"), std::string::npos);
  finish();
}

}  // namespace
