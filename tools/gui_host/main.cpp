// gui_host: stands in for the GUI run time of the controller, for the main
// job and for process tests. It attaches the shared-memory areas, makes sure
// pkt_cfg holds a configuration (the factory record of the model when it is
// empty), builds the page packets and, for each request, publishes one
// page through the GUI run time and runs the page painter, waiting for it.
//   gui_host [--model n] [--language n] REQUEST...
//   REQUEST: page[:step[:popup[:background]]], "all" (pages 1..39, step 0)
//            or a screen order of the controller: no_sdcard, sdcard_in,
//            rearcam_removed, motion, hightemp_start, hightemp_stop (on the
//            page of the request before, the preview at first)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_defaults.h"
#include "config_record.h"
#include "controller_globals.h"
#include "devnode.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_words.h"
#include "model_table.h"
#include "page_init.h"
#include "page_packet.h"
#include "png_table.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

constexpr int kDefaultModel = 3;  // a model with a display

// The controller's screen orders, each on the page on screen.
struct ScreenOrder {
  const char* name;
  void (*order)();
};
constexpr int kRearCamPopupLimit = 50;
const ScreenOrder kOrders[] = {
    {"no_sdcard", [] { Image_Order__No_SdCard(); }},
    {"sdcard_in", [] { Image_Order_PopUp__SdCard_In(&PgInfo_Start); }},
    {"rearcam_removed", [] { Image_Order_PopUp__RearCam_Removed(&PgInfo_Start, kRearCamPopupLimit); }},
    {"motion", [] { Image_Order_PopUp__Now_motion_recorder(&PgInfo_Start); }},
    {"hightemp_start", [] { Image_Order_PopUp__HighTemp_Start(&PgInfo_Start); }},
    {"hightemp_stop", [] { Image_Order_PopUp__HighTemp_Stop(&PgInfo_Start); }},
};

struct Request {
  int page, step, popup, background;
  const ScreenOrder* order;
};

void usage() {
  fprintf(stderr,
          "usage: gui_host [--model n] [--language n] page[:step[:popup[:background]]]... | all | no_sdcard |"
          " sdcard_in | rearcam_removed | motion | hightemp_start | hightemp_stop\n");
}

bool parse_number(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_request(const std::string& text, std::vector<Request>* out) {
  if (text == "all") {
    for (int p = 1; p <= kPageCount; ++p) out->push_back({p, 0, 0, 0, nullptr});
    return true;
  }
  for (const ScreenOrder& o : kOrders) {
    if (text == o.name) {
      out->push_back({0, 0, 0, 0, &o});
      return true;
    }
  }
  int f[4] = {0, 0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t colon = text.find(':', pos);
    const std::string part = text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (!parse_number(part.c_str(), i == 0 ? 1 : -128, i == 0 ? kPageCount : 127, &f[i])) return false;
    if (colon == std::string::npos) break;
    pos = colon + 1;
    if (i == 3) return false;
  }
  out->push_back({f[0], f[1], f[2], f[3], nullptr});
  return true;
}

bool record_empty() {
  unsigned char head[kCfgRecordSize] = {};
  Read_from_ShmAddr_Point(Shm_addr_pkt_cfg, 0, head, kCfgRecordSize);
  for (unsigned char b : head)
    if (b != 0) return false;
  return true;
}

void load_configuration(int model, int language) {
  _CONFIG_DATA record{};
  if (record_empty()) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    Init_Cfg_Run_Tables_All();
    FW_Version_Info_Define_Function(model);
    Load_Factory_Reset_Config__V3_Model(&record);
    Coversion_Config_Bin_to_Run_Table_Value(&record);
    if (language >= 0) Cfg_T02_Audios_.Language = language;
    Write_shm_packet_cfg(&record, kCfgRecordSize);
    return;
  }
  Read__shm_packet_cfg(&record, kCfgRecordSize);
  if (language >= 0) Cfg_T02_Audios_.Language = language;
}

// A page request is drawn at once by the run time; a screen order leaves
// its drawing to the worker loop, which this host stands in for.
void paint(const Request& r) {
  if (r.order != nullptr) {
    r.order->order();
    if (Th_A2_GuiImage > 0) {
      Th_A2_GuiImage = 0;
      runner::system(kPainterCommand);
    }
    return;
  }
  _PageInfo_d1& pg = PgInfo_All[r.page];
  pg.step = static_cast<int8_t>(r.step);
  pg.popup_no = static_cast<int8_t>(r.popup);
  pg.popup_bg = static_cast<int8_t>(r.background);
  Write_to_ShmAddr_Point(Shm_addr_pkt_gui, r.page * kPacketSize, &pg, kPacketSize);
  Gui_Image_Order__with_PageInfo_system(r.page, &PgInfo_Start);
}

}  // namespace

int main(int argc, char** argv) {
  devnode::guard_or_exit("gui_host");
  int model = kDefaultModel;
  int language = -1;
  std::vector<Request> requests;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--model" || a == "--language") && i + 1 < argc) {
      int* dst = a == "--model" ? &model : &language;
      if (!parse_number(argv[++i], 0, a == "--model" ? 255 : 3, dst)) {
        usage();
        return 2;
      }
      continue;
    }
    if (!parse_request(a, &requests)) {
      fprintf(stderr, "gui_host: bad request %s\n", a.c_str());
      usage();
      return 2;
    }
  }
  if (requests.empty()) {
    usage();
    return 2;
  }
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  load_configuration(model, language);
  Png_Info_480x320_ID_Path_All();
  Init_Value_PageID_All();
  Init_Value_kr220_gui();
  Init_System_kr220_gui();
  PgInfo_Start = PgInfo_All[PID_Preview];
  for (const Request& r : requests) paint(r);
  Detach_All_Shm_Id_cmd_packet(1);
  return 0;
}
