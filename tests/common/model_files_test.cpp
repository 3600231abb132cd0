/*
 * Tests how the configuration code picks a model from text files and names it on screen. A
 * sub-model file on the card is read, copied to /data/runs and removed, while the same file under
 * /data/runs is read where it lies. An override file gives a model number. Model numbers are
 * written to record checksums, to modelname.num and to a firmware history file on the card.
 * Overlay names are built from the model, the sub-model and the single-channel setting. Each test
 * writes files into the fixture's tree and then checks the globals, the files, the shell journal
 * and the console.
 */
#include "model_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_table.h"
#include "power_cut.h"
#include "run_tables.h"
#include "runner.h"

namespace {

class ModelFiles : public testsupport::DeviceTreeTest {
 protected:
  // The free name buffer is cleared before each test, so a name left by an earlier test cannot
  // match an expected empty string.
  void SetUp() override {
    DeviceTreeTest::SetUp();
    memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
  }
  // The functions under test read these globals and the run record. Resetting them here keeps one
  // test's model, sub-model, firmware flag or single-channel setting from reaching the next.
  void TearDown() override {
    Cfg_Model_Number = 0;
    Sub_Model_Number = 0;
    FWV_Change_Flag = 0;
    memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
    v3Cfg_Run_ = cfgtest::zero_record();
    DeviceTreeTest::TearDown();
  }
};

// Line ends are stripped before matching, so "K410\r\n" still gives sub-model 2. Names that match
// nothing give either 0 ("X", empty) or 1. With 1 the text is kept as a free name of at most 11
// characters, as "My Fleet Car 2024" becomes "My Fleet Ca". Whatever the result, the card file is
// copied and then removed.
TEST_F(ModelFiles, CardSubModelFileIsClassifiedCopiedAndDeleted) {
  struct Case {
    const char* content;
    int sub;
    const char* free_name;  // Sub_ModelName_Char afterwards
  };
  const Case cases[] = {
      {"K410\n", 2, ""},        // a plain line end does not make it a free name
      {"K410\r\n", 2, ""},
      {"W6", 3, ""},
      {"W6\n", 3, ""},
      {"T3XSE", 4, ""},
      {"T3XSE\n", 4, ""},
      {"T3XSE2", 1, "T3XSE2"},
      {"K4100", 1, "K4100"},
      {"X", 0, ""},
      {"X\n", 0, ""},
      {"", 0, ""},
      {"My Fleet Car 2024\n", 1, "My Fleet Ca"},  // first 11 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The buffer is cleared for each case, because a free name from an earlier case would
    // otherwise be compared with this case's empty expectation.
    memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
    tree()->write("/mnt/extsd/zvmodelname.txt", c.content);
    // The journal is cleared so that only this call's two shell lines are counted. The copy must
    // come before the removal, or the card content would be gone before it reached /data/runs.
    runner::clear_journal();
    cfgtest::Console con;
    EXPECT_EQ(Read_Sub_ModelName_from__Card_zvmodelname_txt(), c.sub);
    EXPECT_STREQ(Sub_ModelName_Char, c.free_name);
    EXPECT_FALSE(tree()->exists("/mnt/extsd/zvmodelname.txt"));
    EXPECT_EQ(tree()->read("/data/runs/zvmodelname.txt"), c.content);
    const auto j = runner::journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0], "cp /mnt/extsd/zvmodelname.txt /data/runs/zvmodelname.txt");
    EXPECT_EQ(j[1], "rm /mnt/extsd/zvmodelname.txt");
    // The console line depends on the result: any sub-model above 0 is reported as valid, and 0 as
    // invalid.
    EXPECT_TRUE(con.has(c.sub > 0 ? "[v3_config] card valid New_Model=" : "[v3_config] card inValid Model=0 Do Nout Use."));
  }
}

// The internal-storage copy is read in place, so no shell command runs and the file stays. The
// logged str shows the name with its line end stripped.
TEST_F(ModelFiles, NandSubModelFileStaysInPlace) {
  tree()->write("/data/runs/zvmodelname.txt", "W6\n");
  cfgtest::Console con;
  EXPECT_EQ(Read_Sub_ModelName_from__Nand_zvmodelname_txt(), 3);
  EXPECT_TRUE(tree()->exists("/data/runs/zvmodelname.txt"));
  EXPECT_TRUE(runner::journal().empty());
  EXPECT_TRUE(con.has("[v3_config] nand valid New_Model=3 Use it. str=W6 \r\n"));
}

// An absent file is not an error: both readers return 0 with no console text and no shell command.
TEST_F(ModelFiles, MissingSubModelFilesGiveZeroSilently) {
  cfgtest::Console con;
  EXPECT_EQ(Read_Sub_ModelName_from__Card_zvmodelname_txt(), 0);
  EXPECT_EQ(Read_Sub_ModelName_from__Nand_zvmodelname_txt(), 0);
  EXPECT_EQ(con.text(), "");
  EXPECT_TRUE(runner::journal().empty());
}

// The model number comes from an exact, case-sensitive name match, so "kr220" gives 0. The name
// buffer still receives up to 11 characters even when no model matches. The file is deleted in
// every case.
TEST_F(ModelFiles, OverrideFileGivesAModelNumberAndIsDeleted) {
  struct Case {
    const char* content;
    int model;
    const char* name;
  };
  const Case cases[] = {
      {"KR220X3\n", 4, "KR220X3"}, {"K330B", 11, "K330B"}, {"kr220", 0, "kr220"}, {"NOPE-TOO-LONG-NAME", 0, "NOPE-TOO-LO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    tree()->write("/mnt/extsd/cfg_modelname.txt", c.content);
    char name[12] = {};
    cfgtest::Console con;
    EXPECT_EQ(Read_Cfg_ModelName_txt_file_from_(name, "/mnt/extsd/cfg_modelname.txt"), c.model);
    // strnlen caps the read at the 12-byte buffer, so the check does not depend on a terminator
    // being present.
    EXPECT_EQ(std::string(name, strnlen(name, 12)), c.name);
    EXPECT_FALSE(tree()->exists("/mnt/extsd/cfg_modelname.txt"));
    EXPECT_TRUE(con.has(c.model > 0 ? "cfg valid New_Model=" : "cfg inValid Model=0 Do Nout Use."));
  }
  char name[12] = {};
  // A path with no file behind it gives model 0.
  EXPECT_EQ(Read_Cfg_ModelName_txt_file_from_(name, "/data/runs/cfg_modelname.txt"), 0);
}

// Each changer rewrites model_name and stores a matching checksum, and two of them return it.
// Model 7 is written as "TW-9900K" followed by zero bytes up to 12.
TEST_F(ModelFiles, ModelNameChangersStoreTheChecksum) {
  _CONFIG_DATA r = cfgtest::zero_record();
  memcpy(r.model_name, "XXXXXXXXXXXX", 12);
  const uint32_t sum = Change_Config_model_name_from_New_Model_Number(&r, 7);
  EXPECT_EQ(sum, getCheckSum(&r));
  EXPECT_EQ(std::string(r.model_name, 12), std::string("TW-9900K\0\0\0\0", 12));
  // Change_model_name_from_Arg_Model_Number reads the global Arg_Model_Number. It is set to 0
  // again straight after so other tests see no argument.
  Arg_Model_Number = 3;
  Change_model_name_from_Arg_Model_Number(&r);
  Arg_Model_Number = 0;
  EXPECT_EQ(std::string(r.model_name), "KR220");
  EXPECT_EQ(r.checksum, getCheckSum(&r));
  const char over[12] = "K600";
  const uint32_t sum2 = Change_Cfg_ModelName_by_cfg_modelnme_txt(&r, over);
  EXPECT_EQ(sum2, getCheckSum(&r));
  EXPECT_EQ(std::string(r.model_name), "K600");
}

// Only the first byte of the existing file is compared with the number. "3\n" with 3 is left alone
// and not logged as saved. Two-digit numbers such as 10 and 11 are written every time, because
// their first byte '1' never equals the number itself. A missing file is always written.
TEST_F(ModelFiles, ModelNumberFileComparesItsFirstByte) {
  struct Case {
    const char* before;  // nullptr: missing
    int model;
    bool rewritten;
  };
  const Case cases[] = {{nullptr, 3, true}, {"3\n", 3, false}, {"3\n", 4, true}, {"10\n", 10, true}, {"11\n", 11, true}};
  for (const Case& c : cases) {
    if (c.before != nullptr) tree()->write("/data/runs/modelname.num", c.before);
    else std::remove(tree()->path("/data/runs/modelname.num").c_str());
    runner::clear_journal();
    cfgtest::Console con;
    EXPECT_EQ(Write_data__modelname_num(c.model), c.model);
    EXPECT_TRUE(runner::journal().empty());  // no shell line truncates it
    EXPECT_EQ(tree()->read("/data/runs/modelname.num"), std::to_string(c.model) + "\n");
    EXPECT_EQ(con.has("[v3_config] save /data/runs/modelname.num \r"), c.rewritten);
  }
}

// The GPS program takes its model from this file at start: a write cut
// at its first byte must leave the number saved before.
TEST_F(ModelFiles, ModelNumberFileCutWhileWrittenKeepsTheOldNumber) {
  // The write is cut at byte 0, and the file must still read "3\n" afterwards.
  tree()->write("/data/runs/modelname.num", "3\n");
  testsupport::save_cut_at([] { Write_data__modelname_num(4); }, 0);
  EXPECT_EQ(tree()->read("/data/runs/modelname.num"), "3\n");
}

// FW_Version_Info_Define_Function must run first, because the history line takes the version from
// it: F189 for model 3 and F006 for model 8. The file is created once. Later calls append a line
// only while FWV_Change_Flag is set, and they clear the flag.
TEST_F(ModelFiles, FirmwareHistoryLineIsAppendedOnNewFirmware) {
  Cfg_Model_Number = 3;
  FW_Version_Info_Define_Function(3);
  Make_SD_Model_Name_txt_file();
  EXPECT_EQ(tree()->read("/mnt/extsd/model_KR220.txt"), "F189 KR220\r\n");
  Make_SD_Model_Name_txt_file();  // exists, no change
  EXPECT_EQ(tree()->read("/mnt/extsd/model_KR220.txt"), "F189 KR220\r\n");
  FWV_Change_Flag = 1;
  Make_SD_Model_Name_txt_file();
  EXPECT_EQ(tree()->read("/mnt/extsd/model_KR220.txt"), "F189 KR220\r\nF189 KR220\r\n");
  EXPECT_EQ(FWV_Change_Flag, 0);
  Cfg_Model_Number = 8;
  FW_Version_Info_Define_Function(8);
  Make_SD_Model_Name_txt_file();
  EXPECT_EQ(tree()->read("/mnt/extsd/model_Y8EVB.txt"), "F006 Y8EVB\r\n");
}

// Models 3, 4, 11 and 12 add "_1CH" when front_1ch_only is set, and model 2 does not. Model 1
// takes its name from the sub-model: W6, T3XSE or K410. Sub-model 1 uses the free name. With the
// suffix, the free name is cut to 7 characters so that 7 + 4 = 11 still fits, and the cut is
// written back to Sub_ModelName_Char.
TEST_F(ModelFiles, OverlayNames) {
  struct Case {
    int model, sub;
    int front_1ch_only;
    const char* free_name;
    const char* osd;
    const char* sub_name;
    const char* free_after;
  };
  const Case cases[] = {
      {3, 0, 1, "", "KR220_1CH", "", ""},
      {3, 0, 0, "", "KR220", "", ""},
      {2, 0, 1, "", "KT410", "", ""},  // not a two-channel model
      {4, 0, 1, "", "KR220X3_1CH", "", ""},
      {11, 0, 1, "", "K330B_1CH", "", ""},
      {12, 0, 1, "", "K410_1CH", "", ""},
      {12, 0, 0, "", "K410", "", ""},
      {1, 3, 1, "", "W6_1CH", "", ""},
      {1, 4, 0, "", "T3XSE", "", ""},
      {1, 2, 0, "", "K410", "", ""},
      {1, 1, 1, "ABCDEFGHIJK", "ABCDEFG_1CH", "ABCDEFG", "ABCDEFG"},
      {1, 1, 0, "ABCDEFGHIJK", "ABCDEFGHIJK", "ABCDEFGHIJK", "ABCDEFGHIJK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.osd);
    Cfg_Model_Number = c.model;
    Sub_Model_Number = c.sub;
    // The model type flags are set before the name is built. The suffix cases follow the
    // rear-channel flag, which is 0 only for model 2 in the model table test.
    Set_Use_Model_Type_Define(c.model);
    v3Cfg_Run_.front_1ch_only = c.front_1ch_only;
    memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
    memcpy(Sub_ModelName_Char, c.free_name, strlen(c.free_name));
    cfgtest::Console con;
    Make_OSD_Model_Name__for_Rec(c.model, c.sub);
    EXPECT_STREQ(Cfg_V07_VerSet_.osd_model_name, c.osd);
    EXPECT_STREQ(Cfg_V07_VerSet_.sub_model_name, c.sub_name);
    EXPECT_STREQ(Sub_ModelName_Char, c.free_after);
    EXPECT_TRUE(con.has(std::string("[v3_config] osd_ModelName=") + c.osd + " \r\n"));
  }
}

// Model 5 keeps key2_toggle as it is. Models 6 and 7 turn 1 into 0 and -3 into 1.
TEST_F(ModelFiles, KeyTwoLongPressTogglesOnlyOnModelsSixAndSeven) {
  for (int model : {5, 6, 7}) {
    Cfg_Model_Number = model;
    Cfg_T03_TuLcds_.key2_toggle = 1;
    Check_Config__Key2_Long_at_Low_s2();
    EXPECT_EQ(Cfg_T03_TuLcds_.key2_toggle, model == 5 ? 1 : 0);
    Cfg_T03_TuLcds_.key2_toggle = -3;
    Check_Config__Key2_Long_at_Low_s2();
    EXPECT_EQ(Cfg_T03_TuLcds_.key2_toggle, model == 5 ? -3 : 1);
  }
}

}  // namespace
