// The parking time-lapse recorder's hooks of the recorder skeleton: its
// banner and usage text, the fixed-bitrate maps, the 30 <-> 1 frame per
// second toggle, unreported event clips, the two-word size report with its
// statistics line, and the stall checks armed for the whole run.
#pragma once
#include "recorder_skeleton.h"

enum LapseCommand {
  kStartRecording = 0,
  kStopRecording = 1,
  kStartEventRecording = 2,
  kToggleTimeLapse = 3,
  kRecorderExitNow = 4,
};

extern int current_fps_;
extern int Version_Type, AccOnn_Count, AccOff_Count, PwrOnn_Count, PwrOff_Count;
extern int DbgCnt_A;

void Printf_Start_Info();
void Printf_Usage(int argc, char** argv);
void Init_Value_parklap();
// Test fixtures only: the skeleton's reset, then every word of this program
// as a fresh process has it.
void reset_parklap_for_tests();
void Init_System_parklap();
void Start_Values_parklap(const rec::Args& args);
void Start_Reason_parklap(unsigned char reason);

corva::KeyValueMap Init_Map_parklap();
corva::KeyValueMap Ui_Map_parklap();
corva::KeyValueMap Camera_Map_parklap(const rec::Args& args);
corva::KeyValueMap Preview_Map_parklap(const rec::Args& args);
// The four frame-rate keys of the toggle.
corva::KeyValueMap Toggle_Map_parklap();

void Action_from_Order_Cmd_park(unsigned char order);
void Make_Ver_Info_from_nCmd(int b);
void Lapse_Command(rec::Context& c, int cmd);
void Lapse_Exit_Command(rec::Context& c);

// The stall checks under their names in this program: the skeleton's with
// this program's stall rule (no file-size check).
void Check_Record_Error__Always_F(int size);
void Check_Record_Error__Always_R(int size);

class MyRecordingObserver : public corva::MediaObserver {
 public:
  void onStarted(void* source, const std::string& path) override;
  void onStopped(void* source, corva::media_report_reason_t reason, void* detail) override;
  void onFileChanged(void* source, const std::string& path) override;
  void onError(void* source, corva::media_report_reason_t reason, void* detail) override;
  void onInfo(void* source, const corva::MediaInfo& info) override;
  void onInfoEx(void* source, const corva::MediaInfoEx& info) override;
  void queryNewFilePath(void* source, corva::recording_mode_t mode, bool rear, bool sound,
                        std::string& path) override;
};

rec::Hooks Lapse_Recorder_Hooks();
