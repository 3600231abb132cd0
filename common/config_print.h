// Prints a configuration record to the console log, one numbered field per
// line. Passphrases are never printed in clear.
#pragma once
#include "config_record.h"

// The header only. Like Config_Print_Header it clears byte 11 of the
// record's model name.
void Config_Print(_CONFIG_DATA* record);
void Config_Print_Header(_CONFIG_DATA* record);
void Config_Print_Body_01(_CONFIG_DATA* record);
void Config_Print_Body_02(_CONFIG_DATA* record);
void Config_Print_Body_03(_CONFIG_DATA* record);
void Config_Print_Body_04(_CONFIG_DATA* record);
void Config_Print_Body_05(_CONFIG_DATA* record);
void Config_Print_Body_06(_CONFIG_DATA* record);
void Config_Print_Body_07(_CONFIG_DATA* record);
void Config_Print_Body_08(_CONFIG_DATA* record);
void Config_Print_Body_09(_CONFIG_DATA* record);
void Config_Print_Body_10(_CONFIG_DATA* record);
void Config_Print_Body_11(_CONFIG_DATA* record);
void Config_Print_Body_12(_CONFIG_DATA* record);
void Config_Print_Body_size_info(_CONFIG_DATA* record);
// Tables 1 to 12, then the sizes.
void Config_Print_Body(_CONFIG_DATA* record);

// Prints the record published in pkt_cfg (reading it also takes the
// published run tables): 0 header and every section, 1..12 that table,
// 13 the sizes, 14 the header, any other value nothing.
void Config_Print_Order_Body_num(unsigned char n);
