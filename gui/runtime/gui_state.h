// The GUI's shared state and drawing requests: the page copies, the thread
// start flags, countdowns and display words that the touch path, the orders,
// the popups and the clip list share, and publishing a page in s_to_u for
// the page painter. Everything in the run time calls down into this.
#pragma once
#include <atomic>

#include "page_packet.h"

// The page last published for drawing and the packet the touch dispatcher
// starts from; every publication copies into both.
extern _PageInfo_d1 Last__pgInfo;
extern _PageInfo_d1 TsExt_pgInfo;

// Start flag of the GUI threads, read anew on every pass by the touch thread.
extern std::atomic<int> Start_RunTh_Gui;
// Set by a host that stops its threads: a GUI thread still waiting for
// Start_RunTh_Gui gives up instead of missing a short-lived start.
extern std::atomic<bool> Stop_RunTh_Gui;
extern int Run_Flag_Gui0;
extern int Thread_Gui_Flag0;
// Set by the touch thread when it runs, cleared by the start-up values.
extern std::atomic<int> Run_Flag_Gui1;
extern std::atomic<int> Thread_Gui_Flag1;
// Every other word of the GUI run time belongs to the loop that runs its
// periodic steps (the controller's tick, touch_gui's loop); TsPos_Lock in
// gui_touch.h guards what the touch thread shares.

// Countdowns in 100 ms ticks; word 0 is unused.
struct Gui_Timer_100ms_t {
  int unused;
  int vod_stop;  // player stop
  int vod_bar;   // player control bar
  int pid_100;   // preview step countdown
  int vodp_out;  // clip-list idle return
  int home_out;  // home-menu idle return
};
extern Gui_Timer_100ms_t Gtimer_100ms;

extern int GetTime_count;
extern int GetTime_sec_old;
extern int GetTime_min_old;
extern int GetTime_flag;
extern float Disp_fspeed_Old;
extern int Lcd_Off_Count;
extern int Lcd_Off_Flag;
extern int Lcd_BkPwr_Order;  // 0 none, 1 switch on, 2 switch off
extern int Lcd_BkPwr_Timer;
extern int Lcd_HighTemp_State;
extern int Lcd_HighTemp_Count;
extern int Gui_Time_Count;
extern int Lcd_On_Flag;
extern int Lcd_On_Count;
extern int Vod_Icon_State;
extern int Lcd_HighTemp_Flag;
// Failed touch calibrations in a row, 0..2.
extern int Touch_Cal_Count;
extern int Disp_speed_Old;

constexpr const char* kPainterCommand = "/system/bin/page_painter";

// Drawing requests for page index 1..39; an index outside is logged and
// ignored. The memcpy and step forms leave the drawing to the worker loop
// (Th_A2_GuiImage); the system forms run the painter at once.
void Gui_Image_Order__with_PageInfo_memcpy(int index, _PageInfo_d1* pg);
int Gui_Image_Order__with_PageInfo_system(int index, _PageInfo_d1* pg);
void Gui_Image_Order__with_PageID_Step(int index, int step);
void Gui_Image_Order__PageId_with_PopUp(int index, int step, int popup_bg, int popup_no);
// Publishes the stored packet of index without touching the page copies
// and runs the painter at once (the first start pages).
void Gui_Image_Order__Stored_system(int index);
// The worker loop's drawing step (the controller's thread A1, touch_gui's
// loop): runs painter when a drawing was requested. 1 when it ran.
int Gui_Worker_Paint_Step(const char* painter);

// Refreshes the preview's slots from the running values (as its default
// packet) without touching step, popup or the speed-camera slots.
void Gui_Preview_Refresh_Slots();
// True for a page index 1..39; otherwise logs the caller's name once.
bool Gui_Page_Index_Ok(int index, const char* who);
