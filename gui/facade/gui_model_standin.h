// Records and start-up functions of the GUI page model that the controller
// uses. They belong to the page-model library; this stand-in goes when that
// library is linked.
#pragma once
#include <cstdint>

// The 100-byte page packet; the controller reads only the page index.
struct _PageInfo_d1 {
  uint8_t reserved0[8];
  uint8_t page;  // page index 1..39
  uint8_t rest[91];
};
static_assert(sizeof(_PageInfo_d1) == 100);

extern _PageInfo_d1 PgInfo_Start;

// State words the GUI owns and the controller reads or sets.
extern int Th_A2_GuiImage;    // positive: run the page painter
extern int Vod_Play_Flag;     // clip player start request ...
extern int Vod_Play_Number;   // ... with its clip-list entry (-1 none)
extern int Vod_Play_State;
extern int V_Play_Run_State;
extern int V_Play_Count;
extern int Touch_Cal_Flag;
extern int E_TsCal_Start;
extern int Volt_Corr_Flag;
extern int Blink_PopUp_Adas_flag;
extern int Blink_PopUp_Adas_count;
extern int Gui_RecLed_Off_Flag;

void Png_Info_480x320_ID_Path_All();
void Init_Value_PageID_All();
void Printf_Value_PageID_All();
