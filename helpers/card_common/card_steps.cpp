/*
 * Brings the memory card to a usable state at start-up. It waits for a card, blinking the LED with
 * a spoken prompt now and then. A card already in the plix format with its movie folders is
 * mounted as is. Any other card gets the layout file when asked for, is formatted and is mounted
 * again. Card_First_Prepare reports kCardReady, kCardFormatted or kCardUnusable.
 * Card_Publish_Config converts the run configuration and writes the same bytes to card, nand,
 * shared memory and tmp.
 */
#include "card_steps.h"

#include "card.h"
#include "clock.h"
#include "config_files.h"
#include "config_record.h"
#include "controller_globals.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "plix_cfg_file.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "util_files.h"

namespace {

constexpr const char* kNoCardPrompt = "/usr/bin/aplay /system/share/Audio/AL_noSD.wav";
constexpr const char* kMountCard = "/system/bin/plix.fuse /mnt/extsd/";
constexpr const char* kFormatCard = "/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving";
constexpr int kMountWaitMs = 500;
constexpr int kFormatWaitMs = 1000;
constexpr int kStepWaitMs = 10;
constexpr int kLayoutFileWaitMs = 100;
constexpr int kDriveShare = 94;
constexpr int kSmallShare = 3;

void mount_card(const char* name, int round) {
  Log_Line("[%s] PLIX detected. _%d_ Mount Now.\n", name, round);
  runner::system(kMountCard);
}

}  // namespace

void Card_No_Card_Pass(Card_Wait_State* st) {
  // The LED flips on each pass that finds no card.
  st->led_on = st->led_on ? 0 : 1;
  SD_Card_Check_Led_OnOff(st->led_on);
  // The prompt plays every kCardPassPrompt + 1 passes, since the count restarts at 0 after
  // playing.
  if (++st->count > kCardPassPrompt) {
    runner::system(kNoCardPrompt);
    st->count = 0;
  }
}

void Card_Wait_Insert_Loop() {
  Card_Wait_State st;
  for (;;) {
    // SdCard_In_State is refreshed on every pass. The loop returns only once a card is seen.
    SdCard_In_State = isExist_SdCard();
    if (SdCard_In_State > 0) {
      SD_Card_Check_Led_OnOff(1);
      return;
    }
    Card_No_Card_Pass(&st);
    clk::sleep_ms(kCardPassMs);
  }
}

int Card_First_Prepare(const Card_Prepare_Options& opt) {
  // This default reason is used when the card is not in the plix format at all.
  const char* reason = "PLIX not detected. need format.";
  if (SD_Plix_Format_Type_Check() > 0) {
    mount_card(opt.name, 1);
    clk::sleep_ms(kMountWaitMs);
    const int folder_errors = SD_folder_exist_count_fail_Check();
    const int folders = SD_plix_folder_exist_Check();
    // Ready only with no folder count error and at least one folder.
    if (folder_errors <= 0 && folders > 0) {
      Log_Line("Movie Directory detected. SDcard OK..");
      clk::sleep_ms(kStepWaitMs);
      return kCardReady;
    }
    reason = folder_errors > 0 ? "SD Directory count fail. need format." : "Movie Directory not detected. need format.";
  }
  Log_Line("%s", reason);
  Log_Line("Need Format, make plix.cfg -> mkfs -> mount.");
  // The format command below takes /data/plix.cfg, so the layout is written before it runs.
  if (opt.write_layout_file) Make_Data_plix_cfg_file_boot();
  runner::system(kFormatCard);
  clk::sleep_ms(kFormatWaitMs);
  // The card is still reported unusable if no plix format is found after the format.
  int result = kCardUnusable;
  if (SD_Plix_Format_Type_Check() > 0) {
    mount_card(opt.name, 2);
    result = kCardFormatted;
  }
  // The format time is saved whether or not the format succeeded.
  if (opt.save_format_time) Save_data_format_time();
  clk::sleep_ms(kStepWaitMs);
  return result;
}

void Make_Data_plix_cfg_file_boot() {
  const bool two_ch = Set_Rear_2Ch == 1 && Cfg_T01_Videos_.front_1ch_only != 1;
  const int s1 = two_ch ? 384 : 296;
  const int s2 = two_ch ? 40 : 32;
  const int sizes[3] = {s1, s2, s2};
  // Example: two channels give sizes 384,40,40 and one channel gives 296,32,32. With a margin of
  // 4, the shares are 90,3,3.
  const int percents[3] = {kDriveShare - SdRatio_Margin_For_Config, kSmallShare, kSmallShare};
  // On a failed write the pause is skipped.
  if (Write_plix_cfg_file(sizes, percents) != 0) return;
  clk::sleep_ms(kLayoutFileWaitMs);
}

void Card_Publish_Config() {
  // The conversion runs first, so every copy written below holds the converted table.
  Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
  After_Coversion_save_file(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  Make_Data_plix_cfg_file();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&v3Cfg_Run_);
  ZV_Write_Config_to_Card(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_Nand(bytes, CONFIG_DATA_SIZE);
  Write_shm_packet_cfg(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_tmp(bytes, CONFIG_DATA_SIZE);
}
