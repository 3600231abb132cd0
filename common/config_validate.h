// Range check of a configuration record: every field outside its accepted
// range is replaced by a fixed value, logged ("err=id_TT_KK") and counted.
#pragma once
#include "config_record.h"

// Common check, then the model check of Cfg_Model_Number; stores the
// checksum. Returns the number of repaired fields.
int isValid_config_data(_CONFIG_DATA* record);
int Check_Valild_Config__V3_Model_Default(_CONFIG_DATA* record);
int Check_Valild_Config__1_K410(_CONFIG_DATA* record);
int Check_Valild_Config__2_KT410(_CONFIG_DATA* record);
int Check_Valild_Config__3_KR220(_CONFIG_DATA* record);
int Check_Valild_Config__4_KR220X3(_CONFIG_DATA* record);
int Check_Valild_Config__5_K600(_CONFIG_DATA* record);
int Check_Valild_Config__6_EK9900(_CONFIG_DATA* record);
int Check_Valild_Config__7_TW9900K(_CONFIG_DATA* record);
int Check_Valild_Config__8_Y8EVB(_CONFIG_DATA* record);
int Check_Valild_Config__9_K330(_CONFIG_DATA* record);
int Check_Valild_Config__10_K330T(_CONFIG_DATA* record);
int Check_Valild_Config__11_K330B(_CONFIG_DATA* record);
