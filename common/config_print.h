// Prints a configuration record to the console log, one numbered field per
// line. Passphrases are never printed in clear.
#pragma once
#include "config_record.h"

// The header only. Like Config_Print_Header it clears byte 11 of the
// record's model name.
void Config_Print(_CONFIG_DATA* record);
void Config_Print_Header(_CONFIG_DATA* record);
void Config_Print_Body_01(const _CONFIG_DATA* record);
void Config_Print_Body_02(const _CONFIG_DATA* record);
void Config_Print_Body_03(const _CONFIG_DATA* record);
void Config_Print_Body_04(const _CONFIG_DATA* record);
void Config_Print_Body_05(const _CONFIG_DATA* record);
void Config_Print_Body_06(const _CONFIG_DATA* record);
void Config_Print_Body_07(const _CONFIG_DATA* record);
void Config_Print_Body_08(const _CONFIG_DATA* record);
void Config_Print_Body_09(const _CONFIG_DATA* record);
void Config_Print_Body_10(const _CONFIG_DATA* record);
void Config_Print_Body_11(const _CONFIG_DATA* record);
void Config_Print_Body_12(const _CONFIG_DATA* record);
void Config_Print_Body_size_info(const _CONFIG_DATA* record);
// Tables 1 to 12, then the sizes.
void Config_Print_Body(const _CONFIG_DATA* record);
