// gps_daemon: the receive thread, the 50 ms parser loop that publishes the
// GPS packet every 500 ms, the orders of s_to_g once a second and the drive
// log, around the GPS module.
#pragma once
#include <atomic>

extern std::atomic<int> Start_RunTh_Flag;  // the threads work while 1
extern int ZVDBG_vChar;
extern int DriveInfodataWrite;
extern std::atomic<int> Thread_G1_Flag;  // 50 ms ticks of the main loop
extern std::atomic<int> Thread_G2_Flag;
extern int saveInterval, PoweroffReady, second_count;

void Init_Value_gps_daemon();
void Init_System_gps_daemon();
// The whole program after the device guard; its exit status.
int Gps_Daemon_Main(int argc, char** argv);
