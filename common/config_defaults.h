// Factory records: common defaults, the changes of each model and the
// plate and access-point names of the model and sub-model.
#pragma once
#include <cstdint>

#include "config_record.h"

// Factory values of the Wi-Fi settings. They are defaults of settings the
// user can change; never log them.
extern const char Factory_AP_Passphrase[];
extern const char Factory_Station_SSID[];
extern const char Factory_Station_Passphrase[];
extern const char Factory_NoWifi_SSID[];

// Common defaults and checksum; 0 (a null record is left alone).
int Load_Factory_Reset_Config__V3_Model_Default(_CONFIG_DATA* record);
// Common defaults, the model's changes and its plate/SSID initialiser, the
// checksum; returns the model number.
int Load_Factory_Reset_Config__V3_Model(_CONFIG_DATA* record);

int Load_Factory_Reset_Config__1_K410(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__2_KT410(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__3_KR220(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__4_KR220X3(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__5_K600(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__6_EK9900(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__7_TW9900K(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__8_Y8EVB(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__9_K330(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__10_K330T(_CONFIG_DATA* record);
int Load_Factory_Reset_Config__11_K330B(_CONFIG_DATA* record);

// Plate, access-point name and passphrase; no checksum; 0.
int Factory_Init__Plate_SSID__MURVEN(_CONFIG_DATA* record);
int Factory_Init__Plate_SSID__TAVOR(_CONFIG_DATA* record);
int Factory_Init__Plate_SSID__NO_WIFI(_CONFIG_DATA* record);
// The initialiser of Cfg_Model_Number, then the checksum; returns it.
uint32_t Factory_Init__Plate_SSID__All(_CONFIG_DATA* record);
