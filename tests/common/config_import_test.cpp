/*
 * Checks the text importers. Load_config_ini_files_from__ reads "id_TT_KK value" lines, patches
 * the matching record field, echoes each taken line with passphrases masked, recomputes the
 * checksum when any line was taken, deletes the file through an rm command and returns the number
 * of lines taken. Load_config_txt_files__for_TestMode_Only reads the same line form without a
 * record and keeps the file. For table 13 keys 01 to 04 it runs i2c commands that set board
 * voltages. Commands are observed through the runner journal.
 */
#include "config_import.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config_defaults.h"
#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "runner.h"

namespace {

class ConfigImport : public testsupport::DeviceTreeTest {
 protected:
  // The model 3 factory record is the base that each case patches.
  _CONFIG_DATA base() {
    Cfg_Model_Number = 3;
    _CONFIG_DATA r;
    cfgtest::Console quiet;
    Load_Factory_Reset_Config__V3_Model(&r);
    return r;
  }
  void TearDown() override {
    Cfg_Model_Number = 0;
    DeviceTreeTest::TearDown();
  }
};

struct ImportCase {
  const char* what;
  std::string file;
  int taken;
  std::function<void(_CONFIG_DATA&)> expect;  // applied to the base record
};

TEST_F(ConfigImport, LinesPatchTheRecord) {
  // Only lower-case id_ lines longer than nine characters count, and the characters after id_ and
  // after the table digits can be anything. The value skips blanks and reads leading digits. It is
  // 0 when there are no digits or a sign comes first, and it clamps to 2147483647 on overflow.
  const ImportCase cases[] = {
      {"LF", "id_04_06 28\n", 1, [](auto& r) { r.time_gmt = 28; }},
      {"CRLF", "id_04_06 30\r\n", 1, [](auto& r) { r.time_gmt = 30; }},
      {"no final newline", "id_01_01 0", 1, [](auto& r) { r.vid_enc_bitrate = 0; }},
      {"nine characters", "id_01_01\n", 0, [](auto&) {}},
      {"upper case", "ID_01_01 0\n", 0, [](auto&) {}},
      {"comment", "# id_01_01 0\n;x\n\n", 0, [](auto&) {}},
      {"any separators", "id_07x01:1\n", 1, [](auto& r) { r.wifi_stmode = 1; }},
      {"leading blanks", "id_03_05   11800\n", 1, [](auto& r) { r.parking_off_volt = 11800; }},
      {"no digits", "id_03_06 abc\n", 1, [](auto& r) { r.parking_off_time = 0; }},
      {"sign is not a digit", "id_03_01 -5\n", 1, [](auto& r) { r.always_mode_timeout = 0; }},
      {"digits stop", "id_03_01 45s\n", 1, [](auto& r) { r.always_mode_timeout = 45; }},
      {"overflow clamps", "id_03_01 99999999999999\n", 1, [](auto& r) { r.always_mode_timeout = 2147483647; }},
      {"ratios forced", "id_05_01 50\nid_05_02 40\nid_05_03 9\n", 3, [](auto&) {}},
      {"reserved word", "id_05_07 77\nid_10_10 5\nid_02_09 3\n", 3,
       [](auto& r) { r.t05_reserved[0] = 77, r.t10_reserved[5] = 5, r.t02_reserved[1] = 3; }},
      {"table 12 low bits", "id_12_02 70000\nid_12_13 7\n", 2,
       [](auto& r) { r.rec_f_bitrate = 70000 & 0xFFFF, r.adas_s_fps = 7; }},
      {"table 12 clamped", "id_12_03 99999999999\n", 1, [](auto& r) { r.rec_r_bitrate = 0xFFFF; }},
      {"unknown table counts", "id_13_01 1250\nid_99_01 1\nid_ab_01 1\n", 3, [](auto&) {}},
      {"unknown key counts", "id_01_11 1\nid_03_10 1\n", 2, [](auto&) {}},
      {"plate", "id_03_08 ABCDEFGHIJ\n", 1, [](auto& r) { memcpy(r.plate8, "ABCDEFGH", 8); }},
      {"short plate zero-filled", "id_03_08 XY\r\n", 1, [](auto& r) { cfgtest::set_text(r.plate8, 8, "XY"); }},
      {"ssid without line end", "id_06_03 ABC\n", 1, [](auto& r) { cfgtest::set_text(r.wifi_ssid, 16, "ABC"); }},
      {"password 20 chars", "id_06_04 0123456789ABCDEFGHIJ\n", 1,
       [](auto& r) { memcpy(r.wifi_password, "0123456789ABCDEF", 16); }},
      {"station texts", "id_07_03 home\r\nid_07_04 secret99\n", 2,
       [](auto& r) { cfgtest::set_text(r.stmode_ssid, 16, "home"), cfgtest::set_text(r.stmode_pass, 16, "secret99"); }},
      {"model name", "id_00_03 K600\n", 1, [](auto& r) { cfgtest::set_text(r.model_name, 12, "K600"); }},
      {"model name long", "id_00_03 ABCDEFGHIJKLMN\n", 1,
       [](auto& r) { cfgtest::set_text(r.model_name, 12, "ABCDEFGHIJK"); }},
      {"model name ten", "id_00_03 ABCDEFGHIJ\n", 1, [](auto& r) { cfgtest::set_text(r.model_name, 12, "ABCDEFGHIJ"); }},
      {"table 00 other key", "id_00_01 5\n", 1, [](auto&) {}},
      {"video untouched", "id_07_01 1\n", 1, [](auto& r) { r.wifi_stmode = 1; }},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.what);
    tree()->write("/data/runs/config.ini", c.file);
    _CONFIG_DATA r = base();
    _CONFIG_DATA want = r;
    c.expect(want);
    // The checksum is recomputed only when a line was taken. A file with nothing taken leaves the
    // record, checksum included, unchanged.
    if (c.taken > 0) want.checksum = getCheckSum(&want);
    cfgtest::Console con;
    EXPECT_EQ(Load_config_ini_files_from__(&r, "/data/runs/config.ini"), c.taken);
    // Text fields are cut to their size and zero-filled, without the line end: the plate to 8,
    // SSID and passwords to 16, and the model name to 11 characters in its 12. Table 12 keeps the
    // low 16 bits, so 70000 stores 4464, and 99999999999 first clamps to 2147483647, whose low
    // bits are 0xFFFF.
    EXPECT_EQ(cfgtest::bytes_of(&r, 500), cfgtest::bytes_of(&want, 500));
    EXPECT_FALSE(tree()->exists("/data/runs/config.ini"));
    // Every taken line is echoed once. Unknown tables and keys, table 00 keys other than the model
    // name, and the card ratio lines all count without changing the record.
    EXPECT_EQ(con.count("[config.ini] "), c.taken);
  }
}

TEST_F(ConfigImport, EchoLogAndCount) {
  tree()->write("/mnt/extsd/config.ini", "# settings\nid_04_06 28\nid_06_04 supersecret\r\nid_07_04 hurlbe72\n");
  _CONFIG_DATA r = base();
  cfgtest::Console con;
  EXPECT_EQ(Load_config_ini_files_from__(&r, "/mnt/extsd/config.ini"), 3);
  EXPECT_TRUE(con.has("08:05:09.042... [config.ini] id_04_06 28\n"));
  // Passphrase lines (06_04 and 07_04) are echoed as eight asterisks whatever their length, and
  // the original line end is kept.
  EXPECT_TRUE(con.has("[config.ini] id_06_04 ********\r\n"));
  EXPECT_TRUE(con.has("[config.ini] id_07_04 ********\n"));
  EXPECT_FALSE(con.has("supersecret"));
  EXPECT_FALSE(con.has("hurlbe72"));
  // five reads: four lines and the empty read at the end
  EXPECT_TRUE(con.has("[v3start] config.ini file load lineCnt=005 cfgCnt=3\r\n"));
  // The file is removed by an rm command, which is the last command run.
  EXPECT_EQ(runner::journal().back(), "rm /mnt/extsd/config.ini");
}

TEST_F(ConfigImport, RestOfAnOverLongLineIsNotALine) {
  const std::string filler(126, 'x');  // 127 characters before "id_"
  tree()->write("/data/runs/config.ini", "#" + filler + "id_07_01 1\nid_04_06 5\n");
  _CONFIG_DATA r = base();
  cfgtest::Console quiet;
  // The first 127 characters form one read. The rest of that line is not taken even though it
  // starts with id_, so only the time_gmt line counts.
  EXPECT_EQ(Load_config_ini_files_from__(&r, "/data/runs/config.ini"), 1);
  EXPECT_EQ(r.wifi_stmode, 0);
  EXPECT_EQ(r.time_gmt, 5);
}

TEST_F(ConfigImport, MissingFileAndFileWithoutSettings) {
  _CONFIG_DATA r = base();
  const _CONFIG_DATA before = r;
  cfgtest::Console con;
  // A missing file returns 0 and runs no command.
  EXPECT_EQ(Load_config_ini_files_from__(&r, "/data/runs/config.ini"), 0);
  EXPECT_TRUE(runner::journal().empty());
  tree()->write("/data/runs/config.ini", "# only a comment\n");
  r.checksum = 77;
  // A file holding only comments returns 0 and leaves the checksum alone. It is still deleted, but
  // no lineCnt summary is printed.
  EXPECT_EQ(Load_config_ini_files_from__(&r, "/data/runs/config.ini"), 0);
  EXPECT_EQ(r.checksum, 77u);  // unchanged
  EXPECT_FALSE(tree()->exists("/data/runs/config.ini"));
  EXPECT_FALSE(con.has("lineCnt"));
  r.checksum = before.checksum;
  EXPECT_EQ(cfgtest::bytes_of(&r, 500), cfgtest::bytes_of(&before, 500));
}

TEST_F(ConfigImport, TestModeFileCountsItsLinesAndStays) {
  tree()->write("/mnt/extsd/config.txt", "id_13_01 1250\nid_13_07 3\nid_04_06 1\nshort\n");
  cfgtest::Console con;
  // The three id_ lines count and the short line does not. The file stays on the card.
  EXPECT_EQ(Load_config_txt_files__for_TestMode_Only("/mnt/extsd/config.txt"), 3);
  EXPECT_TRUE(tree()->exists("/mnt/extsd/config.txt"));
  EXPECT_TRUE(con.has("[config.txt] Test Set Voltate. \r"));
  EXPECT_TRUE(con.has("[config.txt] cfgCnt=1 id_13_01 1250\n \n"));
  EXPECT_TRUE(con.has("[config.txt] cfgCnt=3 id_04_06 1\n \n"));
  EXPECT_TRUE(con.has("\r\n\r"));
  EXPECT_EQ(Load_config_txt_files__for_TestMode_Only("/mnt/extsd/none.txt"), 0);
}

TEST_F(ConfigImport, TestModeFileEchoesPassphraseLinesMasked) {
  tree()->write("/mnt/extsd/config.txt", "id_06_04 supersecret\r\nid_07_04 hurlbe72\n");
  cfgtest::Console con;
  EXPECT_EQ(Load_config_txt_files__for_TestMode_Only("/mnt/extsd/config.txt"), 2);
  // The test-mode echo masks passphrases the same way and puts its running count in front of each
  // line.
  EXPECT_TRUE(con.has("[config.txt] cfgCnt=1 id_06_04 ********\r\n \n"));
  EXPECT_TRUE(con.has("[config.txt] cfgCnt=2 id_07_04 ********\n \n"));
  EXPECT_FALSE(con.has("supersecret"));
  EXPECT_FALSE(con.has("hurlbe72"));
}

TEST_F(ConfigImport, TestModeFileSetsTheBoardVoltages) {
  // Only table 13 keys 01 to 04 drive the board. Each logs its voltage and, for the values shown,
  // runs one i2c write. ldo4 at 1900 logs but runs nothing. Table 13 keys 05 and 10, and lines
  // from other tables, log nothing.
  struct Case {
    const char* line;
    std::vector<std::string> commands;
    const char* log;  // voltage line, or null when none
  } cases[] = {
      {"id_13_01 1250\n", {"/system/bin/i2c 0 write 0x34 0x23 0x16"}, "[v3start] voltage dcdc2 = 1250mV \r\n"},
      {"id_13_02 3300\n", {"/system/bin/i2c 0 write 0x34 0x27 0x68"}, "[v3start] voltage dcdc3 = 3300mV \r\n"},
      {"id_13_03 2900\r\n", {"/system/bin/i2c 0 write 0x34 0x29 0x58"}, "[v3start] voltage ldo3  = 2900mV \r\n"},
      {"id_13_04 1600", {"/system/bin/i2c 0 write 0x34 0x28 0xC4"}, "[v3start] voltage ldo4  = 1600mV \r\n"},
      {"id_13_04 1900\n", {}, "[v3start] voltage ldo4  = 1900mV \r\n"},
      {"id_13_05 1250\n", {}, nullptr},
      {"id_13_10 1250\n", {}, nullptr},
      {"id_12_01 1250\n", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tree()->write("/mnt/extsd/config.txt", c.line);
    runner::clear_journal();
    cfgtest::Console con;
    EXPECT_EQ(Load_config_txt_files__for_TestMode_Only("/mnt/extsd/config.txt"), 1);
    EXPECT_EQ(runner::journal(), c.commands);
    if (c.log != nullptr) {
      EXPECT_TRUE(con.has(c.log));
    } else {
      EXPECT_FALSE(con.has("[v3start] voltage"));
    }
  }
  // The same line in config.ini is taken but sets nothing.
  tree()->write("/data/runs/config.ini", "id_13_01 1250\n");
  _CONFIG_DATA r = base();
  runner::clear_journal();
  cfgtest::Console con;
  // In config.ini the same table 13 line counts as taken, but the only command run is the rm of
  // the file.
  EXPECT_EQ(Load_config_ini_files_from__(&r, "/data/runs/config.ini"), 1);
  EXPECT_EQ(runner::journal(), std::vector<std::string>{"rm /data/runs/config.ini"});
  EXPECT_FALSE(con.has("[v3start] voltage"));
}

}  // namespace
