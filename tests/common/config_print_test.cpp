/*
 * Checks the text that the configuration print routines write to standard output. It covers golden
 * text for the header and for a whole factory record, numbered and padded body lines, and masked
 * passphrases. It also covers the numbered dispatcher that prints one section of the record
 * published in shared memory. Each test captures stdout with cfgtest::Console and builds its
 * record from an all-zero record. The dispatcher tests fill Shm_addr_pkt_cfg first. They then
 * compare its output with what the matching section function prints for a copy of the same bytes.
 */
#include "config_print.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "config_test_support.h"
#include "device_tree.h"
#include "shm_fixture.h"

namespace {

class ConfigPrint : public testsupport::DeviceTreeTest {};

// Sets at least one field in many sections, including full-width text with no terminator and a
// checksum of all ones, so the section tests have non-zero values to look for.
_CONFIG_DATA sample() {
  _CONFIG_DATA r = cfgtest::zero_record();
  // Packs firmware 1890 into the top 16 bits, day 24 into bits 8 to 15 and month 5 into the low
  // byte; the header prints these back as 05.24 and 1890.
  r.cfg_ver = (1890u << 16) | (24u << 8) | 5u;
  r.checksum = 0xFFFFFFFFu;
  memcpy(r.model_name, "KR220", 5);
  r.vid_enc_bitrate = 2;
  r.parking_off_volt = 12100;
  memcpy(r.plate8, "ABCDEFGH", 8);  // full width, no terminator
  r.ir_led_R = 1;
  memcpy(r.wifi_ssid, "0123456789ABCDEF", 16);
  memcpy(r.wifi_password, "40827395", 8);
  memcpy(r.stmode_ssid, "home", 4);
  memcpy(r.stmode_pass, "hurlbe72", 8);
  r.lcd_swap = 4;
  r.rec_f_bitrate = 65535;
  r.adas_f_fps = 15;
  return r;
}

TEST_F(ConfigPrint, HeaderGoldenText) {
  _CONFIG_DATA r = sample();
  cfgtest::Console con;
  Config_Print(&r);
  const char* p = "08:05:09.042... ";
  // Every captured line begins with the same prefix; the checksum 0xFFFFFFFF appears as -1, so it
  // is printed as a signed value.
  const std::string want = std::string(p) + "=====================================================\n" + p +
                           "001_cfg->cfg_ver__mm.dd        =05.24\n" + p + "002_cfg->cfg_ver__fwv          =1890\n" + p +
                           "003_cfg->checksum              =-1\n" + p + "004_cfg->model_name            =KR220\n" + p +
                           "--------------------------------------------------\n";
  EXPECT_EQ(con.text(), want);
}

TEST_F(ConfigPrint, HeaderCutsATwelveCharacterNameInTheRecord) {
  _CONFIG_DATA r = sample();
  // Twelve non-zero bytes leave the name with no terminator; the header prints eleven of them and
  // writes 0 into the twelfth byte of the record it was handed.
  memset(r.model_name, 'Z', 12);
  cfgtest::Console con;
  Config_Print_Header(&r);
  EXPECT_TRUE(con.has("004_cfg->model_name            =ZZZZZZZZZZZ\n"));
  EXPECT_EQ(r.model_name[11], 0);
}

TEST_F(ConfigPrint, BodyLinesAreNumberedPaddedAndBounded) {
  _CONFIG_DATA r = sample();
  cfgtest::Console con;
  Config_Print_Body(&r);
  const std::string out = con.text();
  // The last four lines come from the size block, which uses four-digit numbers and reports 500
  // bytes for the configuration record, the length the dispatcher tests copy into shared memory.
  const char* want[] = {
      "08:05:09.042... 011_cfg->vid_enc_bitrate       =2\n",
      "08:05:09.042... 019_cfg->front_1ch_only        =0\n",
      "08:05:09.042... 035_cfg->parking_off_volt      =12100\n",
      "08:05:09.042... 038_cfg->plate8                =ABCDEFGH\n",
      "08:05:09.042... 039_cfg->ir_led_R              =1\n",
      "08:05:09.042... 063_cfg->wifi_ssid             =0123456789ABCDEF\n",
      "08:05:09.042... 073_cfg->stmode_ssid           =home\n",
      "08:05:09.042... 120_cfg->lcd_swap              =4\n",
      "08:05:09.042... 122_cfg->rec_f_bitrate         =65535\n",
      "08:05:09.042... 131_cfg->adas_f_mode          =0\n",
      "08:05:09.042... 132_cfg->adas_f_fps           =15\n",
      "08:05:09.042... 133_cfg->adas_s_fps           =0\n",
      "08:05:09.042... 0001_packet_size_gps            =253\n",
      "08:05:09.042... 0002_packet_size_cfg            =500\n",
      "08:05:09.042... 0003_packet_size_CFG_Table_     =376\n",
      "08:05:09.042... 0004_packet_size_CFG_Value_     =412\n",
  };
  for (const char* w : want) EXPECT_NE(out.find(w), std::string::npos) << w;
  // 88 field lines, 11 dash lines, 2 equal lines.
  EXPECT_EQ(con.count("_cfg->"), 88);
  // The separator counts fix how many section boundaries the body prints, so adding or removing a
  // section changes them.
  EXPECT_EQ(con.count("--------------------------------------------------\n"), 11);
  EXPECT_EQ(con.count("=====================================================\n"), 2);
}

TEST_F(ConfigPrint, PassphrasesAreMasked) {
  _CONFIG_DATA r = sample();
  cfgtest::Console con;
  Config_Print_Body_06(&r);
  Config_Print_Body_07(&r);
  EXPECT_TRUE(con.has("064_cfg->wifi_password         =********\n"));
  EXPECT_TRUE(con.has("074_cfg->stmode_pass           =********\n"));
  EXPECT_FALSE(con.has("40827395"));
  EXPECT_FALSE(con.has("hurlbe72"));
}

class ConfigPrintOrder : public ShmTablesTest {};

// What a section function prints for a copy of r.
std::string printed(void (*print)(_CONFIG_DATA*), _CONFIG_DATA r) {
  // The Console starts before the call so only this section is captured; r is a by-value copy, so
  // in-place writes by the print call stay local.
  cfgtest::Console con;
  print(&r);
  return con.text();
}

TEST_F(ConfigPrintOrder, PrintsTheSectionsOfThePublishedRecord) {
  _CONFIG_DATA published = sample();
  // A full-width name makes the header write its terminator into whatever record it prints, which
  // lets the loop below tell a local copy from the shared bytes.
  memset(published.model_name, 'Z', 12);
  memcpy(Shm_addr_pkt_cfg, &published, 500);
  using Print = void (*)(_CONFIG_DATA*);
  const Print whole = [](_CONFIG_DATA* r) {
    Config_Print_Header(r);
    Config_Print_Body(r);
  };
  struct Case {
    int n;
    Print print;  // null: nothing printed
  } cases[] = {
      {0, whole},
      {1, Config_Print_Body_01},
      {2, Config_Print_Body_02},
      {3, Config_Print_Body_03},
      {4, Config_Print_Body_04},
      {5, Config_Print_Body_05},
      {6, Config_Print_Body_06},
      {7, Config_Print_Body_07},
      {8, Config_Print_Body_08},
      {9, Config_Print_Body_09},
      {10, Config_Print_Body_10},
      {11, Config_Print_Body_11},
      {12, Config_Print_Body_12},
      {13, Config_Print_Body_size_info},
      {14, Config_Print_Header},
      {15, nullptr},
      {255, nullptr},
  };
  for (const Case& c : cases) {
    // The expected text is printed from another copy of the same bytes; a null entry, as for 15
    // and 255, expects no output.
    const std::string want = c.print == nullptr ? "" : printed(c.print, published);
    cfgtest::Console con;
    Config_Print_Order_Body_num(static_cast<unsigned char>(c.n));
    EXPECT_EQ(con.text(), want) << c.n;
    // The published record is printed from a local copy.
    EXPECT_EQ(Shm_addr_pkt_cfg[offsetof(_CONFIG_DATA, model_name) + 11], 'Z') << c.n;
  }
  // The sections differ, so each number reached its own.
  EXPECT_NE(printed(Config_Print_Body_03, published).find("038_cfg->plate8                =ABCDEFGH\n"),
            std::string::npos);
  EXPECT_NE(printed(Config_Print_Header, published).find("004_cfg->model_name            =ZZZZZZZZZZZ\n"),
            std::string::npos);
}

TEST_F(ConfigPrintOrder, ReadingThePublishedRecordTakesItsRunTables) {
  memset(Shm_addr_pkt_cfg, 0, kShmPktCfgSize);
  // This word lies past the 500-byte record; after section 13 is printed, Cfg_T11_HmMenu_.time_gmt
  // holds 31 instead of 28, so the dispatcher reloads this run table from the area while reading
  // the record.
  put_word(Shm_addr_pkt_cfg, 500 + 336 + 4, 31);  // T11 time_gmt
  Cfg_T11_HmMenu_.time_gmt = 28;
  cfgtest::Console con;
  Config_Print_Order_Body_num(13);
  EXPECT_EQ(Cfg_T11_HmMenu_.time_gmt, 31);
}

TEST_F(ConfigPrintOrder, NothingWithoutThePublishedArea) {
  // With the segments detached there is no published record, so even section 0 prints nothing.
  Detach_All_Shm_Id_cmd_packet(0);
  cfgtest::Console con;
  Config_Print_Order_Body_num(0);
  EXPECT_EQ(con.text(), "");
}

}  // namespace

#include <fstream>
#include <sstream>

#include "config_defaults.h"
#include "controller_globals.h"

namespace {

TEST_F(ConfigPrint, WholeRecordGoldenText) {
  // Factory defaults depend on Cfg_Model_Number, so it is 3 only for the load; the inner Console
  // swallows the loader's log.
  Cfg_Model_Number = 3;
  _CONFIG_DATA r;
  {
    cfgtest::Console quiet;
    Load_Factory_Reset_Config__V3_Model(&r);
  }
  Cfg_Model_Number = 0;
  // Binary mode keeps the golden file's line endings byte for byte, matching the captured text
  // exactly.
  std::ifstream in(COMMON_TEST_DATA "/config_print_kr220.txt", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream want;
  want << in.rdbuf();
  cfgtest::Console con;
  Config_Print_Header(&r);
  Config_Print_Body(&r);
  EXPECT_EQ(con.text(), want.str());
}

}  // namespace
