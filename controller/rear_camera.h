// The rear camera on two-channel models: a voice reminder while it is
// unplugged, its video standard learnt from the decoder (a changed type is
// stored and the system reboots with it), and the decoder's video losses.
#pragma once

extern int Rear_Camera_Flag;  // 1 once the type was confirmed in this run
extern int Rear_Camera_Type;  // 720 or 1080
extern int nMentCount;        // ticks unplugged since the last reminder
extern int Rear_Videoloss_Count;
// The rear-camera watch: armed by the recorder control, cleared by the
// recorder status once the recorder reports the rear camera working.
extern int RearCam_OnOff_Flag, RearCam_OnOff_Count;

void Init_Value_Rear_Camera();
// Per tick: the plug and unplug flows.
void Step_Process_RearCam_Inn();
void Step_Process_RearCam_Out();
// Once a second: the type check and the video-loss check.
void Check_Rear_Camera_cvstd_exist();
void Check_Rear_Camera_VideoLoss_Reboot();
// 720 / 1080 from the decoder's standard, 9999 without a valid signal,
// else 0.
int Check_Rear_Camera_Type_from_cvstd();
// The height confirmed or changed, else 0.
int Check_Rear_Camera_Type_All();
// The GUI's callback for an unplugged camera.
void showRearRemoveDialog();
