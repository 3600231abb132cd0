// Parking event log: while the motion recorder runs, the parking events
// (shocks, motion, event key) are counted and kept in a ring that survives
// a reboot in "/data/runs/event_log.bin"; leaving parking saves it and,
// when a shock older than a minute is remembered, leaves the marker
// "/data/event_parking.log" for the next start.
#pragma once
#include <cstdint>

#include "shm_areas.h"

constexpr const char* kEventParkingMarker = "/data/event_parking.log";
constexpr const char* kEventLogFile = "/data/runs/event_log.bin";

// Shock times remembered for the exit marker.
constexpr int kEvtQSlots = 8;
struct Event_Shock_Times {
  int32_t index;  // next slot, 0..7
  int32_t count;  // shocks stored
  int32_t qtime[kEvtQSlots];
};

extern _EvtLog_Save_All_Time_def EvtSaveQ;  // the ring written to the file
extern _EvtLog_Save_All_Time_def EvtLoadQ;  // the file as read at an ignition start
extern Event_Shock_Times EvtQ;
extern int EvtLog_Start;  // 1 from 60 s after motion recording began
extern int EvtLog_Delay;  // seconds counted before that
extern int EvtLog_Shock, EvtLog_Motion, EvtLog_Button;
extern int EvtLog_Save_Flag;

void Init_Event_Log_at_Partking_Mode();
void Init_Event_LogSave_at_Partking_Mode();
void Check_Event_Log_Start_at_Partking_Mode();
void Add_Qbuffer_Last_Event_Loq_Time();
void Add_Qbuffer_Last_Event_LoqSave_Time(int order);
int Check_Last_Event_Log_Time_before_AccON();
void Check_Motion_EventLog_Save_for_Graph();
void Check_Motion_EventLog_Save_for_Voice();

void Init_Value_Event_Log();
