// The start of the configuration module and the start-up choice between
// the card copy and the flash copy of config.bin.
#pragma once

// Zeroes the four working records, fills the card, flash and running ones
// with the factory record, sets the run tables' start values and clears
// FWV_Change_Flag. The model flags must be set before.
void Init_Value_Config();
void Init_System_Config();

// With the card mounted: weighs the card copy against the flash copy,
// applies the imports and keeps both files in step. 1 when both copies
// were used, differ in a reboot-class field and the flash copy was
// verified to hold the running record; else 0.
int Load_Config_Data_Process(int print_level);
// Without a card: the flash copy alone; the card is never touched.
int Load_Config_Nand_for_Sd_First();
