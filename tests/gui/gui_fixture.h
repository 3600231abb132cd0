// The GUI test fixture: the common library's and the GUI's words as in a
// fresh process, fresh shared-memory areas and run tables (restored after
// each test) in a device tree that holds the
// build's generated images and fonts under /system/share, a display
// stand-in (/dev/disp and a 614,400-byte /dev/fb0), the touch queue fake and
// a recorder of the click prompt; the run tables hold the model's factory
// record. Small builders make the fixtures later pages read.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config_defaults.h"
#include "controller_globals.h"
#include "fresh_process.h"
#include "gps_packet.h"
#include "model_table.h"
#include "page_packet.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "shm_fixture.h"
#include "touch_dev.h"
#include "vod_info.h"

#ifndef GUI_SHARE_DIR
#error "GUI_SHARE_DIR must name the build's share folder"
#endif

namespace guitest {

// Record, language and group number encoded in a generated image's fill.
struct PngCode {
  int record;
  int language;
  int group;
};
inline PngCode decode_fill(unsigned char r, unsigned char g, unsigned char b) {
  return {r << 8 | g, b >> 6, b & 63};
}

inline std::vector<int>& click_prompts() {
  static std::vector<int> prompts;
  return prompts;
}
inline void record_click(int prompt) { click_prompts().push_back(prompt); }

}  // namespace guitest

class GuiTest : public ShmTablesTest {
 protected:
  static constexpr int kDisplayModel = 3;

  void SetUp() override {
    // The words as at process start (the page packets' rebuild, for one,
    // keeps some pages' bytes).
    testsupport::fresh_common_words();
    testsupport::fresh_gui_words();
    ShmTablesTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(tree()->path("/system/share"));
    fs::create_directory_symlink(GUI_SHARE_DIR "/GUI", tree()->path("/system/share/GUI"));
    fs::create_directory_symlink(GUI_SHARE_DIR "/fonts", tree()->path("/system/share/fonts"));
    tree()->write("/dev/disp", "");
    tree()->write("/dev/fb0", std::string(614400, '\x5a'));
    board::set_touch(&touch_);
    guitest::click_prompts().clear();
    saved_hook_ = Request_Voice_Out_Now_Hook;
    Request_Voice_Out_Now_Hook = guitest::record_click;
    saved_model_ = Cfg_Model_Number;
    load_factory(kDisplayModel);
  }
  void TearDown() override {
    touch_.close();
    board::set_touch(nullptr);
    Request_Voice_Out_Now_Hook = saved_hook_;
    Cfg_Model_Number = saved_model_;
    ShmTablesTest::TearDown();
  }

  // The model's factory record converted into the run tables.
  void load_factory(int model) {
    Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    Init_Cfg_Run_Tables_All();
    FW_Version_Info_Define_Function(model);
    Load_Factory_Reset_Config__V3_Model(&factory_);
    Coversion_Config_Bin_to_Run_Table_Value(&factory_);
  }
  // Publishes the record and the run tables in pkt_cfg.
  void publish_config() { Write_shm_packet_cfg(&factory_, kCfgRecordSize); }

  // ---- builders ----
  // A 253-byte start packet in pkt_str.
  void start_packet(const Gps_PsData& p) { Write_shm_packet_start(&p, sizeof p); }
  // The 752-byte parking event log on the internal flash.
  void event_log(const std::string& bytes752) { tree()->write("/data/runs/event_log.bin", bytes752); }
  // Touch calibration files as the shell writes them.
  void calibration(int x, int y, int dx, int dy) {
    char buf[16];
    snprintf(buf, sizeof buf, "%04d\n", x);
    tree()->write("/data/etc/tscal_x", buf);
    snprintf(buf, sizeof buf, "%04d\n", y);
    tree()->write("/data/etc/tscal_y", buf);
    snprintf(buf, sizeof buf, "%03d\n", dx);
    tree()->write("/data/etc/tscal_dx", buf);
    snprintf(buf, sizeof buf, "%03d\n", dy);
    tree()->write("/data/etc/tscal_dy", buf);
  }
  // Empty clips "alwa_YYYYMMDD_hhmmss_D.avi" (prefix and camera as given)
  // in a card folder, one per stamp.
  void clips(const std::string& folder, const std::string& prefix, const std::vector<std::string>& stamps,
             char camera = 'D') {
    for (const std::string& s : stamps) tree()->write(folder + "/" + prefix + "_" + s + "_" + camera + ".avi", "");
  }

  board::FakeTouch touch_;
  _CONFIG_DATA factory_{};

 private:
  void (*saved_hook_)(int) = nullptr;
  int saved_model_ = 0;
};
