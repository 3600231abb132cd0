// Timed popups, timed page changes, the popup and screen orders of the
// controller, the ADAS warning blinker and the speed-camera popup.
#pragma once
#include "page_packet.h"

// Timed popup: word 0 the popup number (0 none), then count, limit, old
// page, old step (unused), new page, step for the new page, four unused.
// Timed page change: word 0 the active flag, then count, limit, old page,
// old step, new page and the new page's step, item, value, popup
// background and popup number.
struct _Gui_PopUp_Timer {
  int no;
  int count;
  int limit;
  int p_old;
  int s_old;
  int p_new;
  int s_new;
  int item;
  int value;
  int popup_bg;
  int popup_no;
};
static_assert(sizeof(_Gui_PopUp_Timer) == 44);

extern _Gui_PopUp_Timer PopUp_Info;
extern _Gui_PopUp_Timer Page_Change;

// Popup on the page of pg (byte 8), drawn on the next pass.
void Gui_Image_Order_PopUp__with_PopUpInfo_(_PageInfo_d1* pg, int popup_bg, int popup_no);

void Image_Order_PopUp__SdCard_In(_PageInfo_d1* pg);
void Image_Order_PopUp__No_SdCard(_PageInfo_d1* pg);
void Image_Order_PopUp__RearCam_Insert(_PageInfo_d1* pg, int limit);
void Image_Order_PopUp__RearCam_Removed(_PageInfo_d1* pg, int limit);
void Image_Order_PopUp__Adas_Ldws_l(_PageInfo_d1* pg);
void Image_Order_PopUp__Adas_Ldws_r(_PageInfo_d1* pg);
void Image_Order_PopUp__Adas_Fcws(_PageInfo_d1* pg);
void Image_Order_PopUp__Now_motion_recorder(_PageInfo_d1* pg);
void Image_Order_PopUp__HighTemp_Start(_PageInfo_d1* pg);
void Image_Order_PopUp__HighTemp_Stop(_PageInfo_d1* pg);

void Image_Order__No_SdCard();
void Image_Order__mSdFormat__forceReady();
void Image_Order__mSdFormat__forceStart();
void Image_Order__mSdFormat__forceEnd();
void Image_Order__mSdFormat__Question();
void Image_Order__mSdFormat__Start();
void Image_Order__mSdFormat__End();
void Image_Order__VoltCorr__Start(int a, int b);
void Image_Order__VoltCorr__End(int a, int b);
void Image_Order__VoltCorr__Error(int a, int b);
void Image_Order__VoltCorr__Next(int a, int b);

int Gui_Timer_100ms__PopUp_Info_Clear_Check(_PageInfo_d1* pg);
int Gui_Timer_100ms__Page_Change_Check(_PageInfo_d1* pg);
void Blink_PopUp_Process__Adas(_PageInfo_d1* pg);

void Order_PopUp__onGPS_Disp(_PageInfo_d1* pg, int kind, int sub, int speed_limit, int distance, int limit,
                             int now);
void Image_Order_PopUp__onGPS_Off(_PageInfo_d1* pg);
