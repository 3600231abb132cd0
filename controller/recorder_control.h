// Recorder process control: starting one recorder program through its
// start script, killing them all, the first recording after boot, and the
// tick-driven state changes that stop the running program with the exit
// handshake over the order cells and start the next one. Requesters only
// set a change's flag (1 asked, 2 running, 0 idle; the restart also 3).
#pragma once
#include <atomic>

#include "page_packet.h"

extern int RecType_for_EvtLog;  // follows Record_Type_Acc for the parking event log

// First start and first recording.
extern int Start_Frist_Count;                      // ticks of the first-start phase
extern int Record_First_Count;                     // ticks of the first-record phase
extern int V_Delay_Count;                          // extra ticks before the first recording
extern int Start_byReboot_Flag;                    // 1 when the last run ended by a reboot

// The state changes: request flag and tick count, and the exit pair of
// those with an exit handshake.
// The change flags and counts are also set by the system-message thread
// (the phone app's orders), so they are atomic; the exit pairs are the
// tick's own.
extern std::atomic<int> Rec_to_Stop_Count, Rec_to_Live_Flag, Rec_to_Live_Count;
extern std::atomic<int> Live_to_Rec_Flag, Live_to_Rec_Count, Live_to_Live_Flag, Live_to_Live_Count;
extern std::atomic<int> Live_to_Stop_Flag, Live_to_Stop_Count, Stop_to_Live_Flag, Stop_to_Live_Count;
extern std::atomic<int> Stop_to_Rec_Count, Rec_ReStart_Flag, Rec_ReStart_Count;
extern int Rec_Exit_Stop_Flag, Rec_Exit_Stop_Count, Rec_Exit_Live_Flag, Rec_Exit_Live_Count;
extern int Live_Exit_Rec_Flag, Live_Exit_Rec_Count, Live_Exit_Live_Flag, Live_Exit_Live_Count;
extern int Live_Exit_Stop_Flag, Live_Exit_Stop_Count;

void Call_rec_killall();
void Call_rec_start_Always();
void Call_rec_start_Motion();
void Call_rec_start_Park1fps();
void Call_rec_start_rtsp();

void First_Record_Run();
void Start_Record_First_Process(int cap_mV, int car_mV);
void Start_Recording_Voice_Selection(int by_acc);
// Removes the parking marker; the extra ticks before the first recording.
int Check_Motion_EvtLog_Voice_Out();
void Start_page_kr220_Gui__always__Acc(_PageInfo_d1* pg);

void Change_Recorder_to_Live_Streamming();
void Change_Live_Streamming_to_Recorder();
void Change_Live_to_Live_Streamming();
void Change_Live_Streamming_Stop_State();
void Change_Stop_to_Live_Streamming_State();
void Change_Recorder_to_Stop_State();
void Change_Stop_to_Recorder_State();
void Change_Recorder_to_Stop_and_ReStart_Record();

// Requests of the phone-app side: each first clears every other request of
// the family.
void Start_Rtsp_Order();
void Stop_Order_live_rec_All();

// Resets the flags and counts above (start-up).
void Init_Value_Rec_Control();
