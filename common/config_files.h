// The three config.bin files (flash, card, RAM): readers, writers and the
// firmware-number refresh of a loaded record.
#pragma once
#include "config_record.h"

// Readers zero the record, read up to 500 bytes and return the count
// (0 when the file does not open, -1 for a null record).
int Load_Config_Data_from_Path(_CONFIG_DATA* record, const char* device_path);
int Load_Config_Data_from_SDcard(_CONFIG_DATA* record);
int Load_Config_Data_from_Nand(_CONFIG_DATA* record);
// Reads up to 2048 bytes; copies the first 500 only when at least 500 were
// read (the record is not zeroed); returns the count.
int Load_Config_Data_from_tmp(_CONFIG_DATA* record);

// Writers return the bytes written, -1 when the file was not replaced (the
// old one stays). Every copy is replaced whole (Replace_Device_File); the
// card copy only while a card is present (0 otherwise).
int ZV_Write_Config_to_Nand(const unsigned char* data, unsigned length);
int ZV_Write_Config_to_Card(const unsigned char* data, unsigned length);
int ZV_Write_Config_to_tmp(const unsigned char* data, unsigned length);

// Sets the model's firmware text and number; 1 when the record's firmware
// half-word was refreshed, 0 when it already matched.
int Check_config_bin__fw_version__Change(_CONFIG_DATA* record);
