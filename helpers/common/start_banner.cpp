/*
 * Prints the helper programs' start banner and start line, and applies the shared command line to
 * the globals and to the version sets of the configuration record. Helper_Apply_Command_Line
 * starts from the record's debug values, so it must follow the read of the record;
 * Helper_Print_Start_Line then uses the model it set.
 */
#include "start_banner.h"

#include <cstdlib>

#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "log_line.h"
#include "model_table.h"
#include "run_tables.h"
#include "util_files.h"

void Helper_Print_Start_Banner(const char* program, const char* release_date, const char* version,
                               const char* build_date, const char* build_time) {
  Log_Line("\r");
  Log_Line("===start_info===: %s_%s_%s \r\n", program, release_date, version);
  Log_Line("=== %s_%s \r\n\r\n", build_date, build_time);
}

void Helper_Apply_Command_Line(int argc, char** argv, int* channel, int* arg_level) {
  ZVDBG_Level = Cfg_V07_VerSet_.debug_level;
  *channel = Cfg_V07_VerSet_.debug_channel;
  // Example: "card_prepare 7" gives model 7 and takes the sub-model from Cfg_T07_VerSet_; atoi
  // gives 0 for a non-number.
  Cfg_Model_Number = argc > 1 ? atoi(argv[1]) : Cfg_T07_VerSet_.model_number;
  Sub_Model_Number = argc > 2 ? atoi(argv[2]) : Cfg_T07_VerSet_.sub_model_number;
  // One argument goes to the global level, the record and *arg_level; without it, *arg_level keeps
  // the caller's value.
  if (argc > 3) ZVDBG_Level = Cfg_V07_VerSet_.debug_level = *arg_level = atoi(argv[3]);
  if (argc > 4) *channel = Cfg_V07_VerSet_.debug_channel = atoi(argv[4]);
}

void Helper_Print_Start_Line(const char* tag, int arg_level) {
  char osd[sizeof Cfg_V07_VerSet_.osd_model_name + 1];
  Cfg_Text_Copy(osd, Cfg_V07_VerSet_.osd_model_name, sizeof Cfg_V07_VerSet_.osd_model_name);
  Log_Line("%s Start Cfg_Model_Number=%d Sub_Model_Number=%d v_DebugLv=%d osd=%s \r\n", tag, Cfg_Model_Number,
           Sub_Model_Number, arg_level, osd);
  // Runs after the log line, so the line shows the model that these settings are made for.
  Set_Use_Model_Type_Define(Cfg_Model_Number);
  v3_Set_Cfg_V01_Videos__res_to_rear_cam_type(v3Cfg_Run_.rear_cam_res);
}
