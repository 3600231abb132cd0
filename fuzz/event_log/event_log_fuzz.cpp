// The parking event log as read back after parking: the controller's load
// at an ignition start, and the event-log page of the painter that walks
// its ring and places a mark per shock on the time line. The input is the
// file's bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "draw.h"
#include "event_log.h"
#include "fuzz_areas.h"
#include "fuzz_tree.h"
#include "page_init.h"
#include "page_packet.h"
#include "pages.h"
#include "png_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::filesystem::create_directories(fuzztree::path("/system/share"));
  std::filesystem::create_directory_symlink(GUI_SHARE_DIR "/GUI", fuzztree::path("/system/share/GUI"));
  std::filesystem::create_directory_symlink(GUI_SHARE_DIR "/fonts", fuzztree::path("/system/share/fonts"));
  fuzztree::write("/dev/disp", "");
  fuzztree::write("/dev/fb0", std::string(614400, '\x5a'));
  fuzztree::attach_areas();
  Png_Info_480x320_ID_Path_All();
  Init_Value_PageID_All();
  if (Init_sdl2_main() != 1) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  fuzztree::write(kEventLogFile, data, size);
  Init_Value_Event_Log();
  Load_EventLog_Save_Data_from_Nand(&EvtLoadQ);
  _PageInfo_d1 pg = PgInfo_All[PID_Preview_EventLog];
  Make_Page_Dispatch(&pg);
  return 0;
}
