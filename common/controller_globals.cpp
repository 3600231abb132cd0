/*
 * Defines the shared settings and state words declared in controller_globals.h, every one starting
 * at zero, and the voice hook starting empty.
 */
#include "controller_globals.h"

int Cfg_Model_Number = 0;
int Arg_Model_Number = 0;
int Sub_Model_Number = 0;
std::atomic<int> SdCard_In_State{0};
int SdRatio_Margin_For_Config = 0;
int Record_Type_Acc = 0;

std::atomic<int> Record_Type_Def{0};
int Record_First_Flag = 0;
std::atomic<int> Stop_to_Rec_Flag{0};
std::atomic<int> Rec_to_Stop_Flag{0};
int Sd_Format_Gui_Type = 0;
std::atomic<int> SdFormat_from_Wifi_Flag{0};
int SdFormat_from_Period_Flag = 0;
std::atomic<int> Wifi_Server_Flag{0};
std::atomic<int> Wifi_Server_Count{0};
int Need_Save_Config = 0;
std::atomic<int> OG_Ver_year{0};
std::atomic<int> OG_Ver_month{0};
std::atomic<int> OG_Ver_day{0};
std::atomic<int> Flag_onGps_Init{0};
int LCD_RearCam_check = 0;

// Starts null, so a caller has to test it before calling through it.
void (*Request_Voice_Out_Now_Hook)(int prompt) = nullptr;
