// The start banner of the helper programs.
#pragma once

// Prints "\r", "===start_info===: name_date_version" and the build stamp,
// each line after the log prefix and flushed.
void Helper_Print_Start_Banner(const char* program, const char* release_date, const char* version);

// The build date and time the banner shows ("Apr 19 2021", "16:46:23").
const char* Helper_Build_Date();
const char* Helper_Build_Time();
