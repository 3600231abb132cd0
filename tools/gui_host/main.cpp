// gui_host: stands in for the GUI run time of the controller, for the main
// job and for process tests. It attaches the shared-memory areas, makes sure
// pkt_cfg holds a configuration (the factory record of the model when it is
// empty), builds the page packets and, for each request, publishes one
// page through the GUI run time and runs the page painter, waiting for it.
//   gui_host [--model n] [--language n] [--gps STATUS,SPEED,DISTANCE_M,VOLT[,FIXTYPE]]
//            [--event-log] [--clips] REQUEST...
//   REQUEST: page[:step[:popup[:background]]][,sN=item/value]..., "all"
//            (pages 1..39, step 0) or a screen order of the controller:
//            no_sdcard, sdcard_in, rearcam_removed, motion, hightemp_start,
//            hightemp_stop (on the page of the request before, the preview
//            at first), or "list": a touch on the home menu's clip-list
//            zone, which builds the clip list, then the list page drawn
//   --gps publishes a start packet in pkt_str (the fix, display speed,
//   distance in metres, supply voltage and dead-reckoning fix type);
//   --event-log writes a demo parking event log to /data/runs/event_log.bin;
//   --clips lays empty clip files into the tree's three card folders
//   (driving clips with both pictures and front only: more than one screen).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "clip_name.h"
#include "clock.h"
#include "config_defaults.h"
#include "devroot.h"
#include "gps_packet.h"
#include "config_record.h"
#include "controller_globals.h"
#include "devnode.h"
#include "gui_dispatch.h"
#include "gui_popup.h"
#include "gui_touch.h"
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
constexpr int kGpsFixTypeOffset = 246;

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

struct SlotSet {
  int slot, item, value;
};

struct Request {
  int page, step, popup, background;
  const ScreenOrder* order;
  std::vector<SlotSet> slots;
  bool list = false;
};

void usage() {
  fprintf(stderr,
          "usage: gui_host [--model n] [--language n] [--gps STATUS,SPEED,DISTANCE_M,VOLT[,FIXTYPE]] [--event-log]"
          " [--clips] page[:step[:popup[:background]]][,sN=item/value]... | all | list | no_sdcard |"
          " sdcard_in | rearcam_removed | motion | hightemp_start | hightemp_stop\n");
}

bool parse_number(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// "sN=item/value"
bool parse_slot(const std::string& text, SlotSet* out) {
  const size_t eq = text.find('='), slash = text.find('/');
  if (text.size() < 2 || text[0] != 's' || eq == std::string::npos || slash == std::string::npos || slash < eq)
    return false;
  return parse_number(text.substr(1, eq - 1).c_str(), 0, kPacketSlots - 1, &out->slot) &&
         parse_number(text.substr(eq + 1, slash - eq - 1).c_str(), -128, 127, &out->item) &&
         parse_number(text.substr(slash + 1).c_str(), -2147483647, 2147483647, &out->value);
}

bool parse_request(const std::string& full, std::vector<Request>* out) {
  std::vector<SlotSet> slots;
  const size_t comma = full.find(',');
  const std::string text = full.substr(0, comma);
  for (size_t pos = comma; pos != std::string::npos;) {
    const size_t next = full.find(',', pos + 1);
    SlotSet set{};
    if (!parse_slot(full.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1), &set))
      return false;
    slots.push_back(set);
    pos = next;
  }
  if (text == "list") {
    out->push_back({0, 0, 0, 0, nullptr, {}, true});
    return slots.empty();
  }
  if (text == "all") {
    for (int p = 1; p <= kPageCount; ++p) out->push_back({p, 0, 0, 0, nullptr, {}});
    return slots.empty();
  }
  for (const ScreenOrder& o : kOrders) {
    if (text == o.name) {
      out->push_back({0, 0, 0, 0, &o, {}});
      return slots.empty();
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
  out->push_back({f[0], f[1], f[2], f[3], nullptr, slots});
  return true;
}

// "A,57.5,12345,12.6[,4]"
bool parse_gps(const std::string& text, Gps_PsData* p) {
  char status = 0;
  float speed = 0, volt = 0;
  int distance = 0, fix = 0;
  const int n = sscanf(text.c_str(), "%c,%f,%d,%f,%d", &status, &speed, &distance, &volt, &fix);
  if (n < 4 || fix < 0 || fix > 255) return false;
  *p = Gps_PsData{};
  p->status = status;
  p->latHemi = 'N';
  p->lonHemi = 'E';
  p->dispSpeed = speed;
  p->dispMileage = distance;
  p->vcarVolt = volt;
  reinterpret_cast<unsigned char*>(p)[kGpsFixTypeOffset] = static_cast<unsigned char>(fix);
  return true;
}

// Three hours of parking with shocks, motion clips and a button press.
bool write_demo_event_log() {
  constexpr int kWords = 188, kRing = 90, kTimes = 8, kKinds = 98;
  int32_t w[kWords] = {};
  const int32_t save = static_cast<int32_t>(clk::now());
  const int32_t start = save - 3 * 3600;
  const struct {
    int minute;
    char kind;
  } events[] = {{12, '7'}, {35, ':'}, {61, ':'}, {77, '8'}, {118, '7'}, {140, ':'}, {171, '7'}};
  int n = 0;
  for (const auto& e : events) {
    w[kTimes + n] = start + e.minute * 60;
    w[kKinds + n] = e.kind;
    w[e.kind == '7' ? 1 : e.kind == ':' ? 2 : 3]++;
    ++n;
  }
  w[4] = start;
  w[5] = save;
  w[6] = n % kRing;
  w[7] = n;
  const std::string path = devroot::path("/data/runs/event_log.bin");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(w, sizeof w, 1, f) == 1;
  return fclose(f) == 0 && ok;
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

// Empty clips named as the recorders name them, a few minutes apart.
bool write_demo_clips() {
  // The channel letters of each kind's clips.
  const char* const cameras[clipname::kKinds] = {"DDDDDFFFF", "FFD", "RF"};
  const time_t base = clk::now() - 3600;
  int k = 0;
  for (int kind = 0; kind < clipname::kKinds; ++kind) {
    const clipname::Folder& f = clipname::kFolders[kind];
    std::error_code ec;
    std::filesystem::create_directories(devroot::path(f.path), ec);
    for (const char* c = cameras[kind]; *c != '\0'; ++c, ++k) {
      struct tm t{};
      clk::local(base + 180 * k, &t);
      const std::string name = clipname::path(f, clipname::stamp(t), *c, "avi");
      FILE* out = fopen(devroot::path(name).c_str(), "wb");
      if (out == nullptr) return false;
      fclose(out);
    }
  }
  return true;
}

// The home menu's clip-list zone, touched as the user would.
void open_clip_list() {
  _PageInfo_d1& home = PgInfo_All[PID_HomeMenu];
  home.step = 0;
  _Touch_Get_Data ts{};
  ts.x = 250;
  ts.y = 60;
  _PageInfo_d1 result{};
  if (Ts_Get_PageId_from_All__Change(&ts, &home, &result) == 2) PgInfo_All[result.page] = result;
  Gui_Image_Order__with_PageInfo_system(PID_PlayList, &PgInfo_Start);
}

// A page request is drawn at once by the run time; a screen order leaves
// its drawing to the worker loop, which this host stands in for.
void paint(const Request& r) {
  if (r.list) {
    open_clip_list();
    return;
  }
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
  for (const SlotSet& set : r.slots) {
    pg.slot[set.slot].item = static_cast<int8_t>(set.item);
    pg.slot[set.slot].value = set.value;
  }
  Write_to_ShmAddr_Point(Shm_addr_pkt_gui, r.page * kPacketSize, &pg, kPacketSize);
  Gui_Image_Order__with_PageInfo_system(r.page, &PgInfo_Start);
}

}  // namespace

int main(int argc, char** argv) {
  devnode::guard_or_exit("gui_host");
  int model = kDefaultModel;
  int language = -1;
  std::vector<Request> requests;
  bool have_gps = false, event_log = false, clips = false;
  Gps_PsData gps{};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gps" && i + 1 < argc) {
      if (!parse_gps(argv[++i], &gps)) {
        usage();
        return 2;
      }
      have_gps = true;
      continue;
    }
    if (a == "--event-log") {
      event_log = true;
      continue;
    }
    if (a == "--clips") {
      clips = true;
      continue;
    }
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
  if (have_gps) Write_shm_packet_start(&gps, sizeof gps);
  if (clips && !write_demo_clips()) {
    fprintf(stderr, "gui_host: cannot write the clips under /mnt/extsd\n");
    Detach_All_Shm_Id_cmd_packet(1);
    return 1;
  }
  if (event_log && !write_demo_event_log()) {
    fprintf(stderr, "gui_host: cannot write /data/runs/event_log.bin\n");
    Detach_All_Shm_Id_cmd_packet(1);
    return 1;
  }
  Png_Info_480x320_ID_Path_All();
  Init_Value_PageID_All();
  Init_Value_kr220_gui();
  Init_System_kr220_gui();
  PgInfo_Start = PgInfo_All[PID_Preview];
  for (const Request& r : requests) paint(r);
  Detach_All_Shm_Id_cmd_packet(1);
  return 0;
}
