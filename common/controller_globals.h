// Settings the controller owns and the common library reads. The controller
// sets them at start-up; other programs keep the zero defaults unless they
// set them. In the controller every word here is the main tick's (threads
// map in controller/threads.h) unless it is atomic: the model numbers are
// set before the threads run, the card margin by the start-up card check
// before the first tick, and both are only read after.
#pragma once
#include <atomic>

extern int Cfg_Model_Number;
extern int Arg_Model_Number;
extern int Sub_Model_Number;
// > 0 while a card is present: set by the tick, read by thread A1's and the
// message thread's configuration writes.
extern std::atomic<int> SdCard_In_State;
extern int SdRatio_Margin_For_Config;  // card-layout margin percent; 0 gives the default
extern int Record_Type_Acc;            // recorder running: 0 none, 1 drive, 2 motion, 4 lapse, 5 RTSP

// Controller state words the GUI reads or writes. The atomic ones are also
// written by thread A1 (Record_Type_Def, when a format starts) or the
// message thread and read by the main tick.
extern std::atomic<int> Record_Type_Def;  // 0 none, 1 driving, 2 motion parking, 4 time-lapse parking
extern int Record_First_Flag;          // 4 once the first recording start is done
extern std::atomic<int> Stop_to_Rec_Flag;           // a recording restart is pending
extern std::atomic<int> Rec_to_Stop_Flag;           // a recording stop is pending
extern int Sd_Format_Gui_Type;         // 3 forced format, 6 menu format
extern std::atomic<int> SdFormat_from_Wifi_Flag;
extern int SdFormat_from_Period_Flag;
extern std::atomic<int> Wifi_Server_Flag;           // Wi-Fi switch order: 1 on, 2 off
extern std::atomic<int> Wifi_Server_Count;
extern int Need_Save_Config;           // settings changed outside the settings pages
// Speed-camera database date and set-up state: set by thread A1 when the
// card is loaded at start, read by the tick's alerts and info pages.
extern std::atomic<int> OG_Ver_year;
extern std::atomic<int> OG_Ver_month;
extern std::atomic<int> OG_Ver_day;
extern std::atomic<int> Flag_onGps_Init;            // speed-camera module set up
extern int LCD_RearCam_check;

// The GUI's one call into the controller: the touch click (prompt 36).
// The controller points it at Request_Voice_Out_Now at start; elsewhere
// (touch_gui, tests) it stays empty or records.
extern void (*Request_Voice_Out_Now_Hook)(int prompt);
