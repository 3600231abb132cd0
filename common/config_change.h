// What a configuration change costs: field-by-field comparison of two
// records counted per class, and applying a compared record.
#pragma once
#include <cstdint>

#include "config_record.h"

// Five counters of the comparison, then the screen's start- and
// stop-recording request words and two spare words (36 bytes).
struct _CONFIG_CHECK_REBOOT {
  int32_t notuse;
  int32_t change;
  int32_t record;
  int32_t reboot;
  int32_t format;
  int32_t rec_start_req;
  int32_t rec_stop_req;
  int32_t spare[2];
};
static_assert(sizeof(_CONFIG_CHECK_REBOOT) == 36);

// Compares cfg against cld, fills the five counters and returns
// change + record + reboot + format. Neither record is modified.
int Compare_Config_Data_for_Reboot(const _CONFIG_DATA* cfg, const _CONFIG_DATA* cld, _CONFIG_CHECK_REBOOT* result);
// v3Cfg_Card against v3Cfg_Nand; 1 only for a reboot-class difference.
int Compare_v3Cfg_Card_Nand_for_reboot();
// Makes the new record the running one, publishes and saves it and its
// derived files; 0 when nRet <= 0, else 1 (format), 2 (reboot) or 3.
int Change_Config_from_Gui_Server(_CONFIG_DATA* old_record, _CONFIG_DATA* new_record,
                                  _CONFIG_CHECK_REBOOT* counters, int nRet);
// 1 when /data/runs/brightness_f is missing or disagrees with vid_brightness.
int Compare_v3Cfg_Front_Brightness_for_reboot(const _CONFIG_DATA* record);
