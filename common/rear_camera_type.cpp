/*
 * Finds the rear camera resolution from a runs file and stores it in
 * Cfg_V01_Videos_.rear_type_res; models without a rear channel always get 720.
 */
#include "rear_camera_type.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "devroot.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"
#include "runner.h"

int Check_Rear_Camera_Type_from_runs_file() {
  const char* path = "/data/runs/rear_camera_type";
  if (Set_Rear_2Ch == 1) {
    char text[8] = {};
    int n = 0;
    const int fd = open(devroot::path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      n = static_cast<int>(read(fd, text, 6));
      close(fd);
    }
    if (n > 0) {
      runner::systemf("cat %s", path);
      int height = 0;
      // Only the first four characters count: "720p30" gives 720, "1080p30" gives 1080, and
      // anything else gives 0.
      if (strncmp(text, "720p", 4) == 0) height = 720;
      else if (strncmp(text, "1080", 4) == 0) height = 1080;
      Log_Line("[v3start] tp2825 %s file exist. rear_type=%d str=%s \r\n", path, height, text);
      if (height != 0) {
        Cfg_V01_Videos_.rear_type_res = height;
        return height;
      }
    }
    // A missing, empty or unrecognised file is replaced with the 720p30 default, and 720 is used.
    runner::systemf("echo \"720p30\" > %s", path);
    clk::sleep_ms(10);
    Log_Line("[v3start] tp2825 make first %s=720p30\r\n", path);
  }
  Cfg_V01_Videos_.rear_type_res = 720;
  return 720;
}
