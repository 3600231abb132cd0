#include "start_banner.h"

#include "log_line.h"

const char* Helper_Build_Date() { return HELPERS_BUILD_DATE; }
const char* Helper_Build_Time() { return HELPERS_BUILD_TIME; }

void Helper_Print_Start_Banner(const char* program, const char* release_date, const char* version) {
  Log_Line("\r");
  Log_Line("===start_info===: %s_%s_%s \r\n", program, release_date, version);
  Log_Line("=== %s_%s \r\n\r\n", Helper_Build_Date(), Helper_Build_Time());
}
