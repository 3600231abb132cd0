// Sub-models, model-name override files, the model-number file, the
// firmware history file on the card and the overlay model name.
#pragma once
#include <cstdint>

#include "config_record.h"

// Free sub-model name (sub-model 1), 16 bytes, zero-filled.
extern char Sub_ModelName_Char[16];

// Zero model_name, write the name of Arg_Model_Number / of the number
// given, store the checksum; return it.
uint32_t Change_model_name_from_Arg_Model_Number(_CONFIG_DATA* record);
uint32_t Change_Config_model_name_from_New_Model_Number(_CONFIG_DATA* record, int model);

// Sub-model number of a name text of the given length. A trailing line end
// is not counted.
int Check_Sub_Model_Number_from_zvmodelname_txt(int length, const char* name);
void Make_Sub_Model_Name_from_Sub_Model_Number_1CH(int sub, char* out);
void Make_Sub_Model_Name_from_Sub_Model_Number_2CH(int sub, char* out);
int Read_Sub_ModelName_from__Card_zvmodelname_txt();
int Read_Sub_ModelName_from__Nand_zvmodelname_txt();

// Model number of the name in an override file (0 when missing or no
// model); copies the name characters into name_out (12 bytes) and deletes
// the file.
int Read_Cfg_ModelName_txt_file_from_(char* name_out, const char* device_path);
uint32_t Change_Cfg_ModelName_by_cfg_modelnme_txt(_CONFIG_DATA* record, const char* name);

int Write_data__modelname_num(int model);
void Make_SD_Model_Name_txt_file();
void Make_OSD_Model_Name__for_Rec(int model, int sub);

// Long-press hooks of the key module.
void Check_Config__Key0_Long_at_Low_s2();
void Check_Config__Key1_Long_at_Low_s2();
void Check_Config__Key2_Long_at_Low_s2();
void Check_Config__Key0_Long_at_Low_s5();
void Check_Config__Key1_Long_at_Low_s5();
void Check_Config__Key2_Long_at_Low_s5();
