// card_prepare: a card inserted after the start is formatted by the layout
// file it writes, the configuration is published, and exchanging the card
// afterwards reboots the system; the watcher keeps a 500 ms pace.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "card_prepare.h"
#include "card_programs_fixture.h"
#include "clock.h"
#include "config_record.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

// These are the exact journal lines that index_of looks for.
constexpr const char* kMkfs = "/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving";
constexpr const char* kMount = "/system/bin/plix.fuse /mnt/extsd/";
constexpr const char* kWebCopy = "cp /system/share/html/* /tmp/html/";
constexpr const char* kPrompt = "/usr/bin/aplay /system/share/Audio/AL_noSD.wav";

// The layout file expected on disk when the formatter runs; the fake formatter saves a copy of it.
const char kBootLayoutFile[] =
    "[general]\nlabel=Tavor\nkeep_root_files=1\n\n"
    "[driving]\nfolders=3\nmode=driving\n\nsignature=1\n\n"
    "folder1=AlwaysMovie\nfolder1_size=296\nfolder1_percent=94\n\n"
    "folder2=MotionMovie\nfolder2_size=32\nfolder2_percent=3\n\n"
    "folder3=EventMovie\nfolder3_size=32\nfolder3_percent=3\n\n";

using CardPrepareTest = CardProgramTest;

// The card is missing at start, and its layout appears only once it has been formatted. Only 500
// ms pauses drive the callback. Before the web files are copied, the 20th pause inserts the card.
// Afterwards, pauses 1 and 3 remove and reinsert it, and pause 5 ends the watcher.
TEST_F(CardPrepareTest, CardInsertedLaterIsFormattedPublishedAndItsExchangeReboots) {
  tree().remove_card();
  card_layout(false);
  format_makes_layout();
  int waiting = 0, watching = 0;
  int prompts_before_card = -1;
  const std::string out = run(Card_Prepare_Main, {"card_prepare", "3"}, [&](uint64_t us) {
    if (us != 500000) return;
    if (index_of(kWebCopy) < 0) {
      if (++waiting == 20) {
        prompts_before_card = static_cast<int>(journal_of(kPrompt).size());
        tree().write("/dev/mmcblk0p1", "");
      }
      return;
    }
    ++watching;
    if (watching == 1) tree().remove_card();
    if (watching == 3) tree().write("/dev/mmcblk0p1", "");
    if (watching == 5) SD_Check_Run_Flag = 0;
  });
  EXPECT_EQ(prompts_before_card, 2) << "prompts on the 5th and the 19th pass";
  // The layout file as it was when the formatter ran.
  EXPECT_EQ(tree().read("/.fake/plix.cfg.at-mkfs"), kBootLayoutFile);
  ASSERT_GE(index_of(kMkfs), 0);
  // The card is formatted before it is mounted.
  EXPECT_LT(index_of(kMkfs), index_of(kMount));
  EXPECT_NE(out.find("[Card_prepare_SdCard_First_Function] PLIX detected. _2_ Mount Now.\n"), std::string::npos);
  EXPECT_TRUE(tree().exists("/data/runs/format.txt")) << "the format time";
  // Published in all places, then the web files.
  for (const char* copy : {"/mnt/extsd/config.bin", "/data/runs/config.bin", "/tmp/runs/config.bin"})
    EXPECT_EQ(tree().read(copy).size(), 500u) << copy;
  _CONFIG_DATA shared;
  memset(&shared, 0, sizeof shared);
  // The shared configuration must equal the stored file byte for byte.
  Read__shm_packet_cfg(&shared, CONFIG_DATA_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&shared), sizeof shared), tree().read("/data/runs/config.bin"));
  EXPECT_TRUE(tree().exists("/tmp/html/index.html"));
  // Removing the card reboots nothing; putting one in does, once.
  const std::vector<std::string> reboots = journal_of("/sbin/reboot");
  // The removal at pause 1 causes no reboot; the reinsertion at pause 3 causes exactly one, after
  // the web copy.
  EXPECT_EQ(reboots.size(), 1u);
  EXPECT_GT(index_of("/sbin/reboot"), index_of(kWebCopy));
  EXPECT_NE(out.find("===start_info===: card_prepare_2019.05.31_v0.05.31 \r\n"), std::string::npos);
  EXPECT_NE(out.find("[gps_daemon] Start Cfg_Model_Number=3 "), std::string::npos) << out;
}

// Without format_makes_layout, the check still finds no layout after formatting, so the mount
// never runs. The program stops once the web files are copied.
TEST_F(CardPrepareTest, FormatWithoutLayoutLeavesTheCardUnmountedAndStillPublishes) {
  card_layout(false);
  const std::string out = run(Card_Prepare_Main, {"card_prepare", "3"}, [&](uint64_t us) {
    if (us == 500000 && index_of(kWebCopy) >= 0) SD_Check_Run_Flag = 0;
  });
  EXPECT_GE(index_of(kMkfs), 0);
  EXPECT_LT(index_of(kMount), 0) << "no layout, no mount";
  EXPECT_TRUE(tree().exists("/data/runs/format.txt")) << "the format time is stored all the same";
  EXPECT_EQ(tree().read("/tmp/runs/config.bin").size(), 500u);
  EXPECT_TRUE(journal_of("/sbin/reboot").empty());
}

// Here the watcher runs on its own thread, so the sleep hook fires on that thread and ends the
// loop at the third 500 ms pause.
TEST_F(CardPrepareTest, WatcherPausesWhileTheCardStaysIn) {
  SD_Check_Run_Flag = 1;
  std::atomic<int> pauses{0};
  clk::on_sleep([&](uint64_t us) {
    if (us == 500000 && ++pauses == 3) SD_Check_Run_Flag = 0;
  });
  std::thread watcher(SD_Check_While_Loop);
  // Polls for at most 200 × 10 ms, two seconds, while waiting for the hook to stop the watcher.
  for (int i = 0; i < 200 && SD_Check_Run_Flag.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool paced = SD_Check_Run_Flag.load() == 0;
  SD_Check_Run_Flag = 0;  // ends a watcher that never paused
  watcher.join();
  clk::on_sleep(nullptr);
  EXPECT_TRUE(paced);
  EXPECT_EQ(pauses.load(), 3);
  EXPECT_TRUE(journal_of("/sbin/reboot").empty()) << "a card that stays in is no exchange";
}

}  // namespace
