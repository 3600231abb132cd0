/*
 * Checks the per-model table: for every model number, its name, firmware text and number, Wi-Fi id
 * and hardware flags. Model numbers 0 and 255 give the same row as model 1. Name lookups match
 * only exact names. A 12-byte name with no terminator is measured as 12. The printed legend is
 * checked character for character.
 */
#include "model_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_test_support.h"
#include "device_tree.h"
#include "run_tables.h"

namespace {

// The seven trailing ints are the expected values of the hardware flag globals, in the order they
// are checked below.
struct ModelCase {
  int model;
  const char* name;
  const char* fw_text;
  unsigned fw_num;
  int wifi_id;
  int rear, lcd, pmode, wifi, btn_w, btn_m, udr;
};

// Rows 0 and 255 repeat row 1, so those numbers, which are not models, fall back to the K410
// values.
const ModelCase kCases[] = {
    {0, "K410", "ZQ 1_8_9", 189, 60, 1, 0, 0, 1, 1, 1, 0},
    {1, "K410", "ZQ 1_8_9", 189, 60, 1, 0, 0, 1, 1, 1, 0},
    {2, "KT410", "ZQ 1_8_9", 189, 61, 0, 0, 1, 1, 1, 1, 0},
    {3, "KR220", "ZQ 1_8_9", 189, 62, 1, 1, 1, 0, 0, 0, 0},
    {4, "KR220X3", "ZQ 1_8_9", 189, 62, 1, 1, 0, 0, 0, 0, 0},
    {5, "K600", "ZQ 1_1_7", 117, 62, 1, 1, 1, 1, 0, 0, 1},
    {6, "EK9900", "ZQ 1_1_6", 116, 63, 0, 0, 1, 1, 0, 1, 0},
    {7, "TW-9900K", "ZQ 1_1_6", 116, 63, 0, 0, 1, 1, 0, 1, 0},
    {8, "Y8EVB", "ZQ 0_0_6", 6, 60, 0, 0, 1, 1, 0, 1, 0},
    {9, "K330", "ZQ 0_1_2", 12, 62, 1, 1, 1, 0, 0, 0, 0},
    {10, "K330T", "ZQ 0_1_2", 12, 62, 1, 1, 1, 0, 0, 0, 0},
    {11, "K330B", "ZQ 0_2_0", 20, 62, 1, 1, 1, 0, 0, 0, 0},
    {12, "K410", "ZQ 1_8_9", 189, 60, 1, 0, 0, 1, 1, 1, 0},
    {255, "K410", "ZQ 1_8_9", 189, 60, 1, 0, 0, 1, 1, 1, 0},
};

class ModelTable : public testsupport::DeviceTreeTest {};

TEST_F(ModelTable, EveryModelNumberHasItsNameFirmwareFlagsAndWifiId) {
  for (const ModelCase& c : kCases) {
    SCOPED_TRACE(c.model);
    char name[12] = {};
    Make_Model_Name_from_Model_Number(c.model, name);
    EXPECT_EQ(std::string(name, strnlen(name, 12)), c.name);

    // The version record is filled with 0x5A so that any byte the function does not write stays
    // visible. "ZQ 1_8_9" is 8 characters, so byte 8 must be its terminator, and the pad byte must
    // be cleared too.
    memset(&Cfg_V07_VerSet_, 0x5A, sizeof Cfg_V07_VerSet_);
    FW_Version_Info_Define_Function(c.model);
    EXPECT_EQ(std::string(Cfg_V07_VerSet_.fw_version_text), c.fw_text);
    EXPECT_EQ(Cfg_V07_VerSet_.fw_version_text[8], 0);
    EXPECT_EQ(Cfg_V07_VerSet_.fw_text_pad, 0);
    EXPECT_EQ(static_cast<unsigned>(Cfg_V07_VerSet_.fw_version_num), c.fw_num);
    EXPECT_EQ(Get_FW_Version_Number(c.model), static_cast<int>(c.fw_num));
    EXPECT_EQ(Get_Wifi_Model_Id(c.model), c.wifi_id);

    // The flags are preset to 7, a value found in no row, so each check proves that
    // Set_Use_Model_Type_Define wrote the flag.
    Set_Rear_2Ch = Use_LCD_Disp = Set_PMode_Sw = Set_Wifi_USB = Set_Button_W = Set_Button_M = Set_GpsM_UDR = 7;
    Set_Use_Model_Type_Define(c.model);
    EXPECT_EQ(Set_Rear_2Ch, c.rear);
    EXPECT_EQ(Use_LCD_Disp, c.lcd);
    EXPECT_EQ(Set_PMode_Sw, c.pmode);
    EXPECT_EQ(Set_Wifi_USB, c.wifi);
    EXPECT_EQ(Set_Button_W, c.btn_w);
    EXPECT_EQ(Set_Button_M, c.btn_m);
    EXPECT_EQ(Set_GpsM_UDR, c.udr);
  }
}

// Check gives 0 when no name matches, while Get falls back to 1. A trailing newline or space,
// lower case or a prefix such as "K33" all fail to match. The console line logs the checked number
// and the strlen of the name.
TEST_F(ModelTable, NameMatchingIsExact) {
  struct Case {
    const char* name;
    int check;
    int get;
  };
  const Case cases[] = {
      {"KR220", 3, 3},      {"KR220X3", 4, 4},   {"KR220\n", 0, 1}, {"kr220", 0, 1},
      {"K330B", 11, 11},    {"TW-9900K", 7, 7},  {"", 0, 1},        {"K410 ", 0, 1},
      {"K33", 0, 1},        {"EK9900", 6, 6},
  };
  for (const Case& c : cases) {
    cfgtest::Console con;
    EXPECT_EQ(Check_Model_Number_from_Model_Name(c.name), c.check) << c.name;
    EXPECT_EQ(Get_Model_Number_from_Model_Name(c.name), c.get) << c.name;
    char want[64];
    snprintf(want, sizeof want, "[v3_config] check model_num=%d slen=%d \r\n", c.check, static_cast<int>(strlen(c.name)));
    EXPECT_TRUE(con.has(want)) << con.text();
  }
}

// The guard right after the twelve 'K' bytes holds "410". The logged slen=12 shows that the length
// stopped at the buffer end and that no match was made against bytes beyond it.
TEST_F(ModelTable, UnterminatedTwelveByteNameIsNotOverRead) {
  struct {
    char name[12];
    char guard[4];
  } buf;
  memset(buf.name, 'K', sizeof buf.name);
  memcpy(buf.guard, "410", 4);
  cfgtest::Console con;
  EXPECT_EQ(Check_Model_Number_from_Model_Name(buf.name), 0);
  EXPECT_TRUE(con.has("slen=12 "));
}

// The legend must keep its exact text, time prefix included.
TEST_F(ModelTable, LegendKeepsItsWording) {
  cfgtest::Console con;
  Printf__Model_Name__Number();
  EXPECT_EQ(con.text(),
            "08:05:09.042... Cfg_Model_Number: 1=K410, 2=KT410, 3=KR220, 4=KR220X3, 5=K600, 6=K9900 7=TW-9900K\r");
}

}  // namespace
