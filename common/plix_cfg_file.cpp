#include "plix_cfg_file.h"

#include <cstdio>

#include "clock.h"
#include "controller_globals.h"
#include "devroot.h"
#include "run_tables.h"

void Make_Data_plix_cfg_file() {
  FILE* f = fopen(devroot::path("/data/plix.cfg").c_str(), "w");
  if (f == nullptr) return;
  fprintf(f, "[general]\nlabel=Tavor\nkeep_root_files=1\n\n");
  fprintf(f, "[driving]\nfolders=3\nmode=driving\n\nsignature=1\n\n");
  fprintf(f, "folder1=AlwaysMovie\nfolder1_size=%d\n", Cfg_V01_Videos_.size_always);
  fprintf(f, "folder1_percent=%d\n\n", 94 - SdRatio_Margin_For_Config);
  fprintf(f, "folder2=MotionMovie\nfolder2_size=%d\n", Cfg_V01_Videos_.size_motion);
  fprintf(f, "folder2_percent=%d\n\n", 3);
  fprintf(f, "folder3=EventMovie\nfolder3_size=%d\n", Cfg_V01_Videos_.size_event);
  fprintf(f, "folder3_percent=%d\n\n", 3);
  fclose(f);
  clk::sleep_ms(100);
}
