// Setting imports from text files: config.ini patches a record, config.txt
// sets the board voltages in test mode. A line counts when it has at least
// ten characters (line end included) and begins "id_": table at positions
// 3-4, key at 6-7, value from position 9.
#pragma once
#include "config_record.h"

// Patches the record, echoes each taken line (passphrases masked), deletes
// the file and stores the checksum when a line was taken. Returns the lines
// taken (0 when the file does not open).
int Load_config_ini_files_from__(_CONFIG_DATA* record, const char* device_path);
// One per table: key, value length, value (zero-terminated), record.
void Call_config_ini_Parser_00(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_01(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_02(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_03(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_04(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_05(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_06(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_07(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_08(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_09(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_10(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_11(int key, int value_length, const char* value, _CONFIG_DATA* record);
void Call_config_ini_Parser_12(int key, int value_length, const char* value, _CONFIG_DATA* record);

// Table 13 lines set the PMIC rails; the file stays. Returns the lines taken.
int Load_config_txt_files__for_TestMode_Only(const char* device_path);
void Call_config_txt_Parser_13(int key, int value_length, const char* value);

// Decimal number of a value: leading blanks, then digits up to the first
// other character; 0 without digits; clamped to the 32-bit range.
int Cfg_Ini_Number(const char* value);
