/*
 * Checks how configuration records are compared and applied. Compare_Config_Data_for_Reboot sorts
 * each differing field into one of five classes (notuse, change, record, reboot, format). It logs
 * a chk=id_ line for each difference and returns the count of every class except notuse.
 * Compare_v3Cfg_Card_Nand_for_reboot compares the card record with the flash record, and
 * Compare_v3Cfg_Front_Brightness_for_reboot compares the brightness file with a record.
 * Change_Config_from_Gui_Server takes a comparison result and its count, stores the new record in
 * v3Cfg_Run_, shared memory and three config.bin files, and returns a code chosen from the class
 * counters. Every case starts from a model 3 factory record built by the fixture.
 */
#include "config_change.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "config_defaults.h"
#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_table.h"
#include "run_tables.h"
#include "shm_fixture.h"

namespace {

class ChangeClasses : public ShmTablesTest {
 protected:
  // The model globals are set first so the run tables and the factory record are built for that
  // model. The quiet console keeps the loader's log out of the cases' own captures.
  _CONFIG_DATA base(int model = 3) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    _CONFIG_DATA r;
    cfgtest::Console quiet;
    Init_Cfg_Run_Tables_All();
    Load_Factory_Reset_Config__V3_Model(&r);
    return r;
  }
  // Restores every global the cases change, including the run, card and flash records, so one
  // case's records cannot leak into the next.
  void TearDown() override {
    Cfg_Model_Number = 0;
    SdCard_In_State = 0;
    Set_Use_Model_Type_Define(0);
    v3Cfg_Run_ = v3Cfg_Card = v3Cfg_Nand = cfgtest::zero_record();
    ShmTablesTest::TearDown();
  }
};

// One row of the field-class table: the expected counter of each class after change is applied to
// a copy of the base record, and the chk=id_ identifiers that must appear in the log.
struct DiffCase {
  const char* what;
  std::function<void(_CONFIG_DATA&)> change;
  int notuse, change_n, record, reboot, format;
  std::vector<const char*> ids;
};

TEST_F(ChangeClasses, EachFieldCountsInItsClass) {
  const DiffCase cases[] = {
      {"equal", [](auto&) {}, 0, 0, 0, 0, 0, {}},
      {"rear res", [](auto& r) { r.rear_cam_res = 2; }, 1, 0, 0, 0, 0, {"01_08"}},
      {"bitrate and fps", [](auto& r) { r.vid_enc_bitrate = 0, r.fps_set = 60; }, 0, 0, 0, 1, 1, {"01_01", "05_06"}},
      {"front only", [](auto& r) { r.front_1ch_only = 1; }, 0, 0, 0, 0, 1, {"01_09"}},
      {"reboot fields",
       [](auto& r) {
         r.vid_brightness = 0, r.vid_brightness_R = 0, r.super_night_vision = 1, r.flicker_50Hz = 1;
         r.speed_disp_unit = 1, r.time_gmt = 1, r.summer_time = 1, r.wifi_stmode = 1;
       },
       0, 0, 0, 8, 0, {"01_03", "01_04", "01_05", "01_07", "04_02", "04_06", "04_07", "07_01"}},
      {"record fields",
       [](auto& r) {
         r.plate8[7] = 'Z', r.ParkingMode = 1, r.motionCValue_1080P = 0, r.motionCValue_720P = 0, r.motionBlock = 0;
         r.rear_motionBlock = 0, r.ADAS_LDWS_Sens = 3, r.ADAS_FCWS_Sens = 3;
       },
       0, 0, 8, 0, 0, {"03_08", "08_01", "08_05", "09_02", "09_04"}},
      {"notuse fields", [](auto& r) { r.format_free_size = 1, r.test_mode = 9; }, 2, 0, 0, 0, 0, {"05_05", "12_07"}},
      {"whole ssid counts once", [](auto& r) { memcpy(r.wifi_ssid, "ZZZZZZZZZZZZZZZZ", 16); }, 0, 1, 0, 0, 0, {"06_03"}},
      {"change fields",
       [](auto& r) {
         r.flip_video = 1, r.gsen_x_threshold = 1, r.ir_led_R = 1, r.AutoFormat = 1, r.stmode_pass[0] = 'q';
         r.vibrator = 0, r.Language = 5, r.lcd_swap = 2, r.rec_use_bitrate = 1, r.adas_s_fps = 3;
       },
       0, 10, 0, 0, 0, {"01_06", "02_02", "03_09", "05_04", "07_04", "09_08", "10_03", "11_10", "12_01", "12_13"}},
      {"not compared", [](auto& r) { r.model_name[0] = 'X', r.checksum ^= 1, r.cfg_ver ^= 1, r.t08_reserved[2] = 5, r.free_tail[0] = 1; },
       0, 0, 0, 0, 0, {}},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.what);
    const _CONFIG_DATA a = base();
    _CONFIG_DATA b = a;
    c.change(b);
    const _CONFIG_DATA b_before = b;
    _CONFIG_CHECK_REBOOT res;
    // Filling the result with 0x55 makes a class counter that the compare fails to write show up
    // as a mismatch instead of passing as zero.
    memset(&res, 0x55, sizeof res);
    cfgtest::Console con;
    const int n = Compare_Config_Data_for_Reboot(&a, &b, &res);
    // The returned count leaves notuse out. The reboot-fields row returns 0+0+0+8+0 = 8, while the
    // notuse-fields row returns 0 even though notuse is 2.
    EXPECT_EQ(n, c.change_n + c.record + c.reboot + c.format);
    EXPECT_EQ(res.notuse, c.notuse);
    EXPECT_EQ(res.change, c.change_n);
    EXPECT_EQ(res.record, c.record);
    EXPECT_EQ(res.reboot, c.reboot);
    EXPECT_EQ(res.format, c.format);
    // Every counted difference, notuse included, writes exactly one chk=id_ line. So the
    // whole-SSID row, which changes 16 bytes, expects one line rather than sixteen.
    EXPECT_EQ(con.count("chk=id_"), c.notuse + c.change_n + c.record + c.reboot + c.format);
    for (const char* id : c.ids) EXPECT_TRUE(con.has(std::string("chk=id_") + id + "\r")) << id;
    // The compare must leave the new record byte for byte as it found it.
    EXPECT_EQ(cfgtest::bytes_of(&b, 500), cfgtest::bytes_of(&b_before, 500));
  }
}

TEST_F(ChangeClasses, CardRatiosAreLoggedNotCounted) {
  const _CONFIG_DATA a = base();
  _CONFIG_DATA b = a;
  b.sd_mem_always_ratio = 80;
  b.sd_mem_motion_ratio = 10;
  _CONFIG_CHECK_REBOOT res{};
  cfgtest::Console con;
  // The two card ratio fields differ, yet the compare returns 0 and no class counter grows; they
  // only produce log lines. In the expected text each new value (80, 10) runs straight into the
  // next line's time prefix, so the value is printed without a line end.
  EXPECT_EQ(Compare_Config_Data_for_Reboot(&a, &b, &res), 0);
  EXPECT_EQ(res.notuse + res.change + res.record + res.reboot + res.format, 0);
  EXPECT_TRUE(con.has("cfg->sd_mem_always_ratio=94, cld->sd_mem_always_ratio=8008:05:09.042... chk=id_05_01\r"));
  EXPECT_TRUE(con.has("cfg->sd_mem_motion_ratio=3, cld->sd_mem_motion_ratio=1008:05:09.042... chk=id_05_03\r"));
}

TEST_F(ChangeClasses, CardAgainstFlashNeedsARebootClassDifference) {
  struct Case {
    std::function<void(_CONFIG_DATA&)> change;
    int result;
  };
  const Case cases[] = {
      {[](auto& r) { r.fps_set = 60; }, 1},
      {[](auto& r) { cfgtest::set_text(r.wifi_ssid, 16, "other"); }, 0},
      {[](auto& r) { r.vid_enc_bitrate = 0; }, 0},
      {[](auto& r) { r.rear_cam_res = 2; }, 0},
      {[](auto&) {}, 0},
  };
  for (const Case& c : cases) {
    v3Cfg_Card = base();
    v3Cfg_Nand = v3Cfg_Card;
    c.change(v3Cfg_Nand);
    cfgtest::Console con;
    // Among these cases only the fps_set change gives 1. An SSID change, a bitrate change alone, a
    // rear resolution change and no change all give 0.
    EXPECT_EQ(Compare_v3Cfg_Card_Nand_for_reboot(), c.result);
    EXPECT_TRUE(con.has("[v3_config] Compare nRet="));
  }
}

TEST_F(ChangeClasses, ApplyingARecordFromTheScreen) {
  struct Case {
    std::function<void(_CONFIG_DATA&)> change;
    int result;
    const char* log;
  };
  // Return codes: 1 when the format counter is above zero (the bitrate and fps pair raises both
  // format and reboot), 2 when only reboot is above zero, and 3 for the change-class lcd_swap.
  const Case cases[] = {
      {[](auto& r) { r.vid_enc_bitrate = 0, r.fps_set = 60; }, 1, "cfgCheck->format > 0 , need format here...\r"},
      {[](auto& r) { r.time_gmt = 3; }, 2, "cfgCheck->reboot > 0 , need reboot here...\r"},
      {[](auto& r) { r.lcd_swap = 1; }, 3, nullptr},
  };
  for (const Case& c : cases) {
    _CONFIG_DATA old_rec = base(3);
    v3Cfg_Run_ = old_rec;
    _CONFIG_DATA new_rec = old_rec;
    c.change(new_rec);
    // Zeroing the checksum lets the check below prove that the apply step recomputes the checksum
    // and stores it.
    new_rec.checksum = 0;
    SdCard_In_State = 1;
    std::filesystem::create_directories(tree()->path("/tmp/runs"));
    // Shared memory is cleared first so every byte found there afterwards was written by the apply
    // step.
    memset(Shm_addr_pkt_cfg, 0, kShmPktCfgSize);
    _CONFIG_CHECK_REBOOT res{};
    cfgtest::Console con;
    const int n = Compare_Config_Data_for_Reboot(&old_rec, &new_rec, &res);
    EXPECT_EQ(Change_Config_from_Gui_Server(&old_rec, &new_rec, &res, n), c.result);
    EXPECT_EQ(new_rec.checksum, getCheckSum(&new_rec));
    EXPECT_EQ(cfgtest::bytes_of(&v3Cfg_Run_, 500), cfgtest::bytes_of(&new_rec, 500));
    // Published with the tables converted from it.
    EXPECT_EQ(cfgtest::bytes_of(Shm_addr_pkt_cfg, 500), cfgtest::bytes_of(&new_rec, 500));
    // Each offset is 500 for the record plus the field's place inside its converted table. The
    // fields checked are the ones the cases change, so stale tables would show.
    EXPECT_EQ(word_at(Shm_addr_pkt_cfg, 500 + 84 + 20), new_rec.lcd_swap);   // T03 lcd_swap
    EXPECT_EQ(word_at(Shm_addr_pkt_cfg, 500 + 336 + 4), new_rec.time_gmt);  // T11 time_gmt
    EXPECT_EQ(word_at(Shm_addr_pkt_cfg, 876 + 80), new_rec.fps_set);        // V01 fps_set
    for (const char* f : {"/tmp/runs/config.bin", "/mnt/extsd/config.bin", "/data/runs/config.bin"})
      EXPECT_EQ(tree()->read(f), cfgtest::bytes_of(&new_rec, 500)) << f;
    EXPECT_TRUE(tree()->exists("/data/plix.cfg"));
    EXPECT_TRUE(tree()->exists("/data/runs/brightness_f"));
    EXPECT_TRUE(con.has("004_cfg->model_name            =KR220\n"));
    if (c.log != nullptr) {
      EXPECT_TRUE(con.has(c.log));
    }
    const std::string out = con.text();
    // The log order shows the RAM copy is written first, then the card copy, then the flash copy.
    EXPECT_LT(out.find("ZV_WriteFile_Config] fd=/tmp/runs"), out.find("ZV_WriteFile_Config] fd=/mnt/extsd"));
    EXPECT_LT(out.find("ZV_WriteFile_Config] fd=/mnt/extsd"), out.find("ZV_WriteFile_Config] fd=/data/runs"));
  }
}

TEST_F(ChangeClasses, NothingToApply) {
  _CONFIG_DATA r = base();
  _CONFIG_CHECK_REBOOT res{};
  cfgtest::Console con;
  // With a count of 0 the apply step returns 0, writes no flash file and leaves shared memory all
  // zero, but it still logs the class counters.
  EXPECT_EQ(Change_Config_from_Gui_Server(&r, &r, &res, 0), 0);
  EXPECT_FALSE(tree()->exists("/data/runs/config.bin"));
  for (int off = 0; off < kShmPktCfgSize; ++off) ASSERT_EQ(Shm_addr_pkt_cfg[off], 0) << off;
  EXPECT_TRUE(con.has("[v3_config] cfgCheck Compare nRet=0 notuse=0 change=0 record=0 reboot=0 format=0 \r\n"));
}

TEST_F(ChangeClasses, FrontBrightnessFileAgainstTheRecord) {
  _CONFIG_DATA r = base();
  r.vid_brightness = 2;
  cfgtest::Console con;
  // With no brightness_f file the result is 1.
  EXPECT_EQ(Compare_v3Cfg_Front_Brightness_for_reboot(&r), 1);
  EXPECT_TRUE(con.has("[v3_config] nand brightness_f not found  need_reBoot \r"));
  tree()->write("/data/runs/brightness_f", "2030\n");
  // The file's leading digit is what gets compared with vid_brightness. "2030" matches 2, while
  // "3030" is reported as 3 and gives 1.
  EXPECT_EQ(Compare_v3Cfg_Front_Brightness_for_reboot(&r), 0);
  tree()->write("/data/runs/brightness_f", "3030\n");
  cfgtest::Console con2;
  EXPECT_EQ(Compare_v3Cfg_Front_Brightness_for_reboot(&r), 1);
  EXPECT_TRUE(con2.has("[v3_config] nand brightness_f=3 != vid_brightness=2 need_reBoot \r\n\n"));
}

}  // namespace
