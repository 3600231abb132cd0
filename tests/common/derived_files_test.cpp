/*
 * Checks the small files derived from configuration and boot state: brightness, frame rate,
 * language and panel code on flash, and moving flash logs to the card. Each test runs in a device
 * tree fixture rooted in a scratch directory. runner::journal records the shell commands issued.
 */
#include "derived_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config_test_support.h"
#include "device_tree.h"
#include "runner.h"

namespace {

class DerivedFiles : public testsupport::DeviceTreeTest {};

TEST_F(DerivedFiles, BrightnessFilesCarryLevelFlickerAndFrameRate) {
  _CONFIG_DATA r = cfgtest::zero_record();
  r.flicker_50Hz = 0;
  r.fps_set = 60;
  cfgtest::Console con;
  // With third argument 1, inputs 2 and 4 are written as 3 and 5; each is followed by flicker_50Hz
  // 0 and fps_set 60, giving "3060" and "5060".
  Save_brightness_nand_data_night__flicker__fps(2, 4, 1, &r);
  EXPECT_EQ(tree()->read("/data/runs/brightness_f"), "3060\n");
  EXPECT_EQ(tree()->read("/data/runs/brightness_r"), "5060\n");
  EXPECT_TRUE(con.has("[v3start] save nand brightness file 3_5 flicker_50Hz=0 fps_set=60 \r\n"));
  EXPECT_EQ(runner::journal()[0], "echo 3060 > /data/runs/brightness_f");
  // The front file's leading digit, 3 here, is returned; a missing file gives -1.
  EXPECT_EQ(Check_Front_Camera_Type_from_Nand_file(), 3);
  // With third argument 0, the levels 1 and 2 are written as given, with no flicker or frame-rate
  // digits.
  Save_brightness_nand_data_night(1, 2, 0);
  EXPECT_EQ(tree()->read("/data/runs/brightness_f"), "1\n");
  EXPECT_EQ(tree()->read("/data/runs/brightness_r"), "2\n");
  std::filesystem::remove(tree()->path("/data/runs/brightness_f"));
  EXPECT_EQ(Check_Front_Camera_Type_from_Nand_file(), -1);
}

TEST_F(DerivedFiles, FrameRateAndLanguageFiles) {
  cfgtest::Console con;
  Save_fps_set__nand_data(60);
  // Only 60 leaves a file, holding "6"; 30 removes it.
  EXPECT_EQ(tree()->read("/data/runs/fps_set.txt"), "6\n");
  Save_fps_set__nand_data(30);
  EXPECT_FALSE(tree()->exists("/data/runs/fps_set.txt"));
  EXPECT_TRUE(con.has("[v3start] save nand fps_set.txt file=30 \r\n"));
  Make_zvlang_txt_for_All(7);
  EXPECT_EQ(tree()->read("/data/runs/zvlang.txt"), "7\n");
}

TEST_F(DerivedFiles, PanelCodeFileMovesFromTheCard) {
  struct Case {
    const char* card;
    const char* flash;  // nullptr: removed
  };
  // The card digits 6, 8 and 9 map to a panel line on flash, a trailing newline included; 7 or
  // text removes the flash file. The card file is removed in every case.
  const Case cases[] = {{"6", "6=ili9486\n"}, {"8\n", "8=ili9488\n"}, {"9", "9=ili9488_ips\n"}, {"7", nullptr}, {"x", nullptr}};
  for (const Case& c : cases) {
    tree()->write("/data/runs/lcd_modelname.txt", "old\n");
    tree()->write("/mnt/extsd/lcd_modelname.txt", c.card);
    cfgtest::Console con;
    Make_LCD_ModelName_txt_file();
    EXPECT_FALSE(tree()->exists("/mnt/extsd/lcd_modelname.txt")) << c.card;
    if (c.flash != nullptr) {
      EXPECT_EQ(tree()->read("/data/runs/lcd_modelname.txt"), c.flash);
    } else {
      EXPECT_FALSE(tree()->exists("/data/runs/lcd_modelname.txt")) << c.card;
    }
    EXPECT_TRUE(con.has("[v3start] /mnt/extsd/lcd_modelname.txt file exist. copy to nand. \r\n"));
  }
  // Without the card file the flash file is left alone.
  tree()->write("/data/runs/lcd_modelname.txt", "8=ili9488\n");
  // Without a card file the call returns a negative value.
  EXPECT_LT(Make_LCD_ModelName_txt_file(), 0);
  EXPECT_EQ(tree()->read("/data/runs/lcd_modelname.txt"), "8=ili9488\n");
}

TEST_F(DerivedFiles, FlashLogsMoveToTheCardWithTheirWeights) {
  tree()->write("/data/runs/rec_err_11.txt", "e11\n");
  tree()->write("/data/runs/rec_err_13.txt", "e13\n");
  tree()->write("/data/runs/rec_log.txt", "rec\n");
  tree()->write("/data/runs/nand_zv_log.txt", "zv\n");
  tree()->write("/mnt/extsd/zv_log.txt", "old\n");
  cfgtest::Console con;
  // Each moved file sets one bit. The two error logs and the controller log are appended to the
  // card's zv_log after its old text, and the recorder log becomes rec_log on the card.
  EXPECT_EQ(MoveData_Nand_to_SdCard__Booting(), 1 + 2 + 4 + 8);
  EXPECT_EQ(tree()->read("/mnt/extsd/zv_log.txt"), "old\ne11\ne13\nzv\n");
  EXPECT_EQ(tree()->read("/mnt/extsd/rec_log.txt"), "rec\n");
  for (const char* f : {"/data/runs/rec_err_11.txt", "/data/runs/rec_err_13.txt", "/data/runs/rec_log.txt",
                        "/data/runs/nand_zv_log.txt"})
    EXPECT_FALSE(tree()->exists(f)) << f;
  EXPECT_TRUE(con.has("[v3_config] MoveData_Nand_to_SdCard__Booting.=15 \r\n"));
  const auto j = runner::journal();
  EXPECT_EQ(j.front(), "cat /data/runs/rec_err_11.txt >> /mnt/extsd/zv_log.txt");
  EXPECT_EQ(j[1], "rm /data/runs/rec_err_11.txt");
}

TEST_F(DerivedFiles, FlashLogStaysWhenTheCardCannotTakeIt) {
  tree()->write("/data/runs/nand_zv_log.txt", "zv\n");
  tree()->write("/data/runs/rec_log.txt", "rec\n");
  std::filesystem::create_directories(tree()->path("/mnt/extsd/zv_log.txt"));  // cannot be appended to
  cfgtest::Console con;
  // Bit 4 is the recorder log, which still moves; the controller log cannot be appended to a
  // directory, so it stays on flash.
  EXPECT_EQ(MoveData_Nand_to_SdCard__Booting(), 4);
  EXPECT_EQ(tree()->read("/data/runs/nand_zv_log.txt"), "zv\n");
  EXPECT_FALSE(tree()->exists("/data/runs/rec_log.txt"));
}

TEST_F(DerivedFiles, NoFlashLogsRunsNothing) {
  cfgtest::Console con;
  EXPECT_EQ(MoveData_Nand_to_SdCard__Booting(), 0);
  EXPECT_TRUE(runner::journal().empty());
  EXPECT_TRUE(con.has("[v3_config] MoveData_Nand_to_SdCard__Booting.=0 \r\n"));
}

}  // namespace
