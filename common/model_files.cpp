/*
 * Works out model and sub-model names from files and keeps them in the config and version records.
 * Sub-model files on the card or in flash are read and classified by
 * Check_Sub_Model_Number_from_zvmodelname_txt. For sub-model 1 the text is copied into
 * Sub_ModelName_Char, which the name builders and Make_OSD_Model_Name__for_Rec read later.
 * Override files give a model number by exact name match and are deleted once read; the record
 * helpers rewrite model_name and its checksum. Other helpers write the model number file, append
 * to a firmware history file on the card and set the overlay names.
 */
#include "model_files.h"

#include <cstdio>
#include <cstring>

#include "cfg_file_util.h"
#include "clock.h"
#include "controller_globals.h"
#include "device_file.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"
#include "runner.h"

char Sub_ModelName_Char[16];

namespace {

const char kCardSubModel[] = "/mnt/extsd/zvmodelname.txt";
const char kNandSubModel[] = "/data/runs/zvmodelname.txt";
const char kModelNum[] = "/data/runs/modelname.num";

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Reads and classifies a sub-model file; where is "card" or "nand".
int read_sub_model(const char* path, const char* where, bool move_to_nand) {
  // A missing file gives 0, the same result as an invalid name.
  if (!Cfg_File_Exists(path)) return 0;
  char text[16] = {};
  int len = Cfg_Read_First_Line(path, text, 11);
  if (len < 0) len = 0;
  len = Cfg_Strip_Line_End(text, len);
  Log_Line("[v3_config] %s exist=%s \r\n", path, text);
  // The card file is copied to flash and removed before its text is checked, so even an invalid
  // name moves off the card.
  if (move_to_nand) {
    runner::systemf("cp %s %s", kCardSubModel, kNandSubModel);
    clk::sleep_ms(10);
    runner::systemf("rm %s", kCardSubModel);
    clk::sleep_ms(10);
  }
  const int sub = Check_Sub_Model_Number_from_zvmodelname_txt(len, text);
  if (sub <= 0) {
    Log_Line("[v3_config] %s inValid Model=%d Do Nout Use. str=%s\r\n", where, sub, text);
  } else {
    Log_Line("[v3_config] %s valid New_Model=%d Use it. str=%s \r\n", where, sub, text);
    // Only a free name (sub-model 1) is kept; the fixed sub-models 2 to 4 are rebuilt from their
    // number.
    if (sub == 1) {
      memset(Sub_ModelName_Char, 0, sizeof Sub_ModelName_Char);
      memcpy(Sub_ModelName_Char, text, static_cast<size_t>(len));
    }
  }
  return sub;
}

}  // namespace

uint32_t Change_Config_model_name_from_New_Model_Number(_CONFIG_DATA* record, int model) {
  memset(record->model_name, 0, sizeof record->model_name);
  Make_Model_Name_from_Model_Number(model, record->model_name);
  record->checksum = getCheckSum(record);
  return record->checksum;
}

uint32_t Change_model_name_from_Arg_Model_Number(_CONFIG_DATA* record) {
  return Change_Config_model_name_from_New_Model_Number(record, Arg_Model_Number);
}

int Check_Sub_Model_Number_from_zvmodelname_txt(int length, const char* name) {
  while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == '\r')) --length;
  int sub;
  // "K410" gives 2, "K410A" gives 1, "W6" gives 3 and "T3XSE" gives 4; any other name of two or
  // more characters gives 1, and one character or none gives 0.
  if (starts_with(name, "K410")) sub = length < 5 ? 2 : 1;
  else if (starts_with(name, "W6")) sub = length < 3 ? 3 : 1;
  else if (starts_with(name, "T3XSE")) sub = length < 6 ? 4 : 1;
  else sub = length >= 2 ? 1 : 0;
  Log_Line("[v3_config] check sub_model_num=%d slen=%d name=%.*s \r\n", sub, length, length, name);
  return sub;
}

void Make_Sub_Model_Name_from_Sub_Model_Number_1CH(int sub, char* out) {
  switch (sub & 0xFF) {
    case 1:
      // Cuts the stored free name to 7 characters for good, leaving room for "_1CH" in 12 bytes:
      // "ABCDEFGHIJ" becomes "ABCDEFG_1CH".
      memset(Sub_ModelName_Char + 7, 0, sizeof Sub_ModelName_Char - 7);
      snprintf(out, 12, "%.7s_1CH", Sub_ModelName_Char);
      break;
    case 3: strcpy(out, "W6_1CH"); break;
    case 4: strcpy(out, "T3XSE_1CH"); break;
    // Sub-model 2 and any unknown number fall back to K410.
    default: strcpy(out, "K410_1CH"); break;
  }
}

void Make_Sub_Model_Name_from_Sub_Model_Number_2CH(int sub, char* out) {
  switch (sub & 0xFF) {
    case 1:
      // Cuts the stored free name to 11 characters, the 12-byte output less its terminator.
      memset(Sub_ModelName_Char + 11, 0, sizeof Sub_ModelName_Char - 11);
      snprintf(out, 12, "%.11s", Sub_ModelName_Char);
      break;
    case 3: strcpy(out, "W6"); break;
    case 4: strcpy(out, "T3XSE"); break;
    default: strcpy(out, "K410"); break;
  }
}

int Read_Sub_ModelName_from__Card_zvmodelname_txt() { return read_sub_model(kCardSubModel, "card", true); }

int Read_Sub_ModelName_from__Nand_zvmodelname_txt() { return read_sub_model(kNandSubModel, "nand", false); }

int Read_Cfg_ModelName_txt_file_from_(char* name_out, const char* device_path) {
  if (!Cfg_File_Exists(device_path)) return 0;
  char text[16] = {};
  int len = Cfg_Read_First_Line(device_path, text, 11);
  if (len < 0) len = 0;
  len = Cfg_Strip_Line_End(text, len);
  Log_Line("[v3_config] %s exist=%s \r\n", device_path, text);
  memcpy(name_out, text, static_cast<size_t>(len));
  clk::sleep_ms(10);
  // The override file is deleted whether or not the name matched a model, so each file acts only
  // once.
  runner::systemf("rm %s", device_path);
  clk::sleep_ms(10);
  const int model = Check_Model_Number_from_Model_Name(text);
  if (model > 0) Log_Line("[v3_config] cfg valid New_Model=%d Use it. str=%s \r\n", model, text);
  else Log_Line("[v3_config] cfg inValid Model=%d Do Nout Use. str=%s \r\n", model, text);
  return model;
}

uint32_t Change_Cfg_ModelName_by_cfg_modelnme_txt(_CONFIG_DATA* record, const char* name) {
  // Copies the whole field from name, so name must hold at least that many bytes; the checksum is
  // then brought in line with the new name.
  memcpy(record->model_name, name, sizeof record->model_name);
  const uint32_t sum = getCheckSum(record);
  if (sum != record->checksum) record->checksum = sum;
  return record->checksum;
}

int Write_data__modelname_num(int model) {
  if (Cfg_File_Exists(kModelNum)) {
    const int first = Cfg_Read_First_Digit(kModelNum);
    // Skips the write when the stored number already equals the model.
    if (first == model) return model;
  }
  // Read back at start by other programs: replaced whole, never torn.
  Save_Text_Number_File(kModelNum, model);
  Log_Line("[v3_config] save /data/runs/modelname.num \r");
  clk::sleep_ms(10);
  return model;
}

void Make_SD_Model_Name_txt_file() {
  char name[12] = {};
  Make_Model_Name_from_Model_Number(Cfg_Model_Number, name);
  char path[64];
  snprintf(path, sizeof path, "/mnt/extsd/model_%s.txt", name);
  // A history line is appended only when the file is missing or a firmware change was flagged; the
  // flag is then cleared, so each change adds one line.
  if (Cfg_File_Exists(path) && FWV_Change_Flag <= 0) return;
  FWV_Change_Flag = 0;
  // Version 6 on Y8EVB appends "F006 Y8EVB" to /mnt/extsd/model_Y8EVB.txt.
  runner::systemf("echo \"F%03d %s\r\" >> %s", static_cast<int>(Cfg_V07_VerSet_.fw_version_num), name, path);
  clk::sleep_ms(10);
}

void Make_OSD_Model_Name__for_Rec(int model, int sub) {
  FW_Version_Info_Define_Function(model);
  memset(Cfg_V07_VerSet_.sub_model_name, 0, sizeof Cfg_V07_VerSet_.sub_model_name);
  memset(Cfg_V07_VerSet_.osd_model_name, 0, sizeof Cfg_V07_VerSet_.osd_model_name);

  char name[16] = {};
  // A two-channel model run with only the front camera gets the 1CH name; table index 1 is never
  // read because model 1 takes the sub-model path.
  if (Set_Rear_2Ch == 1 && v3Cfg_Run_.front_1ch_only == 1) {
    static const char* const kOneChannel[12] = {"K410_1CH", nullptr,  "KT410",    "KR220_1CH",
                                                "KR220X3_1CH", "K600_1CH", "EK9900", "TW-9900K",
                                                "Y8EVB",    "K330_1CH", "K330T_1CH", "K330B_1CH"};
    if (model == 1) Make_Sub_Model_Name_from_Sub_Model_Number_1CH(sub, name);
    else strcpy(name, (model >= 2 && model <= 11) ? kOneChannel[model] : kOneChannel[0]);
  } else {
    if (model == 1) Make_Sub_Model_Name_from_Sub_Model_Number_2CH(sub, name);
    else if (model >= 2 && model <= 11) Make_Model_Name_from_Model_Number(model, name);
    else strcpy(name, "K410");
  }

  // The free sub-model name is published only when Sub_Model_Number is 1; otherwise the field
  // stays zeroed.
  if (Sub_Model_Number == 1) {
    snprintf(Cfg_V07_VerSet_.sub_model_name, 12, "%.11s", Sub_ModelName_Char);
    Log_Line("[v3_config] SUB_MODEL__UNKNOWN, sub_ModelName=%s \r\n", Cfg_V07_VerSet_.sub_model_name);
  }
  snprintf(Cfg_V07_VerSet_.osd_model_name, 12, "%.11s", name);
  Log_Line("\r");
  Log_Line("[v3_config] osd_ModelName=%s \r\n", Cfg_V07_VerSet_.osd_model_name);
}

void Check_Config__Key0_Long_at_Low_s2() {}
void Check_Config__Key1_Long_at_Low_s2() {}
void Check_Config__Key2_Long_at_Low_s2() {
  // Only models 6 and 7 toggle: 0 or below becomes 1, and anything above 0 becomes 0.
  if (Cfg_Model_Number == 6 || Cfg_Model_Number == 7)
    Cfg_T03_TuLcds_.key2_toggle = Cfg_T03_TuLcds_.key2_toggle <= 0 ? 1 : 0;
}
void Check_Config__Key0_Long_at_Low_s5() {}
void Check_Config__Key1_Long_at_Low_s5() {}
void Check_Config__Key2_Long_at_Low_s5() {}
