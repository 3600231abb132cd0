// Default packets of the 39 pages and the rebuild of the table of packets.
// Each initialiser writes its page's defaults into the given packet, copies
// the whole packet to pkt_gui at index x 100 and returns byte 11 (signed).
#pragma once
#include "page_packet.h"

int Init_Value_PageID_000__Start(_PageInfo_d1* pg);
int Init_Value_PageID_010__Common(_PageInfo_d1* pg);
int Init_Value_PageID_020__ForcedFormat(_PageInfo_d1* pg);
int Init_Value_PageID_030__HomeMenu(_PageInfo_d1* pg);
int Init_Value_PageID_040__Manual(_PageInfo_d1* pg);
int Init_Value_PageID_050__MenuFormat(_PageInfo_d1* pg);
int Init_Value_PageID_051__MenuFormat_SD(_PageInfo_d1* pg);
int Init_Value_PageID_060__OBD(_PageInfo_d1* pg);
int Init_Value_PageID_061__OBD_RPM(_PageInfo_d1* pg);
int Init_Value_PageID_062__OBD_SPD(_PageInfo_d1* pg);
int Init_Value_PageID_070__PlayList(_PageInfo_d1* pg);
int Init_Value_PageID_080__Player(_PageInfo_d1* pg);
int Init_Value_PageID_090__Popup(_PageInfo_d1* pg);
int Init_Value_PageID_100__Preview(_PageInfo_d1* pg);
int Init_Value_PageID_101__Preview_EventLog(_PageInfo_d1* pg);
int Init_Value_PageID_110__Screensaver(_PageInfo_d1* pg);
int Init_Value_PageID_120__SetupAdd(_PageInfo_d1* pg);
int Init_Value_PageID_121__SetupAddVoltage(_PageInfo_d1* pg);
int Init_Value_PageID_130__SetupAudio(_PageInfo_d1* pg);
int Init_Value_PageID_140__SetupFunc(_PageInfo_d1* pg);
int Init_Value_PageID_141__SetupFunc_Gsens(_PageInfo_d1* pg);
int Init_Value_PageID_142__SetupFunc_SD(_PageInfo_d1* pg);
int Init_Value_PageID_143__SetupFunc_Motion(_PageInfo_d1* pg);
int Init_Value_PageID_150__SetupLCD(_PageInfo_d1* pg);
int Init_Value_PageID_151__SetupLCD_Cal(_PageInfo_d1* pg);
int Init_Value_PageID_160__SetupMain(_PageInfo_d1* pg);
int Init_Value_PageID_170__SetupOBD(_PageInfo_d1* pg);
int Init_Value_PageID_180__SetupVideo(_PageInfo_d1* pg);
int Init_Value_PageID_190__Test(_PageInfo_d1* pg);
int Init_Value_PageID_200__TimeSetting(_PageInfo_d1* pg);
int Init_Value_PageID_201__TimeSetting_T(_PageInfo_d1* pg);
int Init_Value_PageID_202__TimeSetting_G(_PageInfo_d1* pg);
int Init_Value_PageID_210__Update(_PageInfo_d1* pg);
int Init_Value_PageID_220__WifiSet(_PageInfo_d1* pg);
int Init_Value_PageID_230__SetupAdas(_PageInfo_d1* pg);
int Init_Value_PageID_240__LcdOff(_PageInfo_d1* pg);
int Init_Value_PageID_990__Setup_RnD(_PageInfo_d1* pg);
int Init_Value_PageID_991__TestUtil_SD(_PageInfo_d1* pg);
int Init_Value_PageID_992__TestUtil_Etc(_PageInfo_d1* pg);

// Clears bytes 0..7 of all 40 packets, then runs the 39 initialisers in
// index order; the result of the last one.
int Init_Value_PgInfo_All_struct();
// Clears the clip list and PgInfo_Start, then rebuilds every packet.
int Init_Value_PageID_All();

// Empty hooks, called where the GUI start-up expects them.
void Init_Value_gui_page_init();
void Printf_Value_PageID_All();
