// config_loader: the card decides the mount and the unmount; without a model
// the card's record is published, and a card without one publishes nothing.
#include <cstring>
#include <regex>

#include "card_programs_fixture.h"
#include "config_loader.h"
#include "config_record.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

// Their journal positions show whether the card was mounted as FAT and unmounted, and in which
// order.
constexpr const char* kFatMount = "/bin/mount -t vfat /dev/mmcblk0p1 /mnt/extsd";
constexpr const char* kUnmount = "/bin/umount /mnt/extsd";

using ConfigLoaderTest = CardProgramTest;

// Reads the whole shared pkt_cfg record into a zeroed struct and returns its bytes, so it can be
// compared as a string with a saved file or with all zeros.
std::string shared_record() {
  _CONFIG_DATA r;
  memset(&r, 0, sizeof r);
  Read__shm_packet_cfg(&r, CONFIG_DATA_SIZE);
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

TEST_F(ConfigLoaderTest, WithAModelTheCardLayoutDecidesTheUnmount) {
  struct Case {
    bool layout;
    bool fat;  // mounted as FAT and unmounted at the end
  };
  // A card with the layout is reached through plix.fuse and left mounted; a card without one is
  // mounted as FAT and unmounted at the end. Either way the record is saved as 500 bytes, and the
  // shared area matches the /tmp copy.
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    runner::clear_journal();
    card_layout(c.layout);
    const std::string out = run(Config_Loader_Main, {"config_loader", "3"});
    EXPECT_EQ(index_of(kFatMount) >= 0, c.fat) << c.layout;
    EXPECT_EQ(index_of(kUnmount) >= 0, c.fat) << c.layout;
    EXPECT_EQ(index_of("/system/bin/plix.fuse /mnt/extsd/") >= 0, c.layout);
    EXPECT_EQ(tree().read("/data/runs/config.bin").size(), 500u);
    EXPECT_EQ(shared_record(), tree().read("/tmp/runs/config.bin"));
    EXPECT_NE(out.find("[config_loader] Start Arg_Model_Number=3  Sub_Model_Number="), std::string::npos) << out;
    EXPECT_NE(out.find("[config_loader] printf v3Cfg_Run_ osd="), std::string::npos);
  }
}

TEST_F(ConfigLoaderTest, WithoutAModelTheCardRecordIsPublished) {
  // With no model argument, the model 4 factory record on the card must become the published
  // record: the start line names model 4, and the card file's 500 bytes are reported.
  const std::string card = factory_record(4);
  tree().write("/mnt/extsd/config.bin", card);
  const std::string out = run(Config_Loader_Main, {"config_loader"});
  EXPECT_NE(out.find("[config_loader] Start Arg_Model_Number=4  Sub_Model_Number="), std::string::npos) << out;
  EXPECT_NE(out.find("bytesCard=500 \r\n"), std::string::npos);
  EXPECT_EQ(shared_record().substr(8, 11), card.substr(8, 11)) << "the card's model name";
  EXPECT_EQ(tree().read("/data/runs/config.bin").size(), 500u);
  EXPECT_GE(index_of(kFatMount), 0);
  EXPECT_GT(index_of(kUnmount), index_of(kFatMount));
  EXPECT_NE(out.find("===start_info===: config_loader_2019.05.31_v0.05.31 \r\n"), std::string::npos);
  // The program's own compile date and time, as the service page shows the painter's.
  EXPECT_TRUE(std::regex_search(out, std::regex("=== [A-Z][a-z]{2} [ 1-3][0-9] 20[0-9]{2}_[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \r\n")))
      << out;
  // The regex accepts any compile stamp; this check rules out one fixed stamp in its place.
  EXPECT_EQ(out.find("=== Apr 19 2021_"), std::string::npos);
  EXPECT_NE(out.find("[config_loader] Process test start!! v_DebugLv=0 \r\n"), std::string::npos);
}

// The card's file is outside input: its fields are range-checked as the
// controller checks every record it loads, before any copy is written.
TEST_F(ConfigLoaderTest, WithoutAModelTheCardRecordIsRangeCheckedBeforeItIsPublished) {
  // Worked case: speed_disp_unit 99 and SaveDuration -7 are out of range. Each of the three copies
  // must bring the unit back to the factory value and set SaveDuration to 20, while still keeping
  // the card's model name.
  std::string card = factory_record(4);
  _CONFIG_DATA r;
  memcpy(&r, card.data(), sizeof r);
  const int32_t unit = r.speed_disp_unit;
  r.speed_disp_unit = 99;
  r.SaveDuration = -7;
  card.assign(reinterpret_cast<const char*>(&r), sizeof r);
  tree().write("/mnt/extsd/config.bin", card);
  run(Config_Loader_Main, {"config_loader"});
  for (const std::string& copy : {shared_record(), tree().read("/data/runs/config.bin"),
                                  tree().read("/tmp/runs/config.bin")}) {
    ASSERT_EQ(copy.size(), sizeof r);
    _CONFIG_DATA published;
    memcpy(&published, copy.data(), sizeof published);
    EXPECT_EQ(published.speed_disp_unit, unit);
    EXPECT_EQ(published.SaveDuration, 20);
    EXPECT_EQ(memcmp(published.model_name, r.model_name, sizeof r.model_name), 0) << "still the card's record";
  }
}

TEST_F(ConfigLoaderTest, WithoutAModelOrCardRecordNothingIsPublished) {
  struct Case {
    const char* name;
    std::string card_file;  // "" none
  };
  // Model 0 gives no model, and the fourth argument sets the debug level checked below. Neither a
  // missing nor a 200-byte card file may write any copy, change the card file or fill the shared
  // area, and the card is still unmounted.
  const Case cases[] = {{"no config.bin", ""}, {"short config.bin", std::string(200, '\1')}};
  for (const Case& c : cases) {
    runner::clear_journal();
    if (!c.card_file.empty()) tree().write("/mnt/extsd/config.bin", c.card_file);
    const std::string out = run(Config_Loader_Main, {"config_loader", "0", "0", "2"});
    for (const char* copy : {"/data/runs/config.bin", "/tmp/runs/config.bin", "/data/plix.cfg"})
      EXPECT_FALSE(tree().exists(copy)) << c.name << " " << copy;
    EXPECT_EQ(tree().read("/mnt/extsd/config.bin"), c.card_file) << c.name;
    EXPECT_EQ(shared_record(), std::string(500, '\0')) << c.name;
    EXPECT_GE(index_of(kUnmount), 0) << c.name;
    EXPECT_NE(out.find("nothing published"), std::string::npos) << c.name << out;
    EXPECT_NE(out.find("v_DebugLv=2"), std::string::npos) << c.name;
  }
}

}  // namespace
