#include "gui_facade.h"

#include <mutex>

#include "clock.h"

std::atomic<int> Start_RunTh_Gui{0};

namespace gui_facade {
namespace {
std::mutex log_lock;  // guards call_log: the controller's threads all call the GUI
std::vector<std::string> call_log;
}  // namespace

void record(const std::string& line) {
  std::lock_guard<std::mutex> g(log_lock);
  call_log.push_back(line);
}
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> g(log_lock);
  return call_log;
}
void clear() {
  std::lock_guard<std::mutex> g(log_lock);
  call_log.clear();
}
}  // namespace gui_facade

namespace {
std::string page_of(const _PageInfo_d1* pg) { return pg ? std::to_string(pg->page) : std::string("-"); }
void rec(const char* name) { gui_facade::record(name); }
void rec(const char* name, const _PageInfo_d1* pg) { gui_facade::record(std::string(name) + " " + page_of(pg)); }
void rec_ints(const char* name, std::initializer_list<int> v) {
  std::string s = name;
  for (int x : v) {
    s += ' ';
    s += std::to_string(x);
  }
  gui_facade::record(s);
}
}  // namespace

void Init_Value_kr220_gui() {
  Vod_Play_Flag = 0;
  Vod_Play_Number = -1;
  Vod_Play_State = 0;
  V_Play_Run_State = 0;
  V_Play_Count = 0;
  Th_A2_GuiImage = 0;
  Touch_Cal_Flag = 0;
  E_TsCal_Start = 0;
  Volt_Corr_Flag = 0;
  Blink_PopUp_Adas_flag = 0;
  Blink_PopUp_Adas_count = 0;
  Gui_RecLed_Off_Flag = 0;
  rec("Init_Value_kr220_gui");
}
void Init_System_kr220_gui() { rec("Init_System_kr220_gui"); }
void Printf_Info__Gui() { rec("Printf_Info__Gui"); }

void Start_page_kr220_gui__first(_PageInfo_d1* pg) { rec("Start_page_kr220_gui__first", pg); }
void Start_page_kr220_gui__rec_always__no_popup(_PageInfo_d1* pg) {
  rec("Start_page_kr220_gui__rec_always__no_popup", pg);
}
void Start_page_kr220_gui__rec_always__EventLog_byAcc(_PageInfo_d1* pg) {
  rec("Start_page_kr220_gui__rec_always__EventLog_byAcc", pg);
}
void Start_page_kr220_gui__motion_recorder__no_popup(_PageInfo_d1* pg) {
  rec("Start_page_kr220_gui__motion_recorder__no_popup", pg);
}

int Check_Order_from_shmem(_PageInfo_d1* pg) {
  rec("Check_Order_from_shmem", pg);
  return pg ? pg->page : 0;
}
int Check_Touch_Down_Up_State(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) {
  rec("Check_Touch_Down_Up_State", pg);
  return pg ? pg->page : 0;
}
int Check_Touch_Order_for__Page_ID(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) {
  rec("Check_Touch_Order_for__Page_ID", pg);
  return pg ? pg->page : 0;
}
int Ts_Get_PageId_from_120__SetupAdd(_PageInfo_d1* pg) {
  rec("Ts_Get_PageId_from_120__SetupAdd", pg);
  return pg ? pg->page : 0;
}
int Ts_Get_PageId_from_080__Player(int x, int y, _PageInfo_d1* pg) {
  rec_ints("Ts_Get_PageId_from_080__Player", {x, y});
  return pg ? pg->page : 0;
}

void Gui_Timer_50ms_Function(_PageInfo_d1* pg, Gps_PsData*) { rec("Gui_Timer_50ms_Function", pg); }
void Gui_Timer_100ms_Function(_PageInfo_d1* pg, _CONFIG_CHECK_REBOOT*) { rec("Gui_Timer_100ms_Function", pg); }
void Gui_Timer_100ms__Page_Change_Check(_PageInfo_d1* pg) { rec("Gui_Timer_100ms__Page_Change_Check", pg); }
void Gui_Timer_100ms__PopUp_Info_Clear_Check(_PageInfo_d1* pg) {
  rec("Gui_Timer_100ms__PopUp_Info_Clear_Check", pg);
}
void Gui_Timer_100ms__Check_Preview_Step_Change(_PageInfo_d1* pg) {
  rec("Gui_Timer_100ms__Check_Preview_Step_Change", pg);
}
void Blink_PopUp_Process__Adas(_PageInfo_d1* pg) { rec("Blink_PopUp_Process__Adas", pg); }
void Lcd_Backlight_On_Off_Delay_Timer() { rec("Lcd_Backlight_On_Off_Delay_Timer"); }
void Check_Lcd_Off_High_Temp_Process(int temp10) { rec_ints("Check_Lcd_Off_High_Temp_Process", {temp10}); }

void* Thread_Loop_Gui_Touch(void*) {
  // No touch input yet: it only idles while the GUI runs.
  while (Start_RunTh_Gui.load() != 0) clk::sleep_ms(10);
  return nullptr;
}

void Image_Order__VoltCorr__Start(int a, int b) { rec_ints("Image_Order__VoltCorr__Start", {a, b}); }
void Image_Order__VoltCorr__End(int a, int b) { rec_ints("Image_Order__VoltCorr__End", {a, b}); }
void Image_Order__VoltCorr__Error(int a, int b) { rec_ints("Image_Order__VoltCorr__Error", {a, b}); }
void Image_Order__mSdFormat__forceReady() { rec("Image_Order__mSdFormat__forceReady"); }
void Image_Order__mSdFormat__forceStart() { rec("Image_Order__mSdFormat__forceStart"); }
void Image_Order__mSdFormat__forceEnd() { rec("Image_Order__mSdFormat__forceEnd"); }
void Image_Order__mSdFormat__Question() { rec("Image_Order__mSdFormat__Question"); }
void Image_Order__mSdFormat__Start() { rec("Image_Order__mSdFormat__Start"); }
void Image_Order__mSdFormat__End() { rec("Image_Order__mSdFormat__End"); }
void Image_Order_PopUp__No_SdCard(_PageInfo_d1* pg) { rec("Image_Order_PopUp__No_SdCard", pg); }
void Image_Order_PopUp__SdCard_In(_PageInfo_d1* pg) { rec("Image_Order_PopUp__SdCard_In", pg); }
void Image_Order__No_SdCard() { rec("Image_Order__No_SdCard"); }
void Image_Order_PopUp__Now_motion_recorder(_PageInfo_d1* pg) { rec("Image_Order_PopUp__Now_motion_recorder", pg); }
void Image_Order_PopUp__RearCam_Removed(_PageInfo_d1*, int ticks) {
  rec_ints("Image_Order_PopUp__RearCam_Removed", {ticks});
}
void Order_PopUp__onGPS_Disp(_PageInfo_d1*, int kind, int sub, int limit, int dist_m, int disp_limit, int now) {
  rec_ints("Order_PopUp__onGPS_Disp", {kind, sub, limit, dist_m, disp_limit, now});
}
void Image_Order_PopUp__onGPS_Off(_PageInfo_d1* pg) { rec("Image_Order_PopUp__onGPS_Off", pg); }
