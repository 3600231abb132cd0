// The start of the helper programs: the banner, the command line
// "[model [sub_model [level [channel]]]]" and the start line.
#pragma once

// Prints "\r", "===start_info===: name_date_version" and the build stamp,
// each line after the log prefix and flushed. The stamp is the program's
// own: its main file passes __DATE__ and __TIME__ ("Apr 19 2021",
// "16:46:23"), as the service page shows the painter's.
void Helper_Print_Start_Banner(const char* program, const char* release_date, const char* version,
                               const char* build_date, const char* build_time);

// The debug level and channel from the configuration record in `v3Cfg_Run_`,
// then the command line over them: the model and sub-model (without them
// the ones the configuration runs with), the level (also stored in
// *arg_level) and the channel (stored in *channel as well).
void Helper_Apply_Command_Line(int argc, char** argv, int* channel, int* arg_level);

// "<tag> Start Cfg_Model_Number=... osd=... " with the model the program
// runs as; then the model type and the rear camera type of the record.
void Helper_Print_Start_Line(const char* tag, int arg_level);
