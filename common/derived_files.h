// Small text files under /data/runs derived from the running settings for
// programs and scripts that do not read the record, and the move of the
// flash-side logs to the card at start.
#pragma once
#include "config_record.h"

void Save_brightness_nand_data_night__flicker__fps(int front_level, int rear_level, int night,
                                                   const _CONFIG_DATA* record);
void Save_brightness_nand_data_night(int front_level, int rear_level, int night);
// First digit of /data/runs/brightness_f, -1 when missing or empty.
int Check_Front_Camera_Type_from_Nand_file();
void Save_fps_set__nand_data(int fps);
void Make_zvlang_txt_for_All(int language);
// Moves the card's panel code file to the flash; a negative result when
// the card file is missing.
int Make_LCD_ModelName_txt_file();
// Appends the flash logs to the card logs; a flash file is removed only
// after its append succeeded. Returns the weights of the moved files.
int MoveData_Nand_to_SdCard__Booting();
