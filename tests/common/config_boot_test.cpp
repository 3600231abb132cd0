/*
 * Tests the configuration boot, which chooses between the card copy and the flash copy of a
 * 500-byte record, repairs out-of-range values and applies import files. It must leave the running
 * record, both stored copies and the log output consistent. Each row builds a fresh device tree,
 * resets globals and the fake clock through prepare, runs Load_Config_Data_Process and compares
 * v3Cfg_Run_ with a record built by valid. Rows also check which side files the boot deletes and
 * which log lines it prints. Expected records are built after the boot, because building one
 * changes global model state.
 */
#include "config_boot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "config_defaults.h"
#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_files.h"
#include "model_table.h"
#include "run_tables.h"
#include "runner.h"

namespace {

using Rec = _CONFIG_DATA;
using testsupport::DeviceTree;

// A valid record of a model, built before the boot runs.
Rec valid(int model, const std::function<void(Rec&)>& change = nullptr) {
  // The factory reset runs with the global model number set to the requested model; the previous
  // value is restored before the edit is applied.
  const int saved = Cfg_Model_Number;
  Cfg_Model_Number = model;
  Rec r;
  {
    cfgtest::Console quiet;
    Load_Factory_Reset_Config__V3_Model(&r);
  }
  Cfg_Model_Number = saved;
  if (change) change(r);
  // The checksum is recomputed after the edit, so an edited record still validates and differs
  // only in the edited field.
  r.checksum = getCheckSum(&r);
  return r;
}

// Raw 500 bytes of a record, the size the boot expects of both files.
std::string image(const Rec& r) { return cfgtest::bytes_of(&r, 500); }

// One boot scenario: setup fills the tree, result is the boot's return value, and each entry in
// logs must appear somewhere in the console output.
struct BootCase {
  const char* what;
  int model;
  std::function<void(DeviceTree*)> setup;
  int result;
  std::function<Rec()> running;     // expected running record
  bool card_is_running;             // card file holds the running record afterwards
  bool nand_is_running;             // flash file holds the running record afterwards
  std::vector<const char*> logs;
  std::vector<const char*> gone;    // files deleted by the boot
};

class ConfigBoot : public testsupport::DeviceTreeTest {
 protected:
  // Resets every global the boot reads, so rows are independent, then reinitialises the config
  // module's copies.
  void prepare(int model) {
    // Back to the fixture's clock: sleeps of earlier rows moved it on.
    struct tm t{};
    t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 8, t.tm_min = 5, t.tm_sec = 9, t.tm_isdst = -1;
    clk::fake({mktime(&t), 42517000}, {1000, 0});
    Cfg_Model_Number = model;
    Sub_Model_Number = 0;
    SdCard_In_State = 1;
    FWV_Change_Flag = 0;
    memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
    Set_Use_Model_Type_Define(model);
    cfgtest::Console quiet;
    // Init_Value_Config runs with the console muted so its output stays out of the row's captured
    // logs.
    Init_Value_Config();
  }
  // Leaves the globals at zero for other test suites.
  void TearDown() override {
    Cfg_Model_Number = 0;
    Sub_Model_Number = 0;
    SdCard_In_State = 0;
    FWV_Change_Flag = 0;
    Set_Use_Model_Type_Define(0);
    DeviceTreeTest::TearDown();
  }
};

// Card and flash locations of the record within the device tree.
const char kCard[] = "/mnt/extsd/config.bin";
const char kNand[] = "/data/runs/config.bin";

TEST_F(ConfigBoot, ChoiceBetweenCardAndFlash) {
  const Rec k3 = valid(3);
  const BootCase cases[] = {
      {"nothing stored", 3, [](DeviceTree*) {}, 0, [] { return valid(3); }, true, true,
       {"card_file_size=0 != configSize=500 Do not use.", "nand_file_size=0 != configSize=500 Do not use.",
        "card config fail, nand config fail Factory_Init Now.\r", "[Save_to_Card] ===== v3Cfg_Run__5 size= 500 ===="},
       {}},
      {"flash only", 3, [](DeviceTree* t) { t->write(kNand, image(valid(3, [](Rec& r) { r.lcd_swap = 2; }))); }, 0,
       [] { return valid(3, [](Rec& r) { r.lcd_swap = 2; }); }, true, true,
       {"nand model_num=3 == Cfg_Model_Number=3 Use it.", "[Save_to_Card] ===== v3Cfg_Run__4 size= 500 ===="}, {}},
      {"card only", 3, [](DeviceTree* t) { t->write(kCard, image(valid(3, [](Rec& r) { r.lcd_swap = 3; }))); }, 0,
       [] { return valid(3, [](Rec& r) { r.lcd_swap = 3; }); }, true, true,
       {"card model_num=3 == Cfg_Model_Number=3 Use it. errorLoad=0", "[Save_to_Nand] ===== v3Cfg_Run__3 size= 500 ===="},
       {}},
      {"both equal", 3,
       [&](DeviceTree* t) {
         // Identical copies: compared with nothing different, giving result 0.
         t->write(kCard, image(k3));
         t->write(kNand, image(k3));
       },
       0, [] { return valid(3); }, true, true, {"Compare nRet=0 notuse=0"}, {}},
      {"frame rate differs", 3,
       [](DeviceTree* t) {
         // Only fps_set differs: the card wins and the boot returns 1, unlike the ssid row, which
         // also differs but returns 0.
         t->write(kCard, image(valid(3, [](Rec& r) { r.fps_set = 60; })));
         t->write(kNand, image(valid(3)));
       },
       1, [] { return valid(3, [](Rec& r) { r.fps_set = 60; }); }, true, true, {"chk=id_05_06\r"}, {}},
      {"ssid differs", 3,
       [](DeviceTree* t) {
         t->write(kCard, image(valid(3, [](Rec& r) { cfgtest::set_text(r.wifi_ssid, 16, "other"); })));
         t->write(kNand, image(valid(3)));
       },
       0, [] { return valid(3, [](Rec& r) { cfgtest::set_text(r.wifi_ssid, 16, "other"); }); }, true, true, {"chk=id_06_03\r"},
       {}},
      {"card 499 bytes", 3,
       [](DeviceTree* t) {
         // A card file of any size other than 500 is ignored, and the flash record is used and
         // written back to the card.
         t->write(kCard, image(valid(3)).substr(0, 499));
         t->write(kNand, image(valid(3, [](Rec& r) { r.lcd_swap = 5; })));
       },
       0, [] { return valid(3, [](Rec& r) { r.lcd_swap = 5; }); }, true, true,
       {"card_file_size=499 != configSize=500 Do not use."}, {}},
      {"card 501 bytes", 3,
       [](DeviceTree* t) {
         t->write(kCard, image(valid(3)) + "x");
         t->write(kNand, image(valid(3, [](Rec& r) { r.lcd_swap = 5; })));
       },
       0, [] { return valid(3, [](Rec& r) { r.lcd_swap = 5; }); }, true, true,
       {"card_file_size=501 != configSize=500 Do not use."}, {}},
      {"card of another model with override", 3,
       [](DeviceTree* t) {
         t->write(kCard, image(valid(5, [](Rec& r) { r.lcd_swap = 6; })));
         t->write("/mnt/extsd/cfg_modelname.txt", "KR220\n");
       },
       0,
       [] {
         // Expected record: the card's model-5 values under the override name, with 1890 in the
         // top 16 bits of cfg_ver and the low 16 bits kept.
         Rec r = valid(5, [](Rec& x) { x.lcd_swap = 6; });
         cfgtest::set_text(r.model_name, 12, "KR220");
         // This changes the model global; the loop resets it right after running().
         Cfg_Model_Number = 3;
         FW_Version_Info_Define_Function(3);
         r.cfg_ver = (r.cfg_ver & 0xFFFF) | (1890u << 16);
         r.checksum = getCheckSum(&r);
         return r;
       },
       true, true,
       {"card model_num=5 != Cfg_Model_Number=3 Check cfg_modelname.txt",
        "cfg_ModelNum_card=3 == Cfg_Model_Number=3 Use it. Write again", "[Check_fwv] check fw version number change=yes.\r"},
       {"/mnt/extsd/cfg_modelname.txt"}},
      {"card of another model without override", 3,
       [](DeviceTree* t) {
         // Without an override file the model-5 card is rejected and the flash record is used.
         t->write(kCard, image(valid(5)));
         t->write(kNand, image(valid(3, [](Rec& r) { r.lcd_swap = 1; })));
       },
       0, [] { return valid(3, [](Rec& r) { r.lcd_swap = 1; }); }, true, true,
       {"cfg_ModelNum_card=0 != Cfg_Model_Number=3 Do not Use."}, {}},
      {"card repaired", 3, [](DeviceTree* t) { t->write(kCard, image(valid(3, [](Rec& r) { r.vid_brightness = 9; }))); },
       0, [] { return valid(3); }, true, true, {"err=id_01_03\r", "read_ok errorLoad=1"}, {}},
      {"card with a card import", 3,
       [](DeviceTree* t) {
         t->write(kCard, image(valid(3)));
         t->write(kNand, image(valid(3)));
         // Import with one value per id: lcd_swap becomes 7 and plate8 becomes CAR-1, and the file
         // is deleted afterwards.
         t->write("/mnt/extsd/config.ini", "id_11_10 7\nid_03_08 CAR-1\n");
       },
       0,
       [] {
         return valid(3, [](Rec& r) {
           r.lcd_swap = 7;
           cfgtest::set_text(r.plate8, 8, "CAR-1");
         });
       },
       true, true, {"[Check_ini] sd config.ini errorTemp=0", "chk=id_11_10\r"}, {"/mnt/extsd/config.ini"}},
      {"flash of another model with flash override", 3,
       [](DeviceTree* t) {
         // A model-9 flash record is accepted when the flash override file gives a model-3 name;
         // unlike the card case, cfg_ver is not rewritten.
         t->write(kNand, image(valid(9, [](Rec& r) { r.lcd_swap = 2; })));
         t->write("/data/runs/cfg_modelname.txt", "KR220");
       },
       0,
       [] {
         Rec r = valid(9, [](Rec& x) { x.lcd_swap = 2; });
         cfgtest::set_text(r.model_name, 12, "KR220");
         r.checksum = getCheckSum(&r);
         return r;
       },
       true, true, {"cfg_ModelNum_nand=3 == Cfg_Model_Number=3 Use it. Write again"}, {"/data/runs/cfg_modelname.txt"}},
      {"flash 499 bytes", 3,
       [](DeviceTree* t) {
         t->write(kCard, image(valid(3, [](Rec& r) { r.lcd_swap = 5; })));
         t->write(kNand, image(valid(3)).substr(0, 499));
       },
       0, [] { return valid(3, [](Rec& r) { r.lcd_swap = 5; }); }, true, true,
       {"nand_file_size=499 != configSize=500 Do not use.", "[Save_to_Nand] ===== v3Cfg_Run__3 size= 500 ===="}, {}},
      {"flash repaired", 3, [](DeviceTree* t) { t->write(kNand, image(valid(3, [](Rec& r) { r.vid_brightness = 9; }))); },
       0, [] { return valid(3); }, true, true,
       {"err=id_01_03\r", "Load nand_file_size=500 == configSize=500 read_ok errorLoad=1",
        "[Save_to_Card] ===== v3Cfg_Run__4 size= 500 ===="},
       {}},
      {"flash of another model with card override", 3,
       [](DeviceTree* t) {
         t->write(kNand, image(valid(9, [](Rec& r) { r.lcd_swap = 2; })));
         // The override text is accepted with a CRLF ending here, an LF ending or no ending in the
         // other rows.
         t->write("/mnt/extsd/cfg_modelname.txt", "KR220\r\n");
       },
       0,
       [] {
         Rec r = valid(9, [](Rec& x) { x.lcd_swap = 2; });
         cfgtest::set_text(r.model_name, 12, "KR220");
         r.checksum = getCheckSum(&r);
         return r;
       },
       true, true, {"card cfg_modelname model_num=3 == Cfg_Model_Number=3 Use it. Write again"},
       {"/mnt/extsd/cfg_modelname.txt"}},
      {"flash of another model without override", 3, [](DeviceTree* t) { t->write(kNand, image(valid(9))); }, 0,
       [] { return valid(3); }, true, true,
       {"nand model_num=9 != Cfg_Model_Number=3 Check cfg_modelname.txt",
        "cfg_ModelNum_nand=0 != Cfg_Model_Number=3 Do not Use.\r\n",
        "card config fail, nand config fail Factory_Init Now.\r"},
       {}},
      {"flash with a flash import", 3,
       [](DeviceTree* t) {
         t->write(kNand, image(valid(3)));
         t->write("/data/runs/config.ini", "id_10_02 3\r\n");
       },
       0, [] { return valid(3, [](Rec& r) { r.aud_output_vol = 3; }); }, true, true,
       {"[Check_ini] nand config.ini errorTemp=0"}, {"/data/runs/config.ini"}},
      {"factory, both imports: the card wins", 3,
       [](DeviceTree* t) {
         // With no stored record, both imports apply to factory values; the card's 1 beats the
         // flash's 2, and both files are removed.
         t->write("/mnt/extsd/config.ini", "id_11_10 1\n");
         t->write("/data/runs/config.ini", "id_11_10 2\n");
       },
       0, [] { return valid(3, [](Rec& r) { r.lcd_swap = 1; }); }, true, true,
       {"[Check_ini] 0_0 sd config.ini errorLoad=0"}, {"/mnt/extsd/config.ini", "/data/runs/config.ini"}},
      {"factory, flash import only", 3, [](DeviceTree* t) { t->write("/data/runs/config.ini", "id_11_10 2\n"); }, 0,
       [] { return valid(3, [](Rec& r) { r.lcd_swap = 2; }); }, true, true,
       {"[Check_ini] 0_0 nand config.ini errorLoad=0"}, {"/data/runs/config.ini"}},
      {"factory, import out of range is repaired", 3,
       [](DeviceTree* t) { t->write("/mnt/extsd/config.ini", "id_01_03 9\n"); }, 0, [] { return valid(3); }, true, true,
       {"err=id_01_03\r", "[Check_ini] 0_0 sd config.ini errorLoad=1"}, {}},
      {"sub-model installed from the card", 1,
       [](DeviceTree* t) {
         // A zvmodelname.txt on the card turns model 1 into a sub-model, whose record gets the
         // factory plate and SSID shown.
         t->write(kNand, image(valid(1)));
         t->write("/mnt/extsd/zvmodelname.txt", "W6\n");
       },
       0,
       [] {
         return valid(1, [](Rec& r) {
           cfgtest::set_text(r.plate8, 8, "MURVEN");
           cfgtest::set_text(r.wifi_ssid, 16, "MURVEN_W6_0509");
         });
       },
       true, true, {"card valid New_Model=3 Use it.", "[v3_config] Factory_Init__Plate_SSID__All \r\n"},
       {"/mnt/extsd/zvmodelname.txt"}},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceTree fresh;  // a clean tree per row
    prepare(c.model);
    c.setup(&fresh);
    cfgtest::Console con;
    // Argument 0 is the normal start; 1 is the test mode exercised further down.
    const int result = Load_Config_Data_Process(0);
    const std::string out = con.text();
    EXPECT_EQ(result, c.result);
    // running() may change Cfg_Model_Number, so the row's model is restored before comparing.
    Rec want = c.running();
    Cfg_Model_Number = c.model;
    // Compared as raw bytes, so every byte including the checksum must match.
    EXPECT_EQ(image(v3Cfg_Run_), image(want));
    if (c.card_is_running) {
      EXPECT_EQ(fresh.read(kCard), image(v3Cfg_Run_));
    }
    if (c.nand_is_running) {
      EXPECT_EQ(fresh.read(kNand), image(v3Cfg_Run_));
    }
    for (const char* l : c.logs) EXPECT_NE(out.find(l), std::string::npos) << l;
    for (const char* f : c.gone) EXPECT_FALSE(fresh.exists(f)) << f;
    // Every boot writes the model number followed by a newline to modelname.num.
    EXPECT_EQ(fresh.read("/data/runs/modelname.num"), std::to_string(c.model) + "\n");
    EXPECT_EQ(Cfg_T07_VerSet_.model_number, c.model);
    EXPECT_EQ(Cfg_T07_VerSet_.sub_model_number, Sub_Model_Number);
    EXPECT_NE(out.find("[v3_config] osd_ModelName="), std::string::npos);
  }
}

TEST_F(ConfigBoot, FirmwareChangeRefreshesTheCardAndKeepsTheDate) {
  prepare(3);
  Rec old = valid(3);
  // cfg_ver packs 1170 in the top 16 bits and 25 and 12 in the low two bytes. After the firmware
  // change only the top 16 bits change, to 1890, and the card is rewritten.
  old.cfg_ver = (1170u << 16) | (25u << 8) | 12u;
  tree()->write(kCard, image(old));
  cfgtest::Console con;
  EXPECT_EQ(Load_Config_Data_Process(0), 0);
  EXPECT_EQ(FWV_Change_Flag, 1);
  EXPECT_EQ(v3Cfg_Run_.cfg_ver, (1890u << 16) | (25u << 8) | 12u);
  EXPECT_EQ(tree()->read(kCard), image(v3Cfg_Run_));
}

TEST_F(ConfigBoot, NoRebootWhenTheFlashCopyCannotBeWritten) {
  prepare(3);
  tree()->write(kCard, image(valid(3, [](Rec& r) { r.fps_set = 60; })));
  tree()->write(kNand, image(valid(3)));
  // A directory at config.bin.new makes the flash write fail. The boot still returns 0, reports on
  // stderr and runs with the card's 60 fps.
  std::filesystem::create_directories(tree()->path("/data/runs/config.bin.new"));  // blocks the flash write
  const Rec old_flash = valid(3);
  cfgtest::Console con;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Load_Config_Data_Process(0), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nand config.bin not saved, reboot skipped"), std::string::npos) << err;
  EXPECT_EQ(tree()->read(kNand), image(old_flash));  // the old copy is still whole
  EXPECT_EQ(v3Cfg_Run_.fps_set, 60);
}

TEST_F(ConfigBoot, TestModeFileOnlyWithoutReboot) {
  for (int differ = 0; differ <= 1; ++differ) {
    DeviceTree fresh;
    prepare(3);
    fresh.write(kCard, image(valid(3, [&](Rec& r) { r.fps_set = differ ? 60 : 30; })));
    fresh.write(kNand, image(valid(3)));
    fresh.write("/mnt/extsd/config.txt", "id_13_02 3300\n");
    cfgtest::Console con;
    // In test mode the result follows whether the copies differ, and the config.txt voltage
    // setting is logged only when they are equal.
    EXPECT_EQ(Load_Config_Data_Process(1), differ);
    EXPECT_EQ(con.has("[config.txt] Test Set Voltate."), differ == 0);
    EXPECT_TRUE(con.has("[Config_Print] ===== v3Cfg_Run__7 size= 500 ==== \r\n"));
    EXPECT_TRUE(con.has("004_cfg->model_name            =KR220\n"));
  }
}

TEST_F(ConfigBoot, OverLongCardFileIsReplacedByAWholeRecord) {
  prepare(3);
  // On this start the 700-byte card file is ignored and replaced by a 500-byte record. The second
  // start therefore reads both copies and keeps the flash's lcd_swap of 1.
  tree()->write(kCard, image(valid(3)) + std::string(200, 'x'));
  tree()->write(kNand, image(valid(3, [](Rec& r) { r.lcd_swap = 1; })));
  {
    cfgtest::Console con;
    Load_Config_Data_Process(0);
  }
  EXPECT_EQ(tree()->read(kCard).size(), 500u);
  // The next start uses both copies.
  prepare(3);
  cfgtest::Console con;
  EXPECT_EQ(Load_Config_Data_Process(0), 0);
  EXPECT_TRUE(con.has("card model_num=3 == Cfg_Model_Number=3 Use it."));
  EXPECT_EQ(v3Cfg_Run_.lcd_swap, 1);
}

TEST_F(ConfigBoot, FlashOnlyStartNeverTouchesTheCard) {
  struct Case {
    const char* what;
    std::function<void(DeviceTree*)> setup;
    std::function<Rec()> running;
    const char* log;
  };
  const Case cases[] = {
      {"no flash file", [](DeviceTree*) {}, [] { return valid(3); },
       "Load_Config_Nand_for_Sd_First nand_file_size=0 != configSize=500 Factory_Init"},
      {"short flash file", [](DeviceTree* t) { t->write(kNand, image(valid(3)).substr(0, 499)); }, [] { return valid(3); },
       "nand_file_size=499 != configSize=500 Factory_Init"},
      {"other model", [](DeviceTree* t) { t->write(kNand, image(valid(6))); }, [] { return valid(3); },
       "cfg_ModelNum_nand=6 != Cfg_Model_Number=3 Factory_Init"},
      {"valid with import",
       [](DeviceTree* t) {
         t->write(kNand, image(valid(3, [](Rec& r) { r.lcd_swap = 1; })));
         t->write("/data/runs/config.ini", "id_10_02 0\n");
       },
       [] {
         return valid(3, [](Rec& r) {
           r.lcd_swap = 1;
           r.aud_output_vol = 0;
         });
       },
       "[Check_ini] Load_Config_Nand_for_Sd_First nand_first config.ini errorLoad=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceTree fresh;
    prepare(3);
    c.setup(&fresh);
    // An override file is placed in every row and must be gone afterwards, even when the flash
    // record isn't used.
    fresh.write("/data/runs/cfg_modelname.txt", "K600");
    const Rec want = c.running();
    cfgtest::Console con;
    // Reads flash only: a missing, short or wrong-model file falls back to factory values, and in
    // every row the result is written back to flash.
    Load_Config_Nand_for_Sd_First();
    EXPECT_EQ(image(v3Cfg_Run_), image(want));
    EXPECT_EQ(fresh.read(kNand), image(v3Cfg_Run_));
    EXPECT_FALSE(fresh.exists(kCard));
    EXPECT_FALSE(fresh.exists("/data/runs/cfg_modelname.txt"));
    EXPECT_TRUE(con.has(c.log)) << con.text();
  }
}

TEST_F(ConfigBoot, ModuleStartFillsFactoryCopiesAndStartValues) {
  // The model is set directly, without prepare, so that Init_Value_Config's own start values are
  // what gets checked.
  Cfg_Model_Number = 6;
  Set_Use_Model_Type_Define(6);
  FWV_Change_Flag = 1;
  const Rec f = valid(6);
  cfgtest::Console con;
  Init_Value_Config();
  // The run, card and flash copies all start as the model's factory record, the temp copy as
  // zeros, the frame rate as 60 and the firmware flag as cleared.
  EXPECT_EQ(image(v3Cfg_Run_), image(f));
  EXPECT_EQ(image(v3Cfg_Card), image(f));
  EXPECT_EQ(image(v3Cfg_Nand), image(f));
  EXPECT_EQ(image(v3Cfg_Temp), std::string(500, '\0'));
  EXPECT_EQ(Cfg_V01_Videos_.fps_set, 60);
  EXPECT_EQ(FWV_Change_Flag, 0);
  // Init_System_Config is only run here, with no result checked.
  Init_System_Config();
}

}  // namespace
