/*
 * Defines the GUI state words; all start at 0 except Vod_Play_Number, whose -1 means no clip-list
 * entry.
 */
#include "gui_words.h"

std::atomic<int> Th_A2_GuiImage{0};
std::atomic<int> Vod_Play_Flag{0};
std::atomic<int> Vod_Play_Number{-1};
int Vod_Play_State = 0;
std::atomic<int> V_Play_Run_State{0};
std::atomic<int> V_Play_Count{0};
std::atomic<int> Touch_Cal_Flag{0};
int E_TsCal_Start = 0;
int Volt_Corr_Flag = 0;
int Blink_PopUp_Adas_flag = 0;
int Blink_PopUp_Adas_count = 0;
int Gui_RecLed_Off_Flag = 0;
