// Watching the recording: stalled-size checks with their error files,
// rear-camera detection through the video decoder's status node, and the
// card write speed of the speed test.
#pragma once

// Record-error state, cleared by Init_a2_var_Common.
extern int RecErr_Flag;  // 0, or 11 / 12 / 13 once an error was declared
extern int RecErr_Count;
extern int RecErr_NoVoice_Flag;
extern int RecErr_ReStart_Cnt;
extern int RearVLoss_addLimit;
extern int RsSize_F_New, RsSize_F_Old, RsErr_F1_Count, RsErr_F_Count, RsErr_F_Flag;
extern int RsSize_R_New, RsSize_R_Old, RsErr_R1_Count, RsErr_R_Count, RsErr_R_Flag;
extern int Rs_FileSize_New, Rs_FileSize_Old, Rs_FileSize_Cnt1, Rs_FileSize_Count;
extern int rearConnectCheck;  // steps of the rear-camera detection without a result

void Init_a2_var_Common();

// One check per second of a reported size; a size that did not grow by more
// than 2 counts as stalled, and a long run of stalls declares the error.
void Check_Record_Error__Start_F(int size);      // error 11 after 15 stalls
void Check_Record_Error__Start_R(int size);      // error 12 after 15 stalls
void Check_Rec_FileSize_Error__Start(int size);  // error 13 after 12 stalls

// 720, 1080, 9999 (the decoder says invalid) or 0 (no answer).
int Check_Rear_Camera_Type_from_cvstd_files();
// The same reading without its log: the first six characters of the
// decoder's standard go to str (8 bytes).
int Rear_Camera_Type_of_cvstd(char* str);
// Power-cycles the rear camera until the decoder sees it: 720 or 1080 (or
// 9999 after more than one power cycle) with 'r' in r_to_s, or -1 with 128
// in r_to_s after the ninth window.
int Check_Rear_Camera_Detect__before_record__While_Recorder();
int Check_Rear_Camera_Detect__from_record_App(int unused);
int Save_Info__zv_log(int value);

// The tenth field of the "bytes" line of the speed test's result file.
float Check__SD_card__Wite_Speed();
