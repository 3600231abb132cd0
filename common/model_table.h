// The camera models: hardware flags, model names, firmware version text and
// number, and the Wi-Fi module id of each model number.
#pragma once

// Hardware flags (1 = present) of the model set by Set_Use_Model_Type_Define.
extern int Set_Rear_2Ch;
extern int Use_LCD_Disp;
extern int Set_PMode_Sw;
extern int Set_Wifi_USB;
extern int Set_Button_W;
extern int Set_Button_M;
extern int Set_GpsM_UDR;

// Clears every flag, then sets those of the model.
void Set_Use_Model_Type_Define(int model);
// Firmware version text and number of the model (those of row 0 for
// unknown numbers: "ZQ 1_8_9", 189).
const char* Get_FW_Version_Text(int model);
int Get_FW_Version_Number(int model);
// Model name of the low byte of the number, without a terminator
// (callers zero a 12-byte buffer first).
void Make_Model_Name_from_Model_Number(int model, char* out);
// Exact match against the model names; 0 when none matches.
int Check_Model_Number_from_Model_Name(const char* name);
// The same, but 1 when none matches.
int Get_Model_Number_from_Model_Name(const char* name);
int Get_Wifi_Model_Id(int model);
void Printf__Model_Name__Number();
