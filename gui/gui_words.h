// State words the GUI owns and the controller reads or sets (drawing
// request, clip player, touch calibration, ADAS blinker). The atomic ones
// cross threads (the map is in controller/threads.h): the tick sets the
// drawing and clip requests and the worker loop takes them; the worker loop
// and the tick both move the player state; the touch thread reports bad
// calibration files to the tick. The plain ones are the tick's alone
// (Gui_RecLed_Off_Flag too: the GUI's settings start and the format and
// reboot check set it, the front LED step clears it, all in the tick).
#pragma once
#include <atomic>

extern std::atomic<int> Th_A2_GuiImage;    // 1: run the page painter on the worker loop's next pass
extern std::atomic<int> Vod_Play_Flag;     // clip player start request ...
extern std::atomic<int> Vod_Play_Number;   // ... with its clip-list entry (-1 none)
extern int Vod_Play_State;
extern std::atomic<int> V_Play_Run_State;  // 2 once the worker loop started the player
extern std::atomic<int> V_Play_Count;      // seconds played, restarted by the worker loop
extern std::atomic<int> Touch_Cal_Flag;    // bad calibration files: recalibrate
extern int E_TsCal_Start;        // calibration request: 1 files, 2 event-key long press
extern int Volt_Corr_Flag;
extern int Blink_PopUp_Adas_flag;
extern int Blink_PopUp_Adas_count;
extern int Gui_RecLed_Off_Flag;
