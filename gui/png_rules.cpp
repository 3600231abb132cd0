/*
 * Checks a PNG manifest. parse reads group and record lines; check validates numbers, names,
 * ranges, folders and rectangles against the groups, then feeds every record to Png_Rule_Errors.
 * That function tests each record against every kRules row whose group, names or prefixes match,
 * so several rows can report one record, and it adds two computed layout checks for titles and
 * player bars. Errors come back as text lines and never stop the run; parse and check only append
 * to the caller's list.
 */
#include "png_rules.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace {

// Wildcard for a rectangle number: fits accepts any record value where a row holds kAny, so (0, 0,
// kAny, kAny) pins only the corner.
constexpr int kAny = -1;

// Names needs an exact word match and Prefixes a leading match; Group takes every record of the
// row's group and ignores the pattern.
enum class Match { Names, Prefixes, Group };

// Records matched by `pattern` (blank-separated names or prefixes, or the
// whole group minus `except`) must have this rectangle; kAny leaves a
// number free.
struct RuleRow {
  // Only printed in the message; rows that share a number are unrelated for matching.
  int rule;
  const char* group;  // nullptr: any group
  Match match;
  const char* pattern;
  int x, y, w, h;
  // Exact names that are skipped before any kind of match is tried; the empty default excludes
  // nothing.
  const char* except = "";
};

// Group names are compared with each record's group, which check fills from the record's fill
// field.
constexpr const char* kCommon = "ID010_Common";
constexpr const char* kMenuFormat = "ID050_MenuFormat";
constexpr const char* kPreview = "ID100_Preview";
constexpr const char* kPopup = "ID090_Popup";
constexpr const char* kSetupAdd = "ID120_SetupAdd";
constexpr const char* kSetupFunc = "ID140_SetupFunc";
constexpr const char* kSetupVideo = "ID180_SetupVideo";

// Columns of the five- and four-column setting menus.
constexpr int col5(int n) { return 20 + 88 * (n - 1); }
// Left edges of menu columns: col5(3) is 20 + 2 * 88 = 196, and col4(4) is 30 + 3 * 105 = 345.
constexpr int col4(int n) { return 30 + 105 * (n - 1); }

// Every row is tried for every record, with no first-match rule, so overlapping rows must agree or
// be split with except. Popup_Bg, for example, is named by the first full-screen row, and the
// Popup group row lists it in except so it is not also held to (110, 86, 259, 147). Likewise, the
// Add_Temp_ Add_Factory prefix row excludes Add_Factory_Popup, which a popup row places elsewhere.
const RuleRow kRules[] = {
    {1, nullptr, Match::Names,
     "boot_logo boot_logo_acc boot_logo_acc_E boot_logo_acc_J boot_logo_acc_C boot_logo_bg "
     "boot_logo_bg_E boot_logo_bg_J boot_logo_bg_C tavor_bg_1 tavor_bg_2 Com_SetupBg "
     "SdFormat_End SdFormat_Failed SdFormat_Ready SdFormat_Start mSdFormat_End mSdFormat_Failed "
     "mSdFormat_Ready mSdFormat_Start HomeMenu_V3 HomeMenu_V3_1 HomeMenu_V3_2 Zv_HomeMenu_BG "
     "MenuFormat_Dual_BG MenuFormat_MicroSD_BG MenuFormat_SD_BG OBD_Bg PlayList_Bg5 PlayList_Bg6 "
     "PlayList_Bg_Zv ErrBg Popup_Bg Popup_Bg1 Popup_Bg2 Preview_AutoFormatNoti Preview_Bg "
     "Preview_ParkingNoti Bg Volt_Correction Volt_Correction_1 GMT_set HMS_set YMD_set "
     "Update_Complete Update_Fail Update_Start",
     0, 0, 480, 320},
    {1, nullptr, Match::Names, "Zv_HomeMenu_BG_90", 0, 0, 320, 480},
    {1, nullptr, Match::Names, "WifiSet_Start", 10, 20, 480, 320},

    {2, kPopup, Match::Group, "", 110, 86, 259, 147,
     "Popup_Bg Popup_Bg1 Popup_Bg2 Popup_PlayError Popup_PlayFirst Popup_PlayLast Popup_ViewBg "
     "Popup_noMSDcard Zv_Popup_warning_bitrate Popup_car_green Popup_car_red Popup_car_yellow "
     "Popup_LDWS_160x160 Popup_ReBoot_b Popup_ReBoot_g"},
    {2, nullptr, Match::Names,
     "Add_Factory_Popup Add_UseRear_Popup Time_Popup Tscal_Startpopup VoltCorr_Error "
     "VoltCorr_Success MenuFormat_Starting MenuFormat_Success MenuFormat_Failed "
     "MenuFormat_DualStarting MenuFormat_DualSuccess MenuFormat_DualFailed "
     "MenuFormat_microStarting MenuFormat_microSuccess MenuFormat_microFailed MenuFormat_AccOff",
     110, 86, 259, 147},
    {2, nullptr, Match::Names,
     "Popup_PlayError Popup_PlayFirst Popup_PlayLast Popup_ViewBg Popup_noMSDcard "
     "Zv_Popup_warning_bitrate FormatAlarm_Popup Preview_OBDerror_Popup SDReqFormat",
     103, 71, 274, 177},
    {2, nullptr, Match::Names, "Popup_car_green Popup_car_red Popup_car_yellow Popup_LDWS_160x160",
     160, 70, 160, 160},
    {2, kPreview, Match::Prefixes, "ongps_ r_", 160, 70, 160, 160},
    {2, nullptr, Match::Names, "Popup_ReBoot_b Popup_ReBoot_g", 110, 86, 154, 16},

    {3, nullptr, Match::Names, "Setup_Title", 395, 30, 65, 18},
    {3, nullptr, Match::Names, "Add_Title", 316, 30, 144, 19},
    {3, nullptr, Match::Names, "Cutoff_Title", 171, 30, 289, 27},
    {3, nullptr, Match::Names, "Zv_SAdas_Title", 227, 30, 233, 22},

    {4, nullptr, Match::Names, "MenuFormat_BackHome Setup_BackHome", 30, 30, 76, 25},
    {4, nullptr, Match::Names, "Zv_MFormat_BackHome Zv_SMain_BackHome Zv_Time_BackHome", 30, 30, 91, 25},

    {5, nullptr, Match::Names, "Add_Menu Main_Menu Main_MenuQ LcdMain_Menu Video_Menu", 20, 100, 439, 140},
    {5, kSetupAdd, Match::Names, "Add_Cutoff Add_Cutoff_Disable", col5(1), 100, 87, 140},
    {5, kSetupAdd, Match::Prefixes, "Add_LED_", col5(2), 100, 87, 140},
    {5, kSetupAdd, Match::Prefixes, "Add_RLED_ Add_RExtLED_On", col5(3), 100, 87, 140},
    {5, kSetupAdd, Match::Names, "Add_UseRear_Disable Add_UseRear_Off Add_UseRear_On", col5(4), 100, 87, 140},
    {5, kSetupAdd, Match::Prefixes, "Add_Temp_ Add_Factory", col5(5), 100, 87, 140, "Add_Factory_Popup"},
    {5, kSetupFunc, Match::Names, "MainMenu_Gsensor MainMenu_Motion Zv_MainMenu_Gss", col5(1), 100, 87, 140},
    {5, kSetupFunc, Match::Prefixes, "AutoPark_", col5(2), 100, 87, 140},
    {5, kSetupFunc, Match::Prefixes, "MainMenu_SD_ Zv_MainMenu_SD", col5(3), 100, 87, 140},
    {5, kSetupFunc, Match::Names, "Zv_MainMenu_Parking", col5(4), 100, 87, 140},
    {5, kSetupFunc, Match::Prefixes, "PipArea_", col5(5), 100, 87, 140},
    {5, "ID150_SetupLCD", Match::Prefixes, "Autooff_", col5(1), 100, 87, 140},
    {5, "ID150_SetupLCD", Match::Prefixes, "ScreenDis_ ScreenEn_", col5(2), 100, 87, 140},
    {5, "ID150_SetupLCD", Match::Prefixes, "LBright_", col5(3), 100, 87, 140},
    {5, "ID150_SetupLCD", Match::Prefixes, "NightLCD_", col5(4), 100, 87, 140},
    {5, "ID150_SetupLCD", Match::Names, "LcdMain_Touch", col5(5), 100, 87, 140},
    {5, kSetupVideo, Match::Names, "FQuality_1 FQuality_2 FQuality_3 FQuality_3Q", col5(1), 100, 87, 140},
    {5, kSetupVideo, Match::Names, "RQuality_0 RQuality_1 RQuality_2 RQuality_3 RQuality_3Q", col5(2), 100, 87, 140},
    {5, kSetupVideo, Match::Names, "FBright_1 FBright_2 FBright_3 FBright_4 FBright_5", col5(3), 100, 87, 140},
    {5, kSetupVideo, Match::Prefixes, "RBright_", col5(4), 100, 87, 140},
    {5, kSetupVideo, Match::Prefixes, "Reverse_ V_IR_LED Zv_Rear_Ext_IR", col5(5), 100, 87, 140},
    {5, kSetupVideo, Match::Prefixes, "Zv_Night_Vision", 240, 100, 87, 140},

    {6, nullptr, Match::Names, "Audio_Menu Zv_MenuFormat_Main_Menu", 30, 100, 419, 140},
    {6, nullptr, Match::Names, "MenuFormat_Menu", 32, 100, 419, 140},
    {6, "ID130_SetupAudio", Match::Prefixes, "Mic_", col4(1), 100, 104, 140},
    {6, "ID130_SetupAudio", Match::Prefixes, "Spk_", col4(2), 100, 104, 140},
    {6, "ID130_SetupAudio", Match::Prefixes, "Alarm_", col4(3), 100, 104, 140},
    {6, "ID130_SetupAudio", Match::Prefixes, "Lang_", col4(4), 100, 104, 140},
    {6, kMenuFormat, Match::Names, "MenuFormat_IconSD", col4(1), 100, 104, 140},
    {6, kMenuFormat, Match::Names, "MenuFormat_IconMicroSD", col4(2), 100, 108, 140},
    {6, kMenuFormat, Match::Names, "MenuFormat_IconDual", col4(3), 100, 104, 140},
    {6, kMenuFormat, Match::Prefixes, "AutoFormat_", col4(4), 100, 104, 140},
    {6, nullptr, Match::Names, "Add_3500_Menu", 30, 140, 420, 140},
    {6, kSetupAdd, Match::Prefixes, "Add_3500_", kAny, kAny, 104, 140, "Add_3500_Menu"},
    {6, nullptr, Match::Names, "Video_Menu_3500", 20, 100, 314, 140},
    {6, kSetupVideo, Match::Prefixes, "FBright_3500 FQuality_3500", 60, kAny, 104, 140},
    {6, kSetupVideo, Match::Prefixes, "RQuality_3500", kAny, kAny, 104, 140},

    {7, nullptr, Match::Prefixes, "Zv_SAdas_LDWS_Sens", 45, 123, 73, 117},
    {7, nullptr, Match::Prefixes, "Zv_SAdas_LDWS_Speed", 151, 123, 73, 117},
    {7, nullptr, Match::Prefixes, "Zv_SAdas_FCWS_Sens", 257, 123, 73, 117},
    {7, nullptr, Match::Prefixes, "Zv_SAdas_FCWS_Speed", 363, 123, 73, 117},
    {7, nullptr, Match::Prefixes, "Zv_SAdas_FCMD", 372, 123, 73, 117},
    {7, nullptr, Match::Names, "Zv_SAdas_Menu", 20, 90, 439, 140},
    {7, nullptr, Match::Prefixes, "Zv_SAdas_Icon_", kAny, 100, 90, 24},

    {8, kPreview, Match::Names, "Preview_Home", 20, 30, 53, 38},
    {8, kPreview, Match::Prefixes, "Preview_Home_", 20, 30, 64, 46},
    {8, kPreview, Match::Names, "Preview_Wifi_err Preview_Wifi_off Preview_Wifi_on Preview_Wifi_wait", 391, 30, 53, 38},
    {8, kPreview, Match::Prefixes, "Preview_Wifi_", 391, 30, 64, 46,
     "Preview_Wifi_err Preview_Wifi_off Preview_Wifi_on Preview_Wifi_wait"},
    {8, kPreview, Match::Prefixes, "GPS_Safe", 20, 230, 64, 46},
    {8, kPreview, Match::Names, "Zv_Preview_ADAS_BG Zv_Preview_ADAS_BG1", 20, 105, 64, 94},
    {8, kPreview, Match::Names, "Zv_Preview_ADAS_LDWS", 20, 148, 64, 14},
    {8, kPreview, Match::Names, "Zv_Preview_ADAS_FCWS", 20, 172, 64, 14},
    {8, kPreview, Match::Names, "Zv_Preview_ADAS_FVSA", 20, 175, 64, 14},
    {8, kPreview, Match::Names, "Mic_Off Mic_On", 180, 295, 15, 20},
    {8, kPreview, Match::Names, "Preview_Mic_Off17 Preview_Mic_On17", 180, 302, 15, 17},
    {8, kPreview, Match::Prefixes, "Zv_Preview_LDWS_left", 135, 270, 85, 49},
    {8, kPreview, Match::Prefixes, "Zv_Preview_LDWS_right", 260, 270, 85, 49},
    {8, kPreview, Match::Names, "Preview_Osd_Bg", 0, 300, 480, 20},
    {8, kPreview, Match::Prefixes, "sb_", 211, 144, 60, 41},
    {8, kPreview, Match::Prefixes, "sr_", 211, 141, 60, 41},
    {8, kPreview, Match::Prefixes, "st_", 211, 141, 38, 22},
    {8, kPreview, Match::Names, "Preview_OBD_Err Preview_OBD_Ok", 30, 100, 64, 46},

    {9, kSetupAdd, Match::Prefixes, "Cutoff_11. Cutoff_12. Cutoff_Auto_", 25, 241, 115, 27},
    {9, kSetupAdd, Match::Names, "Cutoff_ExPwr10v_Dis Cutoff_ExPwr10v_En Cutoff_VoltNoused Cutoff_VoltNoused_s", 25, 241, 115, 27},
    {9, kSetupAdd, Match::Names,
     "Cutoff_3h Cutoff_3h_s Cutoff_6h Cutoff_6h_s Cutoff_9h Cutoff_9h_s Cutoff_12h Cutoff_12h_s "
     "Cutoff_24h Cutoff_24h_s Cutoff_36h Cutoff_36h_s Cutoff_48h Cutoff_48h_s Cutoff_TimeNoused Cutoff_TimeNoused_s",
     150, 241, 75, 27},
    {9, kSetupAdd, Match::Names, "Cutoff_ExtNoused Cutoff_ExtNoused_s Cutoff_ExtUsed", 255, 241, 75, 27},
    {9, kSetupAdd, Match::Prefixes, "Cutoff_Cable_", 360, 241, 75, 27},
    {9, kSetupAdd, Match::Names, "Cutoff_ExtMenu Cutoff_ExtMenu_Dis", kAny, 100, kAny, 172},
    {9, kSetupAdd, Match::Names, "Cutoff_ExPwr10v_Noti", 15, 279, 457, 30},
    {9, kSetupAdd, Match::Prefixes, "RExt", 0, 106, 162, 20},

    {10, kCommon, Match::Names, "Com_yes", 130, 245, 112, 30},
    {10, kCommon, Match::Names, "Com_cancel", 184, 245, 112, 30},
    {10, kCommon, Match::Names, "Com_no", 259, 245, 112, 30},
    {10, kCommon, Match::Names, "Com_yes_no", 110, 240, 260, 40},
    {10, kCommon, Match::Names, "tavor_logo_1", 165, 120, 151, 54},
    {10, kCommon, Match::Names, "tavor_logo_2", 90, 100, 300, 120},

    {11, nullptr, Match::Names, "ControlBoard", 0, 255, 480, 65},
    {11, nullptr, Match::Names, "FilenameBoard", 30, 30, 161, 19},
    {11, nullptr, Match::Names, "Pause_n Play_n", 195, 279, 19, 23},
    {11, nullptr, Match::Names, "Bar_R", 30, 263, 3, 5},
    {11, nullptr, Match::Names, "Bar_R7", 30, 262, 3, 7},
    {11, nullptr, Match::Names, "Bar", 0, 0, 1, 1},

    {12, nullptr, Match::Names, "DayLabel", 116, 38, 167, 30},
    {12, nullptr, Match::Names, "Mon Tue Wed Thu Fri Sat Sun", 300, 39, 81, 29},
    {12, nullptr, Match::Names, "HourMin", 230, 144, 20, 74},
    {12, nullptr, Match::Names, "Am Pm", 34, 204, 36, 18},
    {12, nullptr, Match::Names, "Kph Mph", 330, 175, 76, 32},

    {13, "ID060_OBD", Match::Group, "", 0, 0, kAny, kAny},
    {13, "ID061_OBD_RPM", Match::Group, "", 0, 0, kAny, kAny},
    {13, "ID062_OBD_SPD", Match::Group, "", 0, 0, kAny, kAny},
    {13, "ID040_Manual", Match::Group, "", 0, 0, kAny, kAny},
    {13, "ID170_SetupOBD", Match::Group, "", 0, 0, kAny, kAny, "Eco_Title OBD_Title"},
    {13, kCommon, Match::Prefixes,
     "Com_back Com_Block Com_Gauge Com_Inputbox Com_Navi Com_None Com_Step Com_Userset", 0, 0, kAny, kAny},
    {13, "ID070_PlayList", Match::Group, "", 0, 0, kAny, kAny,
     "List_AlwaysDown List_AlwaysUp List_EventDown List_EventUp List_MotionDown List_MotionUp "
     "List_Parking_Down List_Parking_Up"},
    {13, "ID200_TimeSetting", Match::Prefixes, "Time_", 0, 0, kAny, kAny, "Time_Popup"},
    {13, kSetupFunc, Match::Prefixes, "SD_", 0, 0, kAny, kAny, "SD_Menu SD_Menu_3 SD_Title"},
    {13, kSetupFunc, Match::Prefixes, "MotCheck_", 0, 0, kAny, kAny},
    {13, kPreview, Match::Prefixes, "L_ NotiBar", 0, 0, kAny, kAny},
    {13, kPreview, Match::Names,
     "Format_Alarm Grid_X Grid_Y Preview_Front Preview_OBD Preview_Pip Preview_Rear Preview_Zoom_Cal "
     "Preview_mSD SafeMd SafeOff SafeOn alarm",
     0, 0, kAny, kAny},
    {13, nullptr, Match::Names, "Update_Bar", 0, 0, kAny, kAny},
    {13, nullptr, Match::Prefixes, "Volt_Button", 0, 0, kAny, kAny},
    {13, kCommon, Match::Names, "Com_V_Line Com_V_Line_F", 100, 0, 1, 140},
    {13, kCommon, Match::Names, "Com_V_Line_1 Com_V_Line_2", 134, 0, 1, 40},
};

// Splits the list on whitespace, so an empty list matches nothing. In prefix mode a name shorter
// than the word never matches, because compare then sets the whole shorter name against the longer
// word.
bool in_list(const char* list, const std::string& name, bool prefix) {
  std::istringstream words(list);
  std::string w;
  while (words >> w)
    if (prefix ? name.compare(0, w.size(), w) == 0 : name == w) return true;
  return false;
}

bool matches(const RuleRow& r, const PngRuleRecord& rec) {
  // A null group means any group; the except list is checked before the pattern, so it wins for
  // every match kind.
  if (r.group != nullptr && rec.group != r.group) return false;
  if (in_list(r.except, rec.name, false)) return false;
  switch (r.match) {
    case Match::Names: return in_list(r.pattern, rec.name, false);
    case Match::Prefixes: return in_list(r.pattern, rec.name, true);
    // Group rows accept every record that passed the group and except tests.
    case Match::Group: return true;
  }
  // Reached only for a Match value outside the three enumerators.
  return false;
}

// kAny counts only on the row side; a record holding -1 must still equal the row's number.
bool fits(int want, int have) { return want == kAny || want == have; }

std::string describe(int rule, const PngRuleRecord& rec, const char* what) {
  // Longer messages are cut to 191 characters by snprintf, which keeps the terminator.
  char buf[192];
  snprintf(buf, sizeof buf, "rule %d: record %d %s (%d, %d, %d, %d) %s", rule, rec.record,
           rec.name.c_str(), rec.x, rec.y, rec.w, rec.h, what);
  return buf;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test comes first, so the subtraction cannot wrap for a string shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Returns one message for each failing row of each record, in record order and then row order, so
// one record can produce several. A record that matches no row and passes both extra checks gives
// none.
std::vector<std::string> Png_Rule_Errors(const std::vector<PngRuleRecord>& records) {
  std::vector<std::string> errors;
  for (const PngRuleRecord& rec : records) {
    for (const RuleRow& r : kRules) {
      if (!matches(r, rec)) continue;
      if (!fits(r.x, rec.x) || !fits(r.y, rec.y) || !fits(r.w, rec.w) || !fits(r.h, rec.h)) {
        char want[64];
        // A kAny field prints as -1 in the wanted rectangle.
        snprintf(want, sizeof want, "should be (%d, %d, %d, %d)", r.x, r.y, r.w, r.h);
        errors.push_back(describe(r.rule, rec, want));
      }
    }
    // Titles stand at y = 30 with their right edge at x = 460.
    if (ends_with(rec.name, "_Title") && (rec.y != 30 || rec.x != 460 - rec.w))
      errors.push_back(describe(3, rec, "should stand at y 30 ending at x 460"));
    // Bar1..Bar12 of the player are n x 1 pixels.
    int n = 0;
    // sscanf also accepts Bar07 or Bar7x, so the name is rebuilt from n and compared, and Bar_R
    // fails the scan. Bar7 in the player group must be (0, 0, 7, 1).
    if (rec.group == "ID080_Player" && sscanf(rec.name.c_str(), "Bar%d", &n) == 1 &&
        rec.name == "Bar" + std::to_string(n) && (rec.w != n || rec.h != 1 || rec.x != 0 || rec.y != 0))
      errors.push_back(describe(11, rec, "should be n x 1 at (0, 0)"));
  }
  return errors;
}

namespace png_manifest {

namespace {
// check reports any record number below 1 or at or above this value, so numbers run from 1 to 857.
constexpr int kRecords = 858;
// check reports any manifest whose group count differs from this.
constexpr size_t kGroups = 25;
}  // namespace

// Reads line by line; empty lines and lines starting with '#' are skipped but still counted, so
// messages carry the file's line number. A line whose first word is group defines a group and any
// other line defines a record; bad lines are reported and dropped, and parsing goes on.
void parse(std::istream& in, Manifest* m, std::vector<std::string>* errors) {
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string first;
    ss >> first;
    if (first == "group") {
      Group g;
      std::string ranges;
      // The fields are fill, page, folder and a comma list of ranges such as 1-12,20-25.
      ss >> g.fill >> g.page >> g.folder >> ranges;
      std::istringstream rs(ranges);
      std::string r;
      while (std::getline(rs, r, ',')) {
        int a = 0, b = 0;
        // Each range needs both ends: 7 alone, or a range with letters, is reported and skipped,
        // while the group itself is still kept.
        if (sscanf(r.c_str(), "%d-%d", &a, &b) != 2) {
          errors->push_back("line " + std::to_string(lineno) + ": bad range " + r);
          continue;
        }
        g.ranges.push_back({a, b});
      }
      // Groups are numbered 1, 2, ... in file order, whether or not their ranges parsed.
      g.number = static_cast<int>(m->groups.size()) + 1;
      m->groups.push_back(g);
      continue;
    }
    Record rec;
    // atoi turns a non-numeric first word into 0, which check later reports as out of the table.
    rec.num = std::atoi(first.c_str());
    // Needs eight more fields after the number, nine in all; extra words at the end are ignored.
    if (!(ss >> rec.fill >> rec.page >> rec.folder >> rec.name >> rec.x >> rec.y >> rec.w >> rec.h)) {
      errors->push_back("line " + std::to_string(lineno) + ": expected 9 fields");
      continue;
    }
    m->records.push_back(rec);
  }
}

// Linear search; when two groups share a fill, the first in file order wins.
const Group* find_group(const Manifest& m, const std::string& fill) {
  for (const Group& g : m.groups)
    if (g.fill == fill) return &g;
  return nullptr;
}

void check(const Manifest& m, std::vector<std::string>* errors) {
  // Names must be unique across the whole manifest, not only within a group.
  std::set<std::string> names;
  std::map<int, const Record*> by_num;
  for (const Record& r : m.records) {
    const std::string at = "record " + std::to_string(r.num) + " " + r.name;
    if (!names.insert(r.name).second) errors->push_back(at + ": name repeated");
    // For a repeated number, by_num keeps the first record and the later one is reported.
    if (!by_num.emplace(r.num, &r).second) errors->push_back(at + ": number repeated");
    const Group* g = find_group(m, r.fill);
    if (g == nullptr) {
      errors->push_back(at + ": unknown group " + r.fill);
      // With no group, the range, folder and rectangle checks are skipped for this record, though
      // it still goes to the rule checks below.
      continue;
    }
    bool inside = false;
    // A record is inside when any range of its group holds it; a reversed range such as 12-10
    // holds nothing.
    for (auto [a, b] : g->ranges) inside = inside || (r.num >= a && r.num <= b);
    if (!inside) errors->push_back(at + ": outside the range of " + r.fill);
    // Page and folder must both equal the group's.
    if (g->page != r.page || g->folder != r.folder) errors->push_back(at + ": folder differs from its group");
    if (r.w <= 0 || r.h <= 0) errors->push_back(at + ": empty rectangle");
  }
  // Every number in every range must belong to some record of any group: a range 10-12 with
  // records 10 and 12 reports record 11 missing.
  for (const Group& g : m.groups)
    for (auto [a, b] : g.ranges)
      for (int n = a; n <= b; ++n)
        if (!by_num.count(n)) errors->push_back("record " + std::to_string(n) + " of " + g.fill + " missing");
  for (const Record& r : m.records)
    if (r.num <= 0 || r.num >= kRecords) errors->push_back("record " + std::to_string(r.num) + " out of the table");
  if (m.groups.size() != kGroups) errors->push_back("expected 25 groups, found " + std::to_string(m.groups.size()));
  std::vector<PngRuleRecord> rule_records;
  // Records with an unknown group or a repeated name are still checked against the rules, and the
  // rule messages follow the manifest messages.
  for (const Record& r : m.records) rule_records.push_back({r.num, r.fill, r.name, r.x, r.y, r.w, r.h});
  for (const std::string& e : Png_Rule_Errors(rule_records)) errors->push_back(e);
}


}  // namespace png_manifest
