/*
 * Maps model numbers to names, firmware version, Wi-Fi module id and hardware flags through one
 * table of 12 rows. Numbers outside 1..11 read row 0, a copy of model 1's row, so every lookup
 * yields a row. Names map back to numbers by exact match over rows 1..11.
 */
#include "model_table.h"

#include <cstring>

#include "log_line.h"

int Set_Rear_2Ch = 0;
int Use_LCD_Disp = 0;
int Set_PMode_Sw = 0;
int Set_Wifi_USB = 0;
int Set_Button_W = 0;
int Set_Button_M = 0;
int Set_GpsM_UDR = 0;

namespace {

struct ModelRow {
  const char* name;
  const char* fw_text;
  int fw_num;
  int wifi_id;
  // rear, lcd, pmode, wifi, button W, button M, GPS UDR
  int flags[7];
};

// Row 0 stands for every number that is not a model.
const ModelRow kModels[12] = {
    {"K410", "ZQ 1_8_9", 189, 60, {1, 0, 0, 1, 1, 1, 0}},
    {"K410", "ZQ 1_8_9", 189, 60, {1, 0, 0, 1, 1, 1, 0}},
    {"KT410", "ZQ 1_8_9", 189, 61, {0, 0, 1, 1, 1, 1, 0}},
    {"KR220", "ZQ 1_8_9", 189, 62, {1, 1, 1, 0, 0, 0, 0}},
    {"KR220X3", "ZQ 1_8_9", 189, 62, {1, 1, 0, 0, 0, 0, 0}},
    {"K600", "ZQ 1_1_7", 117, 62, {1, 1, 1, 1, 0, 0, 1}},
    {"EK9900", "ZQ 1_1_6", 116, 63, {0, 0, 1, 1, 0, 1, 0}},
    {"TW-9900K", "ZQ 1_1_6", 116, 63, {0, 0, 1, 1, 0, 1, 0}},
    {"Y8EVB", "ZQ 0_0_6", 6, 60, {0, 0, 1, 1, 0, 1, 0}},
    {"K330", "ZQ 0_1_2", 12, 62, {1, 1, 1, 0, 0, 0, 0}},
    {"K330T", "ZQ 0_1_2", 12, 62, {1, 1, 1, 0, 0, 0, 0}},
    {"K330B", "ZQ 0_2_0", 20, 62, {1, 1, 1, 0, 0, 0, 0}},
};

const ModelRow& row_of(int model) {
  return (model >= 1 && model <= 11) ? kModels[model] : kModels[0];
}

int match_name(const char* name) {
  // The name need not be terminated within 12 bytes; the lengths must be equal, so "K330" does not
  // match "K330T".
  const size_t len = strnlen(name, 12);
  for (int m = 1; m <= 11; ++m) {
    if (len == strlen(kModels[m].name) && memcmp(name, kModels[m].name, len) == 0) return m;
  }
  return 0;
}

}  // namespace

// Every flag is assigned from the row, so no flag of a previous model is left set.
void Set_Use_Model_Type_Define(int model) {
  const ModelRow& r = row_of(model);
  Set_Rear_2Ch = r.flags[0];
  Use_LCD_Disp = r.flags[1];
  Set_PMode_Sw = r.flags[2];
  Set_Wifi_USB = r.flags[3];
  Set_Button_W = r.flags[4];
  Set_Button_M = r.flags[5];
  Set_GpsM_UDR = r.flags[6];
}

const char* Get_FW_Version_Text(int model) { return row_of(model).fw_text; }

int Get_FW_Version_Number(int model) { return row_of(model).fw_num; }

void Make_Model_Name_from_Model_Number(int model, char* out) {
  // Only the low byte selects the row, so 257 gives "K410"; no terminator is written.
  const ModelRow& r = row_of(model & 0xFF);
  memcpy(out, r.name, strlen(r.name));
}

int Check_Model_Number_from_Model_Name(const char* name) {
  const int model = match_name(name);
  Log_Line("[v3_config] check model_num=%d slen=%d \r\n", model, static_cast<int>(strnlen(name, 12)));
  return model;
}

int Get_Model_Number_from_Model_Name(const char* name) {
  int model = match_name(name);
  // Unknown names fall back to model 1, unlike Check_Model_Number_from_Model_Name.
  if (model == 0) model = 1;
  Log_Line("[v3_config] get model_num=%d \r\n", model);
  return model;
}

// Uses the low byte only, like the name lookup; the version lookups use the whole number, but
// unknown numbers land on row 0 either way.
int Get_Wifi_Model_Id(int model) { return row_of(model & 0xFF).wifi_id; }

void Printf__Model_Name__Number() {
  Log_Line("Cfg_Model_Number: 1=K410, 2=KT410, 3=KR220, 4=KR220X3, 5=K600, 6=K9900 7=TW-9900K\r");
}
