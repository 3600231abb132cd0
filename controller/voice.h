// Voice prompts: a six-slot queue played one after the other by the voice
// thread, and direct plays that wait for the player.
#pragma once
#include <mutex>
#include <string>

// Slot 0 is the next prompt; 0 means empty; entries stay packed from slot 0.
extern unsigned VoiceOut_Buff[6];
// Guards VoiceOut_Buff: five threads request prompts while the voice thread
// takes them. Held only for the slot moves, never while a prompt plays.
extern std::mutex VoiceOut_Lock;

int Request_Voice_Out(int number);
void Request_Voice_Out_Now(int number);
// Takes slot 0 and moves the queue up; 0 when the queue is empty.
unsigned Take_Voice_Out_Next();

// Plays a prompt now and returns when the player has ended; the hour (0-11)
// is used by prompt 15 only.
void v3_voice_out(int number, int hour);
void v3_voice_out_new_test(int number, int hour);
// The same in the given Language, for a thread that read it under its guard.
void Voice_Out_In_Language(int number, int hour, int language);
// The device path the prompt plays from, or "" for numbers without a name.
// language is the configured Language.
std::string Voice_File_Path(int number, int hour, int language);

void Init_Value_Voice();
void Init_System_Voice();
void v3_Set_AudioMicInn_Volume(int level);
