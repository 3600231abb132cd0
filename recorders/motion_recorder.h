// The parking motion recorder's hooks of the recorder skeleton: start
// values, platform maps and motion detection, clip orders (its own ':' on
// motion), the status word, the clip gate and time-out, commands,
// observers and the stall checks armed while a clip records.
#pragma once
#include <atomic>

#include "recorder_skeleton.h"

// The exit is 7 here (4 in the driving recorder).
enum MotionCommand {
  kStartRecording = 0,
  kStopRecording = 1,
  kStartEventRecording = 2,
  kStartMotionRecording = 4,
  kRestartPreview = 6,
  kRecorderExitNow = 7,
};

extern int Event_Rec_Flag, Event_Rec_Timer, Event_Complete_Flag, Event_Start_Falg, Event_Start_Count;
extern int Motion_Sensitivity;
extern int Version_Type, AccOnn_Count, AccOff_Count, PwrOnn_Count, PwrOff_Count, HighTemp_Count, RecStop_Count;
extern int Bitrate_Front, Bitrate_Rear, Frame_Rate;
// A motion seen while the controller's order waited in s_to_r: taken at
// the next poll, after that order.
extern std::atomic<bool> motion_pending_;

void Init_Value_motion();
// Test fixtures only: the skeleton's reset, then every word of this program
// as a fresh process has it.
void reset_motion_for_tests();
void Init_System_motion();
void Start_Values_motion(const rec::Args& args);
void Start_Reason_motion(unsigned char reason);

corva::KeyValueMap Init_Map_motion();
corva::KeyValueMap Ui_Map_motion();
corva::KeyValueMap Camera_Map_motion(const rec::Args& args);
corva::KeyValueMap Preview_Map_motion(const rec::Args& args);
void Motion_Detect_Setup(rec::Context& c);

void Action_from_Order_Cmd_motion(unsigned char order);
void Make_Ver_Info_from_nCmd(int b);
void Check_Event_Flag_TimeOut();
void Motion_Command(rec::Context& c, int cmd);
void Motion_Exit_Command(rec::Context& c);
unsigned char Take_Pending_Motion();

// The record checks under their names in this program: the skeleton's
// with this program's stall rule.
void Init_RecSize_Value_Flag_All();
void Init_RecErr_Check_Value();
void Check_Record_Error__Always_F(int size);
void Check_Record_Error__Always_R(int size);
void Check_Record_FileSize__Always_Motion(int size);

class MyRecordingObserver : public corva::MediaObserver {
 public:
  void onStarted(void* source, const std::string& path) override;
  void onStopped(void* source, corva::media_report_reason_t reason, void* detail) override;
  void onFileChanged(void*, const std::string&) override {}
  void onError(void* source, corva::media_report_reason_t reason, void* detail) override;
  void onInfo(void* source, const corva::MediaInfo& info) override;
  void onInfoEx(void* source, const corva::MediaInfoEx& info) override;
  void onEventRecordingStarted(void* source, corva::media_report_reason_t reason, const std::string& path) override;
  void onEventRecordingCompleted(void* source, corva::media_report_reason_t reason,
                                 const std::string& path) override;
  void onMotionRecordingStarted(void* source, corva::media_report_reason_t reason, const std::string& path) override;
  void onMotionRecordingCompleted(void* source, corva::media_report_reason_t reason,
                                  const std::string& path) override;
  // The platform's proposed name stays.
  void queryNewFilePath(void*, corva::recording_mode_t, bool, bool, std::string&) override {}
};

class MyPreviewObserver : public corva::ui::PreviewObserver {
 public:
  void onMotionDetected(int camera, int value) override;
};

rec::Hooks Motion_Recorder_Hooks();
