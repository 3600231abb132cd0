// The page painters, one per page of the page table, and the popup layer.
// Each draws one frame from the packet and returns -1.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

#include "gps_packet.h"
#include "page_packet.h"

int Make_PageID_000__Start(_PageInfo_d1* pg);
int Make_PageID_010__Common(_PageInfo_d1* pg);
int Make_PageID_020__ForcedFormat(_PageInfo_d1* pg);
int Make_PageID_030__HomeMenu(_PageInfo_d1* pg);
int Make_PageID_040__Manual(_PageInfo_d1* pg);
int Make_PageID_050__MenuFormat(_PageInfo_d1* pg);
int Make_PageID_051__MenuFormat_SD(_PageInfo_d1* pg);
int Make_PageID_060__OBD(_PageInfo_d1* pg);
int Make_PageID_061__OBD_RPM(_PageInfo_d1* pg);
int Make_PageID_062__OBD_SPD(_PageInfo_d1* pg);
int Make_PageID_070__PlayList(_PageInfo_d1* pg);
int Make_PageID_080__Player(_PageInfo_d1* pg);
int Make_PageID_090__Popup(_PageInfo_d1* pg);
int Make_PageID_100__Preview(_PageInfo_d1* pg);
int Make_PageID_101__Preview_EventLog(_PageInfo_d1* pg);
int Make_PageID_110__Screensaver(_PageInfo_d1* pg);
int Make_PageID_120__SetupAdd(_PageInfo_d1* pg);
int Make_PageID_121__SetupAddVoltage(_PageInfo_d1* pg);
int Make_PageID_130__SetupAudio(_PageInfo_d1* pg);
int Make_PageID_140__SetupFunc(_PageInfo_d1* pg);
int Make_PageID_141__SetupFunc_Gsens(_PageInfo_d1* pg);
int Make_PageID_142__SetupFunc_SD(_PageInfo_d1* pg);
int Make_PageID_143__SetupFunc_Motion(_PageInfo_d1* pg);
int Make_PageID_150__SetupLCD(_PageInfo_d1* pg);
int Make_PageID_151__SetupLCD_Cal(_PageInfo_d1* pg);
int Make_PageID_160__SetupMain(_PageInfo_d1* pg);
int Make_PageID_170__SetupOBD(_PageInfo_d1* pg);
int Make_PageID_180__SetupVideo(_PageInfo_d1* pg);
int Make_PageID_190__Test(_PageInfo_d1* pg);
int Make_PageID_200__TimeSetting(_PageInfo_d1* pg);
int Make_PageID_201__TimeSetting_T(_PageInfo_d1* pg);
int Make_PageID_202__TimeSetting_G(_PageInfo_d1* pg);
int Make_PageID_210__Update(_PageInfo_d1* pg);
int Make_PageID_220__WifiSet(_PageInfo_d1* pg);
int Make_PageID_230__SetupAdas(_PageInfo_d1* pg);
int Make_PageID_240__LcdOff(_PageInfo_d1* pg);
int Make_PageID_990__Setup_RnD(_PageInfo_d1* pg);
int Make_PageID_991__TestUtil_SD(_PageInfo_d1* pg);
int Make_PageID_992__TestUtil_Etc(_PageInfo_d1* pg);

// Popup background (1..3) and popup image (1..40) over the page; 0.
int Call_PopUp_Function(SDL_Renderer* r, int language, int popup, int background);

// The speed-camera popup as the preview packet carries it.
struct _Gui_onGPS_Info {
  int32_t mode;      // slot 4 value: 0 off
  int32_t type;      // slot 7 item
  int32_t sub_type;  // slot 7 value
  int32_t limit;     // slot 8 item, km/h
  int32_t distance;  // slot 8 value, metres
};

// The start packet from pkt_str: bytes 4..252 copied, bytes 0..3 zero, the
// status and hemisphere letters repaired.
void Read_Gps_Packet_Data_G(Gps_PsData* out);
// The speed-camera popup over the page; 0.
int Call_PopUp_OnGps(SDL_Renderer* r, int language, int unused, const _Gui_onGPS_Info* info);

// The label of a time-zone index (its low byte; unknown ones "GMT+09:00")
// into out (at least 10 bytes).
void Make_GMT_display_value(char* out, int index);

// The painter of page index `index` (byte 8 read unsigned): nothing for 0,
// Start above 39.
int Make_Page_Dispatch(_PageInfo_d1* pg);
