/*
 * Builds the card-layout text for the driving, motion and event folders and replaces
 * /data/plix.cfg with it.
 */
#include "plix_cfg_file.h"

#include <string>

#include "clip_name.h"
#include "clock.h"
#include "controller_globals.h"
#include "device_file.h"
#include "run_tables.h"

int Write_plix_cfg_file(const int sizes[3], const int percents[3]) {
  std::string text = "[general]\nlabel=Tavor\nkeep_root_files=1\n\n[driving]\nfolders=3\nmode=driving\n\nsignature=1\n\n";
  // Folder numbers 1..3 follow this order, not the order of kFolders.
  const int folders[3] = {clipname::kDriving, clipname::kMotion, clipname::kEvent};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    text += "folder" + n + "=" + clipname::kFolders[folders[i]].name + "\n";
    text += "folder" + n + "_size=" + std::to_string(sizes[i]) + "\n";
    text += "folder" + n + "_percent=" + std::to_string(percents[i]) + "\n\n";
  }
  return Replace_Device_File("/data/plix.cfg", text.data(), text.size()) == 0 ? 0 : -1;
}

void Make_Data_plix_cfg_file() {
  const int sizes[3] = {Cfg_V01_Videos_.size_always, Cfg_V01_Videos_.size_motion, Cfg_V01_Videos_.size_event};
  // The driving folder takes what the margin leaves of 94 percent: a margin of 4 gives 90, 3 and
  // 3.
  const int percents[3] = {94 - SdRatio_Margin_For_Config, 3, 3};
  if (Write_plix_cfg_file(sizes, percents) != 0) return;
  // The pause follows only a successful write.
  clk::sleep_ms(100);
}
