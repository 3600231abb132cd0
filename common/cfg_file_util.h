// Small file helpers of the configuration modules. Paths are device paths;
// they are mapped through the device root here.
#pragma once
#include <cstddef>

// True when the file exists.
bool Cfg_File_Exists(const char* device_path);
// Size in bytes, 0 when missing.
long Cfg_File_Size(const char* device_path);
// Reads the first line of at most limit characters into buf (limit + 1
// bytes, zero-filled first). Returns the characters read, -1 when the file
// does not open.
int Cfg_Read_First_Line(const char* device_path, char* buf, int limit);
// Removes trailing line-end characters (CR, LF) of a text of len bytes;
// returns the new length.
int Cfg_Strip_Line_End(char* text, int len);
// First character of the file as a decimal digit, -1 when missing, empty
// or not a digit.
int Cfg_Read_First_Digit(const char* device_path);
