#include "plix_cfg_file.h"

#include <cstdio>

#include "clip_name.h"
#include "clock.h"
#include "controller_globals.h"
#include "devroot.h"
#include "run_tables.h"

void Make_Data_plix_cfg_file() {
  FILE* f = fopen(devroot::path("/data/plix.cfg").c_str(), "w");
  if (f == nullptr) return;
  fprintf(f, "[general]\nlabel=Tavor\nkeep_root_files=1\n\n");
  fprintf(f, "[driving]\nfolders=3\nmode=driving\n\nsignature=1\n\n");
  fprintf(f, "folder1=%s\nfolder1_size=%d\n", clipname::kFolders[clipname::kDriving].name, Cfg_V01_Videos_.size_always);
  fprintf(f, "folder1_percent=%d\n\n", 94 - SdRatio_Margin_For_Config);
  fprintf(f, "folder2=%s\nfolder2_size=%d\n", clipname::kFolders[clipname::kMotion].name, Cfg_V01_Videos_.size_motion);
  fprintf(f, "folder2_percent=%d\n\n", 3);
  fprintf(f, "folder3=%s\nfolder3_size=%d\n", clipname::kFolders[clipname::kEvent].name, Cfg_V01_Videos_.size_event);
  fprintf(f, "folder3_percent=%d\n\n", 3);
  fclose(f);
  clk::sleep_ms(100);
}
