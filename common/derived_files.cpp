/*
 * Writes small text files under /data/runs through shell commands, so other programs and scripts
 * can read settings without the record, and reads one of them back. It also moves a panel code
 * file from the card to the flash and appends flash logs to the card logs at start. Each shell
 * write is followed by a short sleep.
 */
#include "derived_files.h"

#include <unistd.h>

#include <cstdio>

#include "cfg_file_util.h"
#include "clock.h"
#include "devroot.h"
#include "log_line.h"
#include "runner.h"

// The numbers are written side by side with no separator: front level 2, night 1, flicker 0 and
// fps 30 give 3030, whose first digit 3 is what Check_Front_Camera_Type_from_Nand_file reads back.
void Save_brightness_nand_data_night__flicker__fps(int front_level, int rear_level, int night,
                                                   const _CONFIG_DATA* r) {
  runner::systemf("echo %d%d%d > /data/runs/brightness_f", front_level + night, r->flicker_50Hz, r->fps_set);
  clk::sleep_ms(1);
  runner::systemf("echo %d%d%d > /data/runs/brightness_r", rear_level + night, r->flicker_50Hz, r->fps_set);
  Log_Line("[v3start] save nand brightness file %d_%d flicker_50Hz=%d fps_set=%d \r\n", front_level + night,
           rear_level + night, r->flicker_50Hz, r->fps_set);
  clk::sleep_ms(1);
}

void Save_brightness_nand_data_night(int front_level, int rear_level, int night) {
  runner::systemf("echo %d > /data/runs/brightness_f", front_level + night);
  clk::sleep_ms(1);
  runner::systemf("echo %d > /data/runs/brightness_r", rear_level + night);
  Log_Line("[v3start] save nand brightness file %d_%d \r\n", front_level + night, rear_level + night);
  clk::sleep_ms(1);
}

int Check_Front_Camera_Type_from_Nand_file() {
  const int digit = Cfg_Read_First_Digit("/data/runs/brightness_f");
  if (digit < 0) return -1;
  Log_Line("[v3start] nand brightness_f file exist. type=%d \r\n", digit);
  return digit;
}

// Only rates above 30 leave the file, holding 6; otherwise it is removed, so its absence stands
// for 30 or less.
void Save_fps_set__nand_data(int fps) {
  if (fps > 30) runner::systemf("echo 6 > /data/runs/fps_set.txt");
  else runner::systemf("rm /data/runs/fps_set.txt");
  Log_Line("[v3start] save nand fps_set.txt file=%d \r\n", fps);
  clk::sleep_ms(1);
}

void Make_zvlang_txt_for_All(int language) {
  runner::systemf("echo %d > %s", language, "/data/runs/zvlang.txt");
  clk::sleep_ms(1);
}

int Make_LCD_ModelName_txt_file() {
  const char* card = "/mnt/extsd/lcd_modelname.txt";
  const char* nand = "/data/runs/lcd_modelname.txt";
  const int look = access(devroot::path(card).c_str(), F_OK);
  // access gives nonzero when the card file is missing, and that value is returned as it is.
  if (look != 0) return look;
  Log_Line("[v3start] %s file exist. copy to nand. \r\n", card);
  int code = Cfg_Read_First_Digit(card);
  // An unreadable code is treated as 0, which takes the default branch and removes the flash file.
  if (code < 0) code = 0;
  switch (code) {
    case 6: runner::systemf("echo %d=ili9486 > %s", code, nand); break;
    case 8: runner::systemf("echo %d=ili9488 > %s", code, nand); break;
    case 9: runner::systemf("echo %d=ili9488_ips > %s", code, nand); break;
    default: runner::systemf("rm %s", nand); break;
  }
  clk::sleep_ms(1);
  // The card file is removed in every case, so each file placed on the card is acted on once.
  runner::systemf("rm %s", card);
  clk::sleep_ms(1);
  return code;
}

int MoveData_Nand_to_SdCard__Booting() {
  struct Move {
    const char* nand;
    const char* card;
    int weight;
  };
  static const Move kMoves[] = {
      {"/data/runs/rec_err_11.txt", "/mnt/extsd/zv_log.txt", 1},
      {"/data/runs/rec_err_12.txt", "/mnt/extsd/zv_log.txt", 2},
      {"/data/runs/rec_err_13.txt", "/mnt/extsd/zv_log.txt", 2},
      {"/data/runs/rec_log.txt", "/mnt/extsd/rec_log.txt", 4},
      {"/data/runs/nand_zv_log.txt", "/mnt/extsd/zv_log.txt", 8},
  };
  // Weights add up per moved file; rec_err_12 and rec_err_13 both weigh 2, so a result of 4 can
  // mean those two together or rec_log alone.
  int moved = 0;
  for (const Move& m : kMoves) {
    if (!Cfg_File_Exists(m.nand)) continue;
    // Appends in table order, so several flash logs can end up one after another in the same card
    // zv_log.txt.
    const int st = runner::systemf("cat %s >> %s", m.nand, m.card);
    clk::sleep_ms(10);
    if (st != 0) continue;  // keep the flash log when the card took nothing
    runner::systemf("rm %s", m.nand);
    clk::sleep_ms(10);
    moved += m.weight;
  }
  Log_Line("[v3_config] MoveData_Nand_to_SdCard__Booting.=%d \r\n", moved);
  return moved;
}
