// touch_gui: the GUI of the controller as a program of its own.
#pragma once
#include <atomic>

#include "config_change.h"
#include "gps_packet.h"

extern std::atomic<int> Start_RunTh_Flag;
extern int ZVDBG_vChar;
extern Gps_PsData GpsHd;
extern _CONFIG_CHECK_REBOOT Load_gui_check;

void Init_Value_touch_gui();
void Init_System_touch_gui();
// Start-up up to the running touch thread.
void Start_Up_touch_gui(int argc, char** argv);
// Runs the painter when a drawing was requested and starts the clip
// player for a requested clip-list entry.
void Gui_Image_Print_Action_with_Vod_Play();
// The main loop; never returns.
[[noreturn]] void Main_Loop_touch_gui();
