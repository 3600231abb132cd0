// Conversion of a configuration record into the run tables and back, and
// the file work after a conversion.
#pragma once
#include "config_record.h"

// Record to tables: mirrored fields, thresholds, Wi-Fi channel, card sizes,
// then value to index and index to value (which also sets the mixer and
// the backlight).
void Coversion_Config_Bin_to_Run_Table_Value(const _CONFIG_DATA* record);
// Tables to record; the checksum is not recomputed.
void Coversion_Run_Table_Value_to_Config_Run(_CONFIG_DATA* record);
// Writes the files derived from the tables: language, brightness and frame
// rate; on Wi-Fi models a fresh access-point name (the record is then
// republished and rewritten) and the daemon files; on display models the
// panel code file.
void After_Coversion_save_file(_CONFIG_DATA* record, int len);
