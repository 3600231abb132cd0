// State words the GUI owns and the controller reads or sets (drawing
// request, clip player, touch calibration, ADAS blinker).
#pragma once

extern int Th_A2_GuiImage;       // 1: run the page painter on the worker loop's next pass
extern int Vod_Play_Flag;        // clip player start request ...
extern int Vod_Play_Number;      // ... with its clip-list entry (-1 none)
extern int Vod_Play_State;
extern int V_Play_Run_State;
extern int V_Play_Count;
extern int Touch_Cal_Flag;       // bad calibration files: recalibrate
extern int E_TsCal_Start;        // calibration request: 1 files, 2 event-key long press
extern int Volt_Corr_Flag;
extern int Blink_PopUp_Adas_flag;
extern int Blink_PopUp_Adas_count;
extern int Gui_RecLed_Off_Flag;
