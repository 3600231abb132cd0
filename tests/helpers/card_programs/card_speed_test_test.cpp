// card_speed_test: the card it finds decides between testing at once,
// formatting first and not testing; the card size picks the test script;
// the model decides how the result is shown.
#include <filesystem>

#include "card_programs_fixture.h"
#include "card_speed_test.h"
#include "runner.h"

namespace {

namespace fs = std::filesystem;

// The journal lines these tests look for: a format shows as this whole mkfs command line, and each
// mount of the card's file system shows as this plix.fuse line.
constexpr const char* kMkfs = "/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving";
constexpr const char* kMount = "/system/bin/plix.fuse /mnt/extsd/";

class CardSpeedTest : public CardProgramTest {
 protected:
  // Puts every case on the same footing: an empty card folder, no marker that makes the fake
  // format leave a layout, and an empty journal, so index_of and journal_of see only this case's
  // commands.
  void fresh_card() {
    fs::remove_all(tree().path("/mnt/extsd"));
    fs::create_directories(tree().path("/mnt/extsd"));
    fs::remove(tree().path("/.fake/mkfs.makes-layout"));
    runner::clear_journal();
  }
};

// A card with the layout and only the layout's folders is tested at once. A stray top-level folder
// or a missing layout makes the program format first. It then tests only if the format leaves a
// layout behind; in the last case mkfs runs but wt3.sh does not.
TEST_F(CardSpeedTest, TheCardDecidesBetweenTestFormatAndNoTest) {
  struct Case {
    const char* name;
    bool layout;
    const char* stray_folder;  // a top-level folder the layout does not make
    bool format_works;
    bool formatted;
    bool tested;
    const char* message;
  };
  const Case cases[] = {
      {"layout and folders", true, nullptr, false, false, true, "Movie Directory detected. SDcard OK.."},
      {"unknown top-level folder", true, "Photos", true, true, true, "SD Directory count fail. need format."},
      {"no layout", false, nullptr, true, true, true, "PLIX not detected. need format."},
      {"format leaves no layout", false, nullptr, false, true, false, "PLIX not detected. need format."},
  };
  for (const Case& c : cases) {
    fresh_card();
    publish_model(3);
    card_layout(c.layout);
    if (c.stray_folder != nullptr) fs::create_directories(tree().path("/mnt/extsd/") + c.stray_folder);
    if (c.format_works) format_makes_layout();
    const std::string out = run(Card_Speed_Test_Main, {"card_speed_test", "3"});
    EXPECT_EQ(index_of(kMkfs) >= 0, c.formatted) << c.name;
    EXPECT_EQ(index_of("/system/app/sd_test/wt3.sh") >= 0, c.tested) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << out;
    if (c.formatted && c.tested) {
      EXPECT_NE(out.find("[Card_speed_test__First_Function] PLIX detected. _2_ Mount Now.\n"), std::string::npos);
      // A card that already had a layout is mounted once before the format and once after it,
      // giving two plix.fuse lines; a card without one gives a single line.
      EXPECT_EQ(journal_of(kMount).size(), c.layout ? 2u : 1u) << c.name;
    }
    // index_of gives -1 for a command that did not run, and -1 would pass both EXPECT_LT checks.
    // So the GE check is what proves the painter drew page 38 with 0 before the script, and with 1
    // after it.
    if (c.tested) {
      const int before = index_of("/system/bin/page_painter 38 0");
      const int test = index_of("/system/app/sd_test/wt3.sh");
      const int after = index_of("/system/bin/page_painter 38 1");
      EXPECT_LT(before, test) << c.name;
      EXPECT_LT(test, after) << c.name;
      EXPECT_GE(before, 0) << c.name;
    } else {
      EXPECT_TRUE(journal_of("/system/bin/page_painter").empty()) << c.name;
    }
    // Both front LEDs off at the end.
    EXPECT_EQ(tree().read("/sys/class/leds/front_blue/brightness").substr(0, 1), "0") << c.name;
    EXPECT_EQ(tree().read("/sys/class/leds/front_red/brightness").substr(0, 1), "0") << c.name;
  }
}

// Two sizes pick the script: 29.7 and 59.5 GiB run wt4.sh, 7.4 GiB runs wt3.sh. Model 5 draws with
// page_painter_k600, and model 6 draws nothing and prints the contents of sd_test.dat instead.
TEST_F(CardSpeedTest, CardSizeChoosesTheScriptAndModelTheResultShown) {
  struct Case {
    int model;
    const char* gib;
    const char* script;
    const char* draw_before;  // nullptr: no painter, the result is printed
  };
  const Case cases[] = {
      {3, "29.7", "/system/app/sd_test/wt4.sh", "/system/bin/page_painter 38 0"},
      {3, "7.4", "/system/app/sd_test/wt3.sh", "/system/bin/page_painter 38 0"},
      {5, "7.4", "/system/app/sd_test/wt3.sh", "/system/bin/page_painter_k600 38 0"},
      {6, "59.5", "/system/app/sd_test/wt4.sh", nullptr},
  };
  // The card and its result file are set up once; each case only clears the journal and changes
  // the model and the kernel's size line.
  card_layout(true);
  tree().write("/mnt/extsd/sd_test.dat", "1048576 bytes (1.0 MB, 1.0 MiB) copied, 0.31 s, 3.4 MB/s\n");
  for (const Case& c : cases) {
    runner::clear_journal();
    publish_model(c.model);
    card_size_gb(c.gib);
    // No model argument is given here, so the model must come from the run values that
    // publish_model wrote, which the start line checks.
    const std::string out = run(Card_Speed_Test_Main, {"card_speed_test"});
    EXPECT_GE(index_of(c.script), 0) << c.model << " " << c.gib;
    EXPECT_NE(out.find("[card_speed_test] Start Cfg_Model_Number=" + std::to_string(c.model) + " "),
              std::string::npos)
        << "the model of the run values" << out;
    if (c.draw_before != nullptr) {
      EXPECT_GE(index_of(c.draw_before), 0) << c.model;
      // When a painter shows the result, no cat of the result file reaches the journal.
      EXPECT_LT(index_of("cat /mnt/extsd/sd_test.dat"), 0) << c.model;
    } else {
      EXPECT_TRUE(journal_of("/system/bin/page_painter").empty()) << c.model;
      EXPECT_NE(out.find("1048576 bytes (1.0 MB, 1.0 MiB) copied, 0.31 s, 3.4 MB/s"), std::string::npos) << out;
    }
  }
}

TEST_F(CardSpeedTest, WithoutCardItPromptsUntilOneIsInserted) {
  tree().remove_card();
  publish_model(3);
  card_layout(true);
  int passes = 0;
  std::vector<int> prompts_at;
  // A pass counts only for a 0.5 s sleep while the card's node is missing; each pass records how
  // many no-card prompts have played so far.
  const std::string out = run(Card_Speed_Test_Main, {"card_speed_test", "3"}, [&](uint64_t us) {
    if (us != 500000 || tree().exists("/dev/mmcblk0p1")) return;
    ++passes;
    prompts_at.push_back(static_cast<int>(journal_of("/usr/bin/aplay /system/share/Audio/AL_noSD.wav").size()));
    // Creating the node on the 20th pass ends the wait, so exactly 20 passes are recorded and the
    // program goes on to test the card.
    if (passes == 20) tree().write("/dev/mmcblk0p1", "");
  });
  ASSERT_EQ(prompts_at.size(), 20u);
  EXPECT_EQ(prompts_at[3], 0);
  EXPECT_EQ(prompts_at[4], 1) << "the first prompt on the 5th pass";
  EXPECT_EQ(prompts_at[17], 1);
  EXPECT_EQ(prompts_at[18], 2) << "then every 14th";
  EXPECT_EQ(prompts_at[19], 2);
  EXPECT_GE(index_of("/system/app/sd_test/wt3.sh"), 0) << "the inserted card is tested";
  EXPECT_NE(out.find("===start_info: card_speed_test_2019.09.17_v0.00.01 \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("===build_info: "), std::string::npos);
}

}  // namespace
