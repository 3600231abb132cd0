// The setup menus, the card-format screens, the clock-setting screens and
// the service screens: each setting shows one image of its family by the
// level in its slot; levels without an image draw nothing.
#include <cstring>
#include <string>
#include <unordered_map>

#include "config_record.h"
#include "gps_packet.h"
#include "page_frame.h"
#include "pages.h"
#include "png_table.h"
#include "record_checks.h"
#include "run_tables.h"
#include "shm_areas.h"

using namespace pframe;

namespace {

constexpr Rgb kDarkGrey{10, 10, 10};
constexpr Rgb kRed{245, 5, 5};
constexpr Rgb kGreen{5, 245, 5};
constexpr Rgb kCableGreen{149, 255, 114};
constexpr float kSlowCardMBs = 4.0f;
constexpr int kVersionTextSize = 9;
constexpr const char* kReleaseDate = "2021.02.10";

// Record of an image of the table by its name (0: none).
int rec_of(const std::string& name) {
  // Built once on the first call from every record with a name; if two records share a name,
  // emplace keeps the lower record number.
  static const std::unordered_map<std::string, int> by_name = [] {
    std::unordered_map<std::string, int> m;
    for (int i = 1; i < kPngRecords; ++i)
      if (iPng[i].name != nullptr) m.emplace(iPng[i].name, i);
    return m;
  }();
  const auto it = by_name.find(name);
  return it == by_name.end() ? 0 : it->second;
}

// Language shared by every img helper below; start() or the page itself must set it after
// begin_frame and before any image is drawn.
int lang_ = 0;
void img(const std::string& name) {
  if (const int r = rec_of(name)) image(r, lang_);
}
void img_at(const std::string& name, int x, int y) {
  if (const int r = rec_of(name)) image_at(r, lang_, x, y);
}
// One image of a family by value; values outside draw nothing.
void pick(int32_t v, std::initializer_list<const char*> names) {
  // Out-of-range values, negatives included, draw nothing, so an unset slot leaves its place
  // empty.
  if (v < 0 || v >= static_cast<int32_t>(names.size())) return;
  img(names.begin()[v]);
}
void pick_at(int32_t v, std::initializer_list<const char*> names, int x, int y) {
  if (v < 0 || v >= static_cast<int32_t>(names.size())) return;
  img_at(names.begin()[v], x, y);
}

void start(_PageInfo_d1* pg, bool background = true) {
  begin_frame(pg);
  lang_ = language_of(pg);
  if (background) img("Com_SetupBg");
}
// Title and back button are drawn last, over the page content, just before the frame is closed;
// pass nullptr to leave either out.
void finish(_PageInfo_d1* pg, const char* title, const char* back = "Zv_SMain_BackHome") {
  if (title != nullptr) img(title);
  if (back != nullptr) img(back);
  end_frame(pg);
}

void lines_88() {
  // Four separators at x 107, 195, 283 and 371, 88 pixels apart.
  for (int i = 0; i < 4; ++i) img_at("Com_V_Line_1", 107 + 88 * i, 134);
}
void lines_105() {
  for (int x : {134, 239, 344}) img_at("Com_V_Line_1", x, 134);
}

// ---- card shares ----

std::string share_text(int32_t v, int zero_as, bool one_is_ten) {
  // A zero share stands for the page's default: 7, 2 and 1 tenths for the three columns, so 0 in
  // the first shows "70%"; values above 8 or below 1 give an empty string.
  if (v == 0) v = zero_as;
  if (one_is_ten && v == 1) return "10%";
  if (v < 1 || v > 8) return "";
  return std::to_string(v * 10) + "%";
}

void share_page(_PageInfo_d1* pg, bool menu_format) {
  const int32_t s1 = pg->slot[1].value, s2 = pg->slot[2].value, s3 = pg->slot[3].value;
  // The setup page (not menu format) moves the bar, cells and markers 10 pixels up through dy.
  const int bar_y = menu_format ? 224 : 214;
  const int dy = menu_format ? 0 : -10;
  if (menu_format) {
    img_at("SD_Icon_Alw", 75, 75);
    img_at("SD_Icon_Mot", 215, 75);
    img_at("SD_Icon_Evt", 355, 75);
    img_at("SD_Up_green", 92, 114);
    img_at("SD_Down_green", 92, 180);
    img_at("SD_Up_yellow", 232, 114);
    img_at("SD_Down_yellow", 232, 180);
    img_at("SD_Up_red", 372, 114);
    img_at("SD_Down_red", 372, 180);
  } else {
    img_at("SD_Icon_Alw", 115, 75);
    img_at("SD_Icon_Mot", 215, 75);
    img_at("SD_Icon_Evt", 315, 75);
  }
  const int box_y = menu_format ? 142 : 112;
  const int text_y = menu_format ? 140 : 110;
  const int xs[3] = {menu_format ? 70 : 110, 210, menu_format ? 350 : 310};
  for (int x : xs) img_at("SD_Menu_Box", x, box_y);
  const std::string t[3] = {share_text(s1, 7, false), share_text(s2, 2, false), share_text(s3, 1, true)};
  for (int i = 0; i < 3; ++i) text(xs[i] + 15, text_y, 18, kTextWhite, "%s", t[i].c_str());
  img_at("SD_Menu_Bar1", 47, bar_y);
  // The same defaults as share_text are applied so the bar matches the numbers shown above it.
  const int g = s1 == 0 ? 7 : s1, y = s2 == 0 ? 2 : s2, r = s3 == 0 ? 1 : s3;
  const int cell_y = 242 + dy;
  int x = 60;
  // Cells are 36 pixels wide from x 60, green then yellow then red, each colour capped at 10
  // cells; e.g. 7, 2, 1 fills x 60 to 384.
  for (int i = 0; i < g && i < 10; ++i, x += 36) img_at("SD_Bar_green", x, cell_y);
  for (int i = 0; i < y && i < 10; ++i, x += 36) img_at("SD_Bar_yellow", x, cell_y);
  for (int i = 0; i < r && i < 10; ++i, x += 36) img_at("SD_Bar_red", x, cell_y);
  // Positions are computed in 64 bits so large slot values cannot overflow the product; with g = 7
  // and y = 2 the green marker goes to screen_x(298) and the red one to screen_x(370), while g
  // below 1 pins the green marker at 69.
  img_at("SD_Down_green", g < 1 ? 69 : screen_x(int64_t{g} * 36 + 46), 221 + dy);
  img_at("SD_Up_red", screen_x((int64_t{g} + y) * 36 + 46), 257 + dy);
}

// ---- G-sensor ----

void gsensor_column(int32_t level, bool on, int step_x, int block_x, int text_x, const char* const (&texts)[6]) {
  // Levels 1 to 5 draw that many blocks 25 pixels apart, e.g. level 3 draws Com_Step3 and blocks
  // at block_x, +25 and +50; the step image appears only when the sensor is on.
  if (level >= 1 && level <= 5) {
    if (on) img_at(("Com_Step" + std::to_string(level)).c_str(), step_x, 217);
    for (int k = 0; k < level; ++k) img_at("Com_Block", block_x + 25 * k, 259);
  } else if (level == 6 && on) {
    img_at("Com_Userset", step_x, 217);
  }
  // The threshold text for levels 1 to 6 is shown whether or not the sensor is on.
  if (level >= 1 && level <= 6) text(text_x, 230, 12, kTextWhite, "%s", texts[level - 1]);
}

// ---- assistance ----

void adas_column(int32_t sens, int32_t speed, const char* kind) {
  const std::string k = kind;
  // Speed 0 means the function is off, so both the off speed image and the disabled sensitivity
  // image are shown; the two kinds spell the disabled name differently, hence the choice by kind.
  if (speed == 0) {
    img("Zv_SAdas_" + k + "_Speed_Off");
    img(k == "LDWS" ? "Zv_SAdas_LDWS_SensDIs" : "Zv_SAdas_FCWS_Sens_Dis");
    return;
  }
  if (speed < 0) return;
  // Sensitivities 0 to 2 map to Sens1 to Sens3.
  if (sens >= 0 && sens <= 2) img("Zv_SAdas_" + k + "_Sens" + std::to_string(sens + 1));
  // Codes 5 to 10 are km/h speeds and 15 to 20 mph speeds; other codes draw no speed image, e.g.
  // "FCWS" with 7 gives Zv_SAdas_FCWS_Speed_70.
  static const std::unordered_map<int, const char*> kSpeeds = {
      {5, "50"}, {6, "60"}, {7, "70"}, {8, "80"}, {9, "90"}, {10, "100"},
      {15, "30mph"}, {16, "40mph"}, {17, "45mph"}, {18, "50mph"}, {19, "55mph"}, {20, "60mph"}};
  const auto it = kSpeeds.find(speed);
  if (it != kSpeeds.end()) img("Zv_SAdas_" + k + "_Speed_" + it->second);
}

}  // namespace

void Make_GMT_display_value(char* out, int index) {
  static const char* const kZones[34] = {
      "GMT-12:00", "GMT-11:00", "GMT-10:00", "GMT-09:00", "GMT-08:00", "GMT-07:00", "GMT-06:00",
      "GMT-05:00", "GMT-04:30", "GMT-04:00", "GMT-03:30", "GMT-03:00", "GMT-02:00", "GMT-01:00",
      "GMT+00:00", "GMT+01:00", "GMT+02:00", "GMT+03:00", "GMT+03:30", "GMT+04:00", "GMT+04:30",
      "GMT+05:00", "GMT+05:30", "GMT+05:45", "GMT+06:00", "GMT+06:30", "GMT+07:00", "GMT+08:00",
      "GMT+09:00", "GMT+09:30", "GMT+10:00", "GMT+11:00", "GMT+12:00", "GMT+13:00"};
  // Only the low byte picks the zone, so 0x10E gives index 14, "GMT+00:00"; indexes of 34 or more
  // fall back to "GMT+09:00", and out must hold at least 10 bytes.
  const int low = index & 0xff;
  strcpy(out, low < 34 ? kZones[low] : "GMT+09:00");
}

int Make_PageID_020__ForcedFormat(_PageInfo_d1* pg) {
  start(pg);
  static const char* const kSteps[10] = {"MenuFormat_MicroSD_BG", "mSdFormat_Ready", "mSdFormat_Start", nullptr,
                                         "mSdFormat_Failed", "MenuFormat_SD_BG", "SdFormat_Ready", "SdFormat_Start",
                                         "SdFormat_End", "SdFormat_Failed"};
  // Step 3 has no table entry; it shows the reboot popup instead, and steps outside 0 to 9 draw
  // only the background.
  if (pg->step == 3) {
    img("Popup_Bg");
    img("Popup_mSD_ReBoot");
  } else if (pg->step >= 0 && pg->step <= 9) {
    img(kSteps[pg->step]);
  }
  finish(pg, nullptr, nullptr);
  return -1;
}

int Make_PageID_050__MenuFormat(_PageInfo_d1* pg) {
  begin_frame(pg);
  lang_ = language_of(pg);
  const int s = pg->step;
  if (s == 0) {
    img("Com_SetupBg");
    img_at("MenuFormat_IconMicroSD", 100, 100);
    pick_at(pg->slot[4].value, {"AutoFormat_0", "AutoFormat_4", "AutoFormat_8", "AutoFormat_16", "AutoFormat_32"},
            280, 100);
    img_at("Com_V_Line_2", 239, 134);
    img("MenuFormat_Title");
    img("Zv_MFormat_BackHome");
  } else if (s >= 1 && s <= 4) {
    img("Com_SetupBg");
    img("MenuFormat_MicroSD_BG");
    img("Zv_MFormat_BackHome");
    static const char* const kPopup[5] = {nullptr, nullptr, "MenuFormat_microStarting", "Popup_mSD_ReBoot",
                                          "MenuFormat_microFailed"};
    // Step 1 shows the MicroSD background alone; steps 2 to 4 add a popup over it.
    if (s >= 2) {
      img("Popup_Bg");
      img(kPopup[s]);
    }
  }
  end_frame(pg);
  return -1;
}

int Make_PageID_051__MenuFormat_SD(_PageInfo_d1* pg) {
  start(pg);
  share_page(pg, true);
  finish(pg, "MenuFormat_Title", "Zv_MFormat_BackHome");
  return -1;
}

int Make_PageID_142__SetupFunc_SD(_PageInfo_d1* pg) {
  start(pg);
  share_page(pg, false);
  finish(pg, "SD_Title");
  return -1;
}

int Make_PageID_120__SetupAdd(_PageInfo_d1* pg) {
  start(pg);
  img_at(pg->slot[1].value != 0 ? "Add_Cutoff" : "Add_Cutoff_Disable", 79, 100);
  pick_at(pg->slot[2].value, {"Add_LED_On", "Add_LED_Off"}, 199, 100);
  img_at("Add_Factory", 319, 100);
  img_at("Add_Icon_LED", 210, 90);
  img_at("Com_V_Line_1", 179, 134);
  img_at("Com_V_Line_1", 299, 134);
  if (pg->slot[6].value > 0)
    text(320, 296, 14, kTextWhite, "safe:%04d%02d%02d", pg->slot[7].value, pg->slot[8].value, pg->slot[9].value);
  finish(pg, "Add_Title");
  return -1;
}

int Make_PageID_121__SetupAddVoltage(_PageInfo_d1* pg) {
  start(pg);
  const int32_t s1 = pg->slot[1].value, s2 = pg->slot[2].value, s3 = pg->slot[3].value;
  // A non-zero slot 3 switches every voltage and time image to its "_s" variant and greys both
  // menu headers.
  const bool ext = s3 != 0;
  const std::string sfx = ext ? "_s" : "";
  img_at(ext || s1 < 1 ? "Cutoff_VoltMenu_s" : "Cutoff_VoltMenu", 67, 82);
  if (s1 == 0) img_at("Cutoff_VoltNoused" + sfx, 61, 226);
  else if (s1 == 1) img_at(ext ? "Cutoff_Auto_Dis" : "Cutoff_Auto_En", 61, 226);
  else if (s1 == 2) {
    img_at(ext ? "Cutoff_ExPwr10v_Dis" : "Cutoff_ExPwr10v_En", 61, 226);
    img("Cutoff_ExPwr10v_Noti");
  } else if (s1 >= 3 && s1 <= 12) {
    char name[32];
    // Values 3 to 12 map to 11.5 V to 12.4 V: for example s1 = 3 gives (115 / 10).(115 % 10) =
    // "Cutoff_11.5v".
    snprintf(name, sizeof name, "Cutoff_%d.%dv%s", (112 + s1) / 10, (112 + s1) % 10, sfx.c_str());
    img_at(name, 61, 226);
  }
  img_at(ext || s2 == 0 ? "Cutoff_TimeMenu_s" : "Cutoff_TimeMenu", 187, 82);
  static const char* const kTimes[8] = {"Cutoff_TimeNoused", "Cutoff_3h", "Cutoff_6h", "Cutoff_9h",
                                        "Cutoff_12h", "Cutoff_24h", "Cutoff_36h", "Cutoff_48h"};
  if (s2 >= 0 && s2 <= 7) img_at(kTimes[s2] + sfx, 200, 226);
  img_at("Cutoff_CableLoss", 309, 82);
  img_at("Com_V_Line_1", 179, 152);
  img_at("Com_V_Line_1", 299, 152);
  // Cast to unsigned so negative values become large and fall outside both branches; 0 and 1 show
  // the cable-off image, while 2 to 7 print "[0.1V]" to "[0.6V]".
  const uint32_t s4 = static_cast<uint32_t>(pg->slot[4].value);
  if (s4 <= 1) img_at("Cutoff_Cable_Off", 322, 226);
  else if (s4 <= 7) text(331, 223, 14, kCableGreen, "[0.%uV]", s4 - 1);
  finish(pg, "Cutoff_Title");
  return -1;
}

int Make_PageID_130__SetupAudio(_PageInfo_d1* pg) {
  start(pg);
  img("Audio_Menu");
  pick(pg->slot[1].value, {"Mic_0", "Mic_1", "Mic_2", "Mic_3"});
  pick(pg->slot[2].value, {"Spk_0", "Spk_1", "Spk_2", "Spk_3"});
  pick(pg->slot[3].value, {"Alarm_Noused", "Alarm_Used"});
  pick(pg->slot[4].value, {"Lang_Korean", "Lang_English", "Lang_Japanese", "Lang_Chinese"});
  finish(pg, "Audio_Title");
  return -1;
}

int Make_PageID_140__SetupFunc(_PageInfo_d1* pg) {
  start(pg);
  img_at("MainMenu_Gsensor", 20, 100);
  pick_at(pg->slot[2].value,
          {"AutoPark_0", "AutoPark_1", "AutoPark_30s", "AutoPark_1m", "AutoPark_2m", "AutoPark_2", "AutoPark_3",
           "AutoPark_4", "AutoPark_5"},
          108, 100);
  img_at("MainMenu_SD_En", 196, 100);
  img_at("MainMenu_Motion", 284, 100);
  // With slot 6 at or below zero the disabled image is shown whatever slot 5 holds; the same rule
  // gates the rear images on pages 143 and 180.
  if (pg->slot[6].value <= 0) img_at("PipArea_Disable", 372, 100);
  else pick_at(pg->slot[5].value, {"PipArea_0", "PipArea_1", "PipArea_2", "PipArea_3"}, 372, 100);
  lines_88();
  finish(pg, "Func_Title");
  return -1;
}

int Make_PageID_141__SetupFunc_Gsens(_PageInfo_d1* pg) {
  static const char* const kDrive[6] = {"X:0.70 Y:0.65 Z:0.65", "X:0.60 Y:0.55 Z:0.55", "X:0.50 Y:0.45 Z:0.45",
                                        "X:0.40 Y:0.35 Z:0.35", "X:0.30 Y:0.25 Z:0.25", "X:0.50 Y:0.45 Z:0.45"};
  static const char* const kPark[6] = {"X:0.25 Y:0.25 Z:0.25", "X:0.20 Y:0.20 Z:0.20", "X:0.15 Y:0.15 Z:0.15",
                                       "X:0.12 Y:0.12 Z:0.12", "X:0.08 Y:0.08 Z:0.08", "X:0.15 Y:0.15 Z:0.15"};
  start(pg);
  img("Gsensor_Check_bg");
  img("Gsensor_Drive1");
  img("Gsensor_Park");
  img_at("Com_Gauge6", 57, 259);
  img_at("Com_Gauge6", 277, 259);
  // Only slot 1 equal to 1 shows the step images; slot 1 equal to 0 adds the check and "none"
  // markers, and the level text is drawn in every case.
  const bool on = pg->slot[1].value == 1;
  if (pg->slot[1].value == 0) {
    img("Gsensor_Check_yes");
    img_at("Com_None", 113, 217);
    img_at("Com_None", 333, 217);
  }
  gsensor_column(pg->slot[2].value, on, 113, 80, 68, kDrive);
  gsensor_column(pg->slot[3].value, on, 333, 300, 288, kPark);
  finish(pg, "Gsensor_Title");
  return -1;
}

int Make_PageID_143__SetupFunc_Motion(_PageInfo_d1* pg) {
  start(pg);
  img_at("Zv_P_Mode_Motion_En", 20, 100);
  img_at("MotMenu_IconF", 175, 80);
  img_at("MotMenu_IconR", 325, 80);
  pick_at(pg->slot[2].value, {"MotFront_0", "MotFront_1", "MotFront_2", "MotFront_3", "MotFront_4", "MotFront_5"},
          170, 140);
  if (pg->slot[6].value <= 0) img_at("MotRear_0", 320, 140);
  else pick_at(pg->slot[3].value, {"MotRear_0", "MotRear_1", "MotRear_2", "MotRear_3", "MotRear_4", "MotRear_5"},
               320, 140);
  finish(pg, "Motion_Title");
  return -1;
}

int Make_PageID_150__SetupLCD(_PageInfo_d1* pg) {
  // The setup background and menu are drawn only on step 0; later steps show just the title and
  // back button.
  start(pg, pg->step == 0);
  if (pg->step == 0) {
    img("LcdMain_Menu");
    const int32_t s1 = pg->slot[1].value, s2 = pg->slot[2].value;
    pick(s1, {"Autooff_Alway", "Autooff_15", "Autooff_30", "Autooff_60"});
    const std::string family = s1 == 0 ? "ScreenDis_" : "ScreenEn_";
    if (s2 == 0) img(family + "Off");
    else if (s2 == 1) img(family + "OnDefault");
    else if (s2 >= 2) img(family + "OnUser");
    pick(pg->slot[3].value, {"LBright_Dark", "LBright_Usual", "LBright_Light"});
    pick(pg->slot[4].value, {"NightLCD_Off", "NightLCD_On"});
  }
  finish(pg, "LcdMain_Title");
  return -1;
}

int Make_PageID_151__SetupLCD_Cal(_PageInfo_d1* pg) {
  static constexpr int kTargets[5][2] = {{15, 15}, {435, 15}, {435, 275}, {15, 275}, {225, 145}};
  start(pg);
  const int s = pg->step;
  if (s == 0) {
    img_at("Tscal_Startpopup", 112, 77);
    img_at("Com_yes", 94, 240);
    img_at("Com_cancel", 284, 240);
  } else if (s >= 1 && s <= 10) {
    img_at("Tscal_Menu", 112, 77);
    // Steps 1 to 10 run through the five targets twice, e.g. step 6 gives (6 - 1) % 5 = 0, back at
    // the top-left corner.
    const int* t = kTargets[(s - 1) % 5];
    img_at("Tscal_Pointer", t[0], t[1]);
  }
  finish(pg, nullptr, nullptr);
  return -1;
}

int Make_PageID_180__SetupVideo(_PageInfo_d1* pg) {
  start(pg);
  pick_at(pg->slot[3].value, {"FBright_1", "FBright_2", "FBright_3", "FBright_4", "FBright_5"}, 40, 100);
  if (pg->slot[6].value <= 0) img_at("RBright_0", 145, 100);
  else pick_at(pg->slot[4].value, {"RBright_1", "RBright_2", "RBright_3", "RBright_4", "RBright_5"}, 145, 100);
  pick_at(pg->slot[7].value, {"Zv_Night_Vision_Dis", "Zv_Night_Vision_En"}, 250, 100);
  pick_at(pg->slot[5].value, {"Zv_Rear_Ext_IR_Off", "Zv_Rear_Ext_IR_On"}, 355, 100);
  img_at("Video_Icon_B", 100, 100);
  lines_105();
  finish(pg, "Video_Title");
  return -1;
}

int Make_PageID_230__SetupAdas(_PageInfo_d1* pg) {
  start(pg);
  if (pg->step == 0) {
    adas_column(pg->slot[1].value, pg->slot[2].value, "LDWS");
    adas_column(pg->slot[3].value, pg->slot[4].value, "FCWS");
    img_at("Zv_SAdas_Icon_L", 90, 100);
    img_at("Zv_SAdas_Icon_F", 300, 100);
    lines_105();
  }
  finish(pg, "Zv_SAdas_Title");
  return -1;
}

// ---- clock pages ----

int Make_PageID_200__TimeSetting(_PageInfo_d1* pg) {
  begin_frame(pg);
  lang_ = language_of(pg);
  const int s = pg->step;
  img("YMD_set");
  // Each white box is drawn first and the highlighted box over it only for the field being edited,
  // step 1 to 3.
  img_at("Time_Box01_w", 141, 77);
  if (s == 1) img_at("Time_Box01", 141, 77);
  text(159, 70, 24, kDarkGrey, "%04d", pg->slot[1].value);
  img_at("Time_Box02_w", 141, 136);
  if (s == 2) img_at("Time_Box02", 141, 136);
  text(159, 129, 24, kDarkGrey, "%02d", pg->slot[2].value);
  img_at("Time_Box02_w", 238, 136);
  if (s == 3) img_at("Time_Box02", 238, 136);
  text(256, 129, 24, kDarkGrey, "%02d", pg->slot[3].value);
  img("Zv_Time_BackHome");
  end_frame(pg);
  return -1;
}

int Make_PageID_201__TimeSetting_T(_PageInfo_d1* pg) {
  begin_frame(pg);
  lang_ = language_of(pg);
  const int s = pg->step;
  img("HMS_set");
  const int32_t pm = pg->slot[1].value;
  if (pm == 0 || pm == 1) {
    img_at(pm == 0 ? "Time_AM_dis" : "Time_PM_dis", 141, 113);
    if (s == 1) img_at(pm == 0 ? "Time_AM_en" : "Time_PM_en", 141, 113);
  }
  img_at("Time_Box02_w", 141, 171);
  if (s == 2) img_at("Time_Box02", 141, 171);
  // Hour 0 is shown as 12 on the twelve-hour dial.
  text(159, 164, 24, kDarkGrey, "%02d", pg->slot[2].value == 0 ? 12 : pg->slot[2].value);
  img_at("Time_Box02_w", 238, 171);
  if (s == 3) img_at("Time_Box02", 238, 171);
  text(256, 164, 24, kDarkGrey, "%02d", pg->slot[3].value);
  img("Zv_Time_BackHome");
  end_frame(pg);
  return -1;
}

int Make_PageID_202__TimeSetting_G(_PageInfo_d1* pg) {
  begin_frame(pg);
  lang_ = language_of(pg);
  img("GMT_set");
  img_at("Time_Box01_w", 141, 171);
  if (pg->step == 1) img_at("Time_Box01", 141, 171);
  // Sixteen bytes hold the longest zone string of nine characters and its terminator.
  char zone[16];
  Make_GMT_display_value(zone, pg->slot[1].value);
  text(148, 172, 16, kDarkGrey, "%s", zone);
  pick_at(pg->slot[2].value, {"Time_Check_w", "Time_Check"}, 141, 221);
  img("Zv_Time_BackHome");
  end_frame(pg);
  return -1;
}

// ---- service pages ----

int Make_PageID_190__Test(_PageInfo_d1* pg) {
  begin_frame(pg);
  lang_ = language_of(pg);
  Gps_PsData p;
  Read_Gps_Packet_Data_G(&p);
  const int s = pg->step;
  // Steps 1 and 2 show the correction result in millivolts; steps below 4 other than these show
  // the live voltage page; step 4 and above draw nothing.
  if (s == 1 || s == 2) {
    img(s == 1 ? "VoltCorr_Success" : "VoltCorr_Error");
    text(245, 165, 22, kTextWhite, "%d mV", p.voltCorrMv);
  } else if (s < 4) {
    img("Volt_Correction_1");
    img_at("Volt_Button_E_Save", 120, 240);
    img_at("Volt_Button_C_Cancel", 245, 240);
    text(245, 165, 22, kTextWhite, "%05.2f V", static_cast<double>(p.vcarVolt));
    text(330, 275, 16, kTextWhite, "Loss = 0.3V");
  }
  end_frame(pg);
  return -1;
}

int Make_PageID_990__Setup_RnD(_PageInfo_d1* pg) {
  _CONFIG_DATA record;
  Read__shm_packet_cfg(&record, kCfgRecordSize);
  start(pg);
  static const char* const kLabels[5] = {"No_Gps", "U0_Type", "U0_Out", "U0_PEN", "Reset Test"};
  for (int i = 0; i < 5; ++i) {
    text(30 + 88 * i, 100, 14, kTextWhite, "%s", kLabels[i]);
    // The first four labels show slots 1 to 4; the fifth, "Reset Test", shows slot 0's item, the
    // same value that drives the reboot-test mark.
    text(60 + 88 * i, 135, 24, kTextWhite, "%d", i < 4 ? pg->slot[i + 1].value : pg->slot[0].item);
  }
  lines_88();
  // One extra zeroed byte ends the 9 copied version characters as a string.
  char version[kVersionTextSize + 1] = {};
  memcpy(version, Cfg_V07_VerSet_.fw_version_text, kVersionTextSize);
  text(30, 240, 14, kTextWhite, "version: %s %s", version, kReleaseDate);
  text(30, 260, 14, kTextWhite, "build__: %s %s", __DATE__, __TIME__);
  if (pg->slot[7].value > 0)
    text(30, 280, 14, kTextWhite, "safe_db: %04d%02d%02d", pg->slot[7].value, pg->slot[8].value, pg->slot[9].value);
  finish(pg, nullptr);
  return -1;
}

static void card_speed(_PageInfo_d1* pg, const char* title) {
  start(pg);
  if (title != nullptr) {
    text(10, 100, 22, kTextWhite, "%s", title);
    const float mbs = Check__SD_card__Wite_Speed();
    // Write speeds under 4 MB/s are shown in red, others in green.
    text(20, 160, 24, mbs < kSlowCardMBs ? kRed : kGreen, "%5.1f MB/sec", static_cast<double>(mbs));
  }
  finish(pg, nullptr);
}

int Make_PageID_991__TestUtil_SD(_PageInfo_d1* pg) {
  // Only steps 0 and 1 run the card test; other steps show just the background and back button.
  card_speed(pg, pg->step == 0 ? "SD R/W Test Old" : pg->step == 1 ? "SD R/W Test New" : nullptr);
  return -1;
}

int Make_PageID_992__TestUtil_Etc(_PageInfo_d1* pg) {
  card_speed(pg, "SD R/W Test Old");
  return -1;
}
