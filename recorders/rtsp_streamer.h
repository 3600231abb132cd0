// The RTSP streamer: the recorder skeleton without recorder, observers or
// OSD, serving the card over the platform's RTSP server. Orders 'G' and 'H'
// start and stop serving; '1' or 'D' (and SIGINT) end the program.
#pragma once
#include <atomic>

#include "recorder_skeleton.h"

namespace rtsp {

enum NetCommand {
  kStartServing = 2,
  kStopServing = 3,
  kExitNow = 4,
};

constexpr int kPort = 554;
constexpr const char kRoot[] = "/mnt/extsd";

// 1 while the server serves; written by main at start-up and by the
// command thread.
extern std::atomic<int> RunRtsp__Flag;
// The platform's server id, negative until (or when not) created; written
// by main before the command thread starts.
extern int server_id_;

void Printf_Start_Info();
void Init_Value_netserver();
// Test fixtures only: the skeleton's reset, then every word of this program
// as a fresh process has it.
void reset_for_tests();
void Init_System_netserver();

// Bitrates printed with the start reason.
int Front_Bitrate();
int Rear_Bitrate();

corva::KeyValueMap Init_Map();
corva::KeyValueMap Ui_Map();
corva::KeyValueMap Camera_Map(const rec::Args& args);

// Creates the server and starts serving: the flag follows the result.
void Start_Server();
// Orders of the loop, the command thread.
void Action_from_Order(unsigned char order);
void Net_Command(rec::Context& c, int cmd);
void Net_Exit_Command(rec::Context& c);

rec::Hooks Streamer_Hooks();

// The whole program: start-up, loop, stop sequence. The exit status.
int run(int argc, char** argv);

}  // namespace rtsp
