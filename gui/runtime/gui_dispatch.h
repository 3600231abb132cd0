// Hit boxes of the page frame and the icon grids, and the touch dispatcher
// that hands a released touch to the handler of the page on screen.
#pragma once
#include "gui_words.h"
#include "page_packet.h"

struct _Touch_Get_Data;

// Change flags the settings pages set and the after-touch actions consume.
extern int Lcd_Br_Change;
extern int Audio_Out_Change;
extern int Mic_Input_Change;
// (The voltage correction's change word, Volt_Corr_Flag, is in gui_words.h.)

int Ts_Check__Left_Right_Top_Bottom(int x, int y);
int Ts_Check__Top_Bottom_String_Debug(int x, int y);
int Ts_Check__Home_Back_Button(int x, int y);
int Ts_Check__M2_Icon_Array_PM(int x, int y);
int Ts_Check__M3_Icon_Array_PM(int x, int y);
int Ts_Check__M34_Icon_Array_PM(int x, int y);
int Ts_Check__M4_Icon_Array_PM(int x, int y);
int Ts_Check__M45_Icon_Array_PM(int x, int y);
int Ts_Check__M5_Icon_Array_PM(int x, int y);

void CommonSet_Change_PID_PgInfo_All_flag2(int mode, int to_page, int from_page, int from_step);

// One handler per page: (touch sample, working packet) -> next page index.
using Ts_Page_Handler = int (*)(_Touch_Get_Data* ts, _PageInfo_d1* pg);
// The handler of page index 1..39 (nullptr outside).
Ts_Page_Handler Ts_Get_Page_Handler(int index);
// Installs the handler of page index 1..39 (nullptr: the built-in one) and
// returns the one it replaces; for tests of the dispatch path.
Ts_Page_Handler Ts_Set_Page_Handler(int index, Ts_Page_Handler h);

// 0 nothing changed, 1 same page redrawn, 2 another page; *out is written
// only for 1 and 2.
int Ts_Get_PageId_from_All__Change(_Touch_Get_Data* ts, const _PageInfo_d1* cur, _PageInfo_d1* out);

// The "[get_pid]" line every handler prints.
void Ts_Get_PageId_Log(const _Touch_Get_Data* ts, int pos_no, int pg_here, int page_id, const _PageInfo_d1* pg,
                       int flag);

void Init_Value_kr220_gui_get_pageid();
void Init_System_kr220_gui_get_pageid();

int Ts_Get_PageId_from_000__Start(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_010__Common(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_020__ForcedFormat(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_030__HomeMenu(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_040__Manual(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_050__MenuFormat(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_051__MenuFormat_SD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_060__OBD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_061__OBD_RPM(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_062__OBD_SPD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_070__PlayList(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_080__Player(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_090__Popup(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_100__Preview(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_101__Preview_EventLog(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_110__Screensaver(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_120__SetupAdd(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_121__SetupAddVoltage(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_130__SetupAudio(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_140__SetupFunc(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_141__SetupFunc_Gsens(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_142__SetupFunc_SD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_143__SetupFunc_Motion(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_150__SetupLCD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_151__SetupLCD_Cal(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_160__SetupMain(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_170__SetupOBD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_180__SetupVideo(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_190__Test(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_200__TimeSetting(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_201__TimeSetting_T(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_202__TimeSetting_G(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_210__Update(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_220__WifiSet(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_230__SetupAdas(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_240__LcdOff(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_990__Setup_RnD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_991__TestUtil_SD(_Touch_Get_Data* ts, _PageInfo_d1* pg);
int Ts_Get_PageId_from_992__TestUtil_Etc(_Touch_Get_Data* ts, _PageInfo_d1* pg);
