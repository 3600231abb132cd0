/*
 * Checks the functions that read and write config.bin: readers for flash, card, the RAM copy and
 * any path, writers for flash, the RAM copy and the card, and the routine that refreshes the
 * firmware number inside cfg_ver. Files live in a device tree set up by the fixture, and SetUp
 * creates /tmp/runs so the RAM copy can be written. Records are compared over their first 500
 * bytes. The log and stderr texts are checked as part of each function's result.
 */
#include "config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config_defaults.h"
#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"

namespace {

class ConfigFiles : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    std::filesystem::create_directories(tree()->path("/tmp/runs"));
  }
  void TearDown() override {
    SdCard_In_State = 0;
    Cfg_Model_Number = 0;
    DeviceTreeTest::TearDown();
  }
  // Byte i holds i*7+1 cut to a char, so a shifted or truncated copy cannot match the expected
  // bytes.
  static std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
    return s;
  }
};

TEST_F(ConfigFiles, ReadersTakeAtMostOneRecordAndZeroTheRest) {
  struct Case {
    size_t size;
    int got;
  };
  // The flash and card readers return the bytes read, capped at 500. A 700-byte file gives 500, a
  // 499-byte file gives 499, and the part of the record beyond the file is zeroed.
  const Case cases[] = {{0, 0}, {499, 499}, {500, 500}, {501, 500}, {700, 500}};
  for (const Case& c : cases) {
    const std::string data = pattern(c.size);
    for (const char* path : {"/data/runs/config.bin", "/mnt/extsd/config.bin"}) {
      tree()->write(path, data);
      _CONFIG_DATA r;
      memset(&r, 0xEE, sizeof r);
      cfgtest::Console con;
      const int n = strcmp(path, "/data/runs/config.bin") == 0 ? Load_Config_Data_from_Nand(&r)
                                                                 : Load_Config_Data_from_SDcard(&r);
      EXPECT_EQ(n, c.got) << path << " " << c.size;
      std::string want = data.substr(0, 500);
      want.resize(500, '\0');
      EXPECT_EQ(cfgtest::bytes_of(&r, 500), want);
      EXPECT_TRUE(con.has("[load_config_data] read from " +
                          std::string(strstr(path, "extsd") ? "sd_card" : "nand") + " = " + std::to_string(c.got) +
                          " bytes\n"));
      _CONFIG_DATA p;
      cfgtest::Console quiet;
      // The path reader must give the same count for the same file.
      EXPECT_EQ(Load_Config_Data_from_Path(&p, path), c.got);
    }
  }
}

TEST_F(ConfigFiles, MissingFilesAndNullRecords) {
  _CONFIG_DATA r;
  memset(&r, 0xEE, sizeof r);
  cfgtest::Console con;
  EXPECT_EQ(Load_Config_Data_from_Nand(&r), 0);
  // A missing flash file returns 0 and still zeroes the whole record over its 0xEE fill.
  EXPECT_EQ(cfgtest::bytes_of(&r, 500), std::string(500, '\0'));
  EXPECT_EQ(Load_Config_Data_from_SDcard(&r), 0);
  EXPECT_EQ(Load_Config_Data_from_Path(&r, "/data/none.bin"), 0);
  EXPECT_EQ(Load_Config_Data_from_tmp(&r), 0);
  // Every reader returns -1 for a null record.
  EXPECT_EQ(Load_Config_Data_from_Nand(nullptr), -1);
  EXPECT_EQ(Load_Config_Data_from_SDcard(nullptr), -1);
  EXPECT_EQ(Load_Config_Data_from_Path(nullptr, "/data/runs/config.bin"), -1);
  EXPECT_EQ(Load_Config_Data_from_tmp(nullptr), -1);
  EXPECT_TRUE(con.has("[load_config_data] no data from nand "));
  EXPECT_TRUE(con.has("[load_config_data] no data from sd_card "));
  EXPECT_TRUE(con.has("[load_config_data] no data from /data/none.bin \n"));
  EXPECT_TRUE(con.has("[load_config_data] no data from tmp "));
}

TEST_F(ConfigFiles, RamCopyReaderNeedsAWholeRecordAndReportsWhatItRead) {
  struct Case {
    size_t size;
    int got;
    bool copied;
  };
  // The RAM-copy reader copies only when at least 500 bytes were read; otherwise the record keeps
  // its 0xEE fill. It returns up to 2048 bytes read, so 3000 gives 2048 and 499 gives 499 with
  // nothing copied.
  const Case cases[] = {{499, 499, false}, {500, 500, true}, {700, 700, true}, {3000, 2048, true}};
  for (const Case& c : cases) {
    const std::string data = pattern(c.size);
    tree()->write("/tmp/runs/config.bin", data);
    _CONFIG_DATA r;
    memset(&r, 0xEE, sizeof r);
    cfgtest::Console quiet;
    EXPECT_EQ(Load_Config_Data_from_tmp(&r), c.got) << c.size;
    EXPECT_EQ(cfgtest::bytes_of(&r, 500), c.copied ? data.substr(0, 500) : std::string(500, '\xEE')) << c.size;
  }
}

TEST_F(ConfigFiles, FlashAndRamWritersReplaceTheFileWhole) {
  const std::string rec = pattern(500);
  const auto* bytes = reinterpret_cast<const unsigned char*>(rec.data());
  struct Target {
    const char* path;
    int (*write)(const unsigned char*, unsigned);
  };
  for (const Target& t : {Target{"/data/runs/config.bin", ZV_Write_Config_to_Nand},
                          Target{"/tmp/runs/config.bin", ZV_Write_Config_to_tmp}}) {
    tree()->write(t.path, std::string(700, 'X'));  // a longer old file
    cfgtest::Console con;
    EXPECT_EQ(t.write(bytes, 500), 500) << t.path;
    // The 700-byte file must become exactly the 500 written bytes, and no .new file may remain.
    EXPECT_EQ(tree()->read(t.path), rec) << t.path;
    EXPECT_FALSE(tree()->exists(std::string(t.path) + ".new"));
    EXPECT_TRUE(con.has(std::string("[ZV_WriteFile_Config] fd=") + t.path + " write Now.\r\n"));
  }
}

TEST_F(ConfigFiles, WriterThatCannotOpenKeepsNothingAndSaysSo) {
  // Removing /tmp/runs makes the open fail, so the writer returns -1 and reports the failure on
  // stderr.
  std::filesystem::remove_all(tree()->path("/tmp/runs"));
  const std::string rec = pattern(500);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ZV_Write_Config_to_tmp(reinterpret_cast<const unsigned char*>(rec.data()), 500), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error  (v3_config|ZV_Write_Config_to_tmp|"), std::string::npos) << err;
  EXPECT_NE(err.find("[ZV_WriteFile_Config] fd=/tmp/runs/config.bin open fail \r\n"), std::string::npos);
}

TEST_F(ConfigFiles, CardWriterNeedsACardAndReplacesTheCopyWhole) {
  const std::string rec = pattern(500);
  const auto* bytes = reinterpret_cast<const unsigned char*>(rec.data());
  tree()->write("/mnt/extsd/config.bin", std::string(700, 'X'));
  // Without a card the writer returns 0, writes nothing and leaves the old 700-byte copy in place.
  SdCard_In_State = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ZV_Write_Config_to_Card(bytes, 500), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ZV_WriteFile_Config] SdCard_In_State=0 sdcard no exist fail \r\n"), std::string::npos);
  EXPECT_EQ(tree()->read("/mnt/extsd/config.bin"), std::string(700, 'X'));

  SdCard_In_State = 1;
  cfgtest::Console con;
  EXPECT_EQ(ZV_Write_Config_to_Card(bytes, 500), 500);
  EXPECT_EQ(tree()->read("/mnt/extsd/config.bin"), rec);
  EXPECT_TRUE(con.has("[ZV_WriteFile_Config] fd=/mnt/extsd/config.bin write Now.\r\n"));

  // Nothing replaces what is in the way; no temporary file stays behind.
  std::filesystem::remove(tree()->path("/mnt/extsd/config.bin"));
  std::filesystem::create_directories(tree()->path("/mnt/extsd/config.bin"));
  ::testing::internal::CaptureStderr();
  // A directory at the file's path makes the write return -1, and the directory is left as it is.
  EXPECT_EQ(ZV_Write_Config_to_Card(bytes, 500), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("fd=/mnt/extsd/config.bin write fail"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(tree()->path("/mnt/extsd/config.bin")));
  EXPECT_FALSE(tree()->exists("/mnt/extsd/config.bin.new"));
}

TEST_F(ConfigFiles, FirmwareHalfWordIsRefreshedAndTheDateStays) {
  struct Case {
    int model;
    uint32_t before;
    int changed;
    uint32_t after;
  };
  // Only the upper half of cfg_ver follows the model's firmware number times ten; the low half
  // keeps its date bytes. Model 3 already at 1890 returns 0. 1170 becomes 1890 with 0x0C1F kept.
  // Model 5 turns 1890 into 1170, and model 8 turns 0 into 60 << 16. The checksum is never
  // touched.
  const Case cases[] = {
      {3, (1890u << 16) | 0x0318, 0, (1890u << 16) | 0x0318},
      {3, (1170u << 16) | 0x0C1F, 1, (1890u << 16) | 0x0C1F},
      {5, (1890u << 16) | 0x0101, 1, (1170u << 16) | 0x0101},
      {8, 0, 1, 60u << 16},
  };
  for (const Case& c : cases) {
    Cfg_Model_Number = c.model;
    _CONFIG_DATA r = cfgtest::zero_record();
    r.cfg_ver = c.before;
    r.checksum = 1234;
    EXPECT_EQ(Check_config_bin__fw_version__Change(&r), c.changed) << c.model;
    EXPECT_EQ(r.cfg_ver, c.after) << c.model;
    EXPECT_EQ(r.checksum, 1234u);
  }
}

}  // namespace
