/*
 * Checks each model's run-table start values and the lossless packing of the tables into two flat
 * blocks: Cfg_Tall_Set at 376 bytes and Cfg_Vall_Set at 412 bytes. Image builds the expected byte
 * images from little-endian words and halves, and t_block and v_block turn the per-model
 * differences into parameters. start selects a model, clears three tables, then runs Init and
 * Pack, so a test must call Pack again after changing any table before reading a block.
 */
#include "run_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "controller_globals.h"
#include "device_tree.h"
#include "model_table.h"

namespace {

// Little-endian image builder.
struct Image {
  std::string bytes;
  // Each value becomes four bytes, lowest first; for example, 7168 is written as 00 1C 00 00.
  Image& w(std::initializer_list<int32_t> words) {
    for (int32_t v : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    return *this;
  }
  // Writes 16-bit halves, lowest byte first; the table block ends with three of them.
  Image& h(std::initializer_list<int> halves) {
    for (int v : halves) {
      bytes.push_back(static_cast<char>(v & 0xFF));
      bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return *this;
  }
  Image& z(size_t n) {
    bytes.append(n, '\0');
    return *this;
  }
};

class RunTables : public testsupport::DeviceTreeTest {
 protected:
  void start(int model) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    // These tables are cleared so that values a previous test left in them cannot appear in the
    // packed blocks.
    Cfg_T08_ObdInf_ = {};
    Cfg_V02_Audios_ = {};
    Cfg_V08_ObdInf_ = {};
    cfgtest::Console con;
    Init_Cfg_Run_Tables_All();
    Pack_Cfg_Run_Tables();
  }
  void TearDown() override {
    Cfg_Model_Number = 0;
    DeviceTreeTest::TearDown();
  }
};

std::string t_block(bool two_ch, bool wifi, int language) {
  Image i;
  // Only the channel-dependent words, the Wi-Fi flag and the language change between models;
  // everything else is fixed.
  i.w({1, 1, 2, 2, 0, 0, 0, 8, 1, 1, 0, two_ch ? 1 : 0, two_ch ? 12 : 7, two_ch ? 0 : 1, 0});
  i.w({2, 3, 1, language, 2, 3});
  i.w({2, 0, 2, 1, 1, 0, 1, 1, 1, 0});
  i.w({1, 1, 2, 1, 1, 0, 2, 2, 2, 1, 1, 1, wifi ? 1 : 0, 0, 0, 0});
  i.w({0, 9, 1, 1, 0, 3, 0, 0, 1, 0});
  i.w({0, 0, 8, 0, 8, 0, 0, 0, 0});
  i.w({1, 1, 0, 0});
  i.w({0});
  i.w({0, 1});
  i.w({1, 1, 0, 5, 0, 3, 0, 0, 0, 0, 0});
  i.w({2, 28, 0});
  i.w({0, 0, 2, 0, 0}).h({1, 15, 2});
  // The two zero bytes are the table block's pad.
  i.z(2);
  return i.bytes;
}

std::string v_block(bool two_ch, int fps) {
  Image i;
  i.w({0, 7168, 2048, two_ch ? 384 : 296, two_ch ? 40 : 32, two_ch ? 40 : 32, 0, 94, 3, 3, 72, 72, 51, 51, 400, 1800,
       1800, 0, 720, 720, fps});
  i.w({0});
  i.w({0, 30, 1, 0, 0});
  i.w({10, 0, 0, 0, 100, 100, 100, 20, 20, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2000, 2000});
  i.w({12100, 12100, 12100, 3, 10800, 300});
  i.w({0, 0, 80, 0, 80, 0});
  // Three words are followed by zeros that fill a 94-byte group.
  i.w({1, 0, 1}).z(94 - 12);
  i.z(2);
  i.w({0});
  i.w({0, 1});
  i.w({18000, 1, 0, 5, 0, 180});
  i.w({4838400, 32400, 0});
  i.w({0, 0, 2});
  return i.bytes;
}

TEST_F(RunTables, StartValuesOfATwoChannelModelWithoutWifi) {
  start(3);
  EXPECT_EQ(cfgtest::bytes_of(&Cfg_Tall_Set, 376), t_block(true, false, 0));
  EXPECT_EQ(cfgtest::bytes_of(&Cfg_Vall_Set, 412), v_block(true, 30));
}

TEST_F(RunTables, StartValuesOfAOneChannelWifiModel) {
  start(6);
  EXPECT_EQ(cfgtest::bytes_of(&Cfg_Tall_Set, 376), t_block(false, true, 1));
  EXPECT_EQ(cfgtest::bytes_of(&Cfg_Vall_Set, 412), v_block(false, 60));
}

TEST_F(RunTables, PerModelStartValues) {
  struct Case {
    int model;
    int language, fps, lcd_swap;
  };
  const Case cases[] = {{1, 1, 30, 0}, {2, 1, 60, 0}, {5, 0, 30, 4}, {7, 1, 60, 0}, {8, 0, 30, 0},
                        {11, 0, 30, 0}, {12, 0, 30, 0}, {0, 0, 30, 0}};
  for (const Case& c : cases) {
    start(c.model);
    EXPECT_EQ(Cfg_T02_Audios_.Language, c.language) << c.model;
    EXPECT_EQ(Cfg_V01_Videos_.fps_set, c.fps) << c.model;
    EXPECT_EQ(Cfg_T03_TuLcds_.lcd_swap, c.lcd_swap) << c.model;
  }
}

TEST_F(RunTables, UnpackRestoresEveryTableAndPadBytesStayZero) {
  start(5);
  const std::string t = cfgtest::bytes_of(&Cfg_Tall_Set, 376);
  const std::string v = cfgtest::bytes_of(&Cfg_Vall_Set, 412);
  // Filling these tables with junk proves that Unpack overwrites them completely.
  memset(&Cfg_T04_DefFun_, 0x33, sizeof Cfg_T04_DefFun_);
  memset(&Cfg_V07_VerSet_, 0x44, sizeof Cfg_V07_VerSet_);
  memset(&Cfg_T12_DbgTst_, 0x55, sizeof Cfg_T12_DbgTst_);
  Unpack_Cfg_Run_Tables();
  // Filling the blocks with junk proves that Pack rewrites every byte, including the pads.
  memset(&Cfg_Tall_Set, 0x66, sizeof Cfg_Tall_Set);
  memset(&Cfg_Vall_Set, 0x66, sizeof Cfg_Vall_Set);
  Pack_Cfg_Run_Tables();
  EXPECT_EQ(cfgtest::bytes_of(&Cfg_Tall_Set, 376), t);
  EXPECT_EQ(cfgtest::bytes_of(&Cfg_Vall_Set, 412), v);
  EXPECT_EQ(Cfg_Tall_Set.pad[0] | Cfg_Tall_Set.pad[1], 0);
  EXPECT_EQ(Cfg_Vall_Set.pad[0] | Cfg_Vall_Set.pad[1], 0);
}

TEST_F(RunTables, FirmwareNumberSitsUnalignedInTheValueBlock) {
  start(9);
  FW_Version_Info_Define_Function(9);
  Pack_Cfg_Run_Tables();
  // b points at the V07 part of the value block, 256 bytes in.
  const auto* b = reinterpret_cast<const uint8_t*>(&Cfg_Vall_Set) + 256;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 44)), "ZQ 0_1_2");
  EXPECT_EQ(b[53], 0);
  // fw_version_num sits at byte 54 of V07, not on a 4-byte boundary, and reads as 12.
  EXPECT_EQ(b[54], 12);
  EXPECT_EQ(b[55] | b[56] | b[57], 0);
}

}  // namespace
