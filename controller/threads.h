// The controller's threads and the words they share.
//
// Threads (all started by Start_Up_v3start, joined by Stop_Threads_v3start):
//   tick   the main loop: Tick_v3start every 50 ms with its sub-ticks; every
//          periodic step of the controller and of the GUI run time.
//   A1     Thread_Loop_A1: the card's start-up checks and format steps, the
//          page painter, the clip player start, the configuration writes.
//   A2     Thread_Loop_A2: plays the voice queue.
//   msg    MsgTask (models with Wi-Fi): the phone-app server's messages.
//   touch  Thread_Loop_Gui_Touch: reads the touch panel into TsPos_Last.
//
// Words two threads touch: writer -> readers, guard.
//   Start_RunTh_Flag, Stop_Threads_Request   start-up -> all           atomic
//   Config_Write_Flag       tick (1 asks, 0 gives up) <-> A1 (2 done)   atomic
//   v3Cfg_Run_ and the settings pages' change words
//                           tick, msg -> A1 (writes it out)     v3Cfg_Run_Lock
//                           A1 (its checksum, the microphone's level; the
//                           card's record at start-up with the run tables)
//                           -> tick       Tick_Words_Lock, then v3Cfg_Run_Lock
//   Th_A2_GuiImage          tick (drawing requests) -> A1 clears        atomic
//   Vod_Play_Flag, Vod_Play_Number
//                           tick (clip list) -> A1 clears               atomic
//   SdCard_Check_Flag, SdCard_Mount_Flag, SdCard_Load_Flag, SdCard_First_Flag,
//   SdFormat_from_First_Flag, SD_Format_Step_Start, SdFormatPeriod_Start
//                           tick <-> A1, one writer per value           atomic
//   VoiceOut_Buff           tick, A1, msg, touch -> A2             VoiceOut_Lock
//   RunState_start.chime_hour, v3Cfg_Run_.Language
//                           tick, msg, A1 (card record) -> A2   Tick_Words_Lock
//   TsPos_Last, TsPos_Last_Mono, Tsb_*
//                           touch -> tick                             TsPos_Lock
//   Touch_Cal_Flag          touch (bad calibration files) -> tick       atomic
//   Start_RunTh_Gui, Stop_RunTh_Gui   start-up -> touch                 atomic
//   Stop_to_Rec_Flag, Rec_to_Stop_Flag, the recorder control's change
//   flags and counts, SdFormat_from_Wifi_Flag/Count, Wifi_Server_Flag/Count,
//   WifiOff_from_TxRx_Flag, Wifi_Live_Cmd, Wifi_Vod_Cmd, Wifi_FileDown_Cmd,
//   the phone-app activity and idle timer
//                           msg -> tick                                 atomic
//   Record_Type_Def         tick, A1 (format start) -> tick, msg, GUI   atomic
//   SdFormatProc_Step       tick (format confirmed: 0) <-> A1 (steps)   atomic
//   Led_*.mode              tick, A1 (format steps), msg -> tick        atomic
//   every tick word a message handler reads or writes: State_Flag.reboot,
//   Count_Step.reboot, PoffBoot_exit_rec, PoffBoot_save_cfg,
//   PoffBoot_type_set (reboot flow), the run tables and v3Cfg_Run_ as the
//   tick reads them (record applied), PgInfo_All (pages reset), GpsHd,
//   RunState_start, G_rcam_conn_, the rear camera type (read)
//                           msg <-> tick                      Tick_Words_Lock
// Words of one thread only, not guarded: Load_config_check (msg: the last
// saved record's comparison), SdFormatProc_Timer/_State/_Flag (A1),
// PoffBoot_Wait_Flag/_Count, Gui_RecLed_Off_Flag (tick).
// Lock order: Tick_Words_Lock, then v3Cfg_Run_Lock, then VoiceOut_Lock or
// TsPos_Lock.
// Every other global belongs to the tick alone.
#pragma once
#include <pthread.h>

#include <atomic>
#include <mutex>

// 0 until the threads are created, then 1; every thread runs while non-zero.
extern std::atomic<int> Start_RunTh_Flag;
// Set by Stop_Threads_v3start so a thread still waiting for the start flag
// gives up instead of waiting for a start that will not come.
extern std::atomic<bool> Stop_Threads_Request;
extern pthread_t th_A1, th_A2, msgThread, th_Gui_Touch;
// Guards the tick's own words against the message thread: the tick holds it
// for a whole pass, MsgTask for each handler, so a handler never changes a
// word under a pass nor reads one half-written. The card format steps and
// the voice queue never take it (they run for seconds).
extern std::mutex Tick_Words_Lock;

// Configuration write handshake with Thread_Loop_A1: 1 requested, 2 written.
extern std::atomic<int> Config_Write_Flag;
// Set at start-up, read by the write step under v3Cfg_Run_Lock.
extern int MicOnOff_Change_Flag;
extern int MicOnOff_State_Now;

void Init_Thread_Loop_A1_Value();
void Init_Thread_Loop_A2_Value();
void* Thread_Loop_A1(void* arg);
void* Thread_Loop_A2(void* arg);
// One pass of each of Thread_Loop_A1's steps.
void Thread_A1_Page_Painter_Step();
void Thread_A1_Clip_Player_Step();
void Thread_A1_Config_Write_Step();
// One pass of Thread_Loop_A2: plays slot 0 when set; 1 when it played.
int Thread_A2_Voice_Step();
