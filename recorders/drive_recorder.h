// The driving recorder's hooks of the recorder skeleton: start values,
// platform maps, preview layouts, orders and status text, commands,
// observers and the once-a-second record checks.
#pragma once
#include "recorder_skeleton.h"
#include "v4l2_ctrl.h"  // the driving recorder's V4L2 control pair

enum DriveCommand {
  kStartRecording = 0,
  kStopRecording = 1,
  kStartEventRecording = 2,
  kStopEventRecording = 3,
  kRecorderExitNow = 4,
  kSwapSurfaces = 5,
};

extern int Event_Start_Falg, Event_Start_Count, Event_Rec_Flag, Event_Rec_Timer;
extern int Adas_Flag;
// Guards the Fcws_* and Ldws_* words below: the preview callbacks set
// them, the main loop's time-out counts and clears them.
extern std::mutex Adas_Words_Lock;
extern int Ldws_L_Flag, Ldws_L_Count, Ldws_R_Flag, Ldws_R_Count, Fcws_Flag, Fcws_Count;
extern int Fcws_Detect_Sens, Fcws_Detect_Flag, Fcws_Detect_Count, Fcws_Detect_Timer;
extern int Version_Type, PwrOnn_Count, PwrOff_Count, AccOnn_Count, AccOff_Count, HighTemp_Count, RecStop_Count;
extern unsigned char Lcd_swap_disp, Pip_position;
extern int ErrCnt_MediaTimeOut;
extern bool adas_enabled_;
extern int Bitrate_Front, Bitrate_Rear, Frame_Rate;

void Init_Value_drvrec();
// Test fixtures only: the skeleton's reset, then every word of this program
// as a fresh process has it.
void reset_drvrec_for_tests();
void Init_System_drvrec();
void Start_Values_drvrec(const rec::Args& args);
void Start_Reason_drvrec(unsigned char reason);

corva::KeyValueMap Init_Map_drvrec();
corva::KeyValueMap Ui_Map_drvrec();
corva::KeyValueMap Camera_Map_drvrec(const rec::Args& args);
corva::KeyValueMap Preview_Map_drvrec(const rec::Args& args);
corva::KeyValueMap Adas_Map_drvrec();

void Initial_Preview_Layout(rec::Context& c);
// Layout 0..7 with the PIP y of the start (21) or of a swap (20).
void Apply_Preview_Layout(rec::Context& c, int layout, int pip_y);

void Action_from_Order_Cmd_rec(unsigned char order);
void Make_Ver_Info_from_nCmd(int b);
void Check_Event_Flag_TimeOut();
void print_menu(unsigned char order);
void Drive_Command(rec::Context& c, int cmd);
void Drive_Exit_Command(rec::Context& c);

// The record checks under their names in this program: the skeleton's
// with this program's stall rule.
void Init_RecSize_Count_Value();
void Init_RecSize_Value_Flag_All();
void Init_RecErr_Check_Value();
void Check_Record_Error__Always_F(int size);
void Check_Record_Error__Always_R(int size);
void Check_Record_FileSize__Always_Motion(int size);

class MyRecordingObserver : public corva::MediaObserver {
 public:
  void onStarted(void* source, const std::string& path) override;
  void onStopped(void* source, corva::media_report_reason_t reason, void* detail) override;
  void onFileChanged(void* source, const std::string& path) override;
  void onError(void* source, corva::media_report_reason_t reason, void* detail) override;
  void onInfo(void* source, const corva::MediaInfo& info) override;
  void onInfoEx(void* source, const corva::MediaInfoEx& info) override;
  void onPaused(void*, const corva::MediaInfo&) override {}
  void onResumed(void*, const corva::MediaInfo&) override {}
  void onEventRecordingStarted(void* source, corva::media_report_reason_t reason, const std::string& path) override;
  void onEventRecordingCompleted(void* source, corva::media_report_reason_t reason,
                                 const std::string& path) override;
  void queryNewFilePath(void* source, corva::recording_mode_t mode, bool rear, bool sound,
                        std::string& path) override;
};

class MyPreviewObserver : public corva::ui::PreviewObserver {
 public:
  void onMotionDetected(int camera, int value) override;
  void onAdasCarCrashWarning(int camera, const corva::ui::CarInfo& car) override;
  void onAdasLane(int camera, const corva::ui::LaneInfo& lane, int left, int right) override;
  void onAdasCars(int camera, int count, const corva::ui::CarInfo* cars) override;
  void onAdasPlates(int camera, int count, const corva::ui::PlateInfo* plates) override;
  void onAdasSaveData(int camera, uint16_t id, uint8_t kind, int first, int second, const uint16_t* data) override;
};

class MyFrameObserver : public corva::ui::PreviewFrameObserver {};

// The size report: 'm' only over 0, '0' or 'm', so an unread report stays.
int Write_Rec_Size_Report(int front_kb, int rear_kb, int file_kb);

rec::Hooks Drive_Recorder_Hooks();
