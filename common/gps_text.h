// Text forms of the GPS packet: the controller's GPS log line, the
// recorders' GPS line, the OSD debug text and the frame-information line.
#pragma once
#include "gps_packet.h"

extern int Debug_Prt_Count;  // print pacing of the recorders' GPS line

// A packet's float as an int the way the target converts it: saturating,
// NaN gives 0 (the packet comes from another process).
int Gps_Float_to_Int(float v);

// Each builder takes its buffer size and returns the length written.
int Make_Zv_Video_Frame_Info_string_GpsD(char* buf, int len, const Gps_PsData* gps, int number);
// The frame-information record with the satellite count of the caller's
// choice: the common variant prints the GPS satellites used, the recorders
// the total used.
int Make_Frame_Info_Record(char* buf, int len, const Gps_PsData* gps, int number, int satellites);
int Gps_Data__debug_mode_txt__Rec(char c1, char c2, char* buf, int size, const Gps_PsData* gps);

void Gps_Data_Printf__Gps(const Gps_PsData* gps);
void Gps_Data_Printf__Rec(const Gps_PsData* gps, int number);
int Gps_Data_Printf__Rec_Count_Check(int n, int unused, const Gps_PsData* gps);
