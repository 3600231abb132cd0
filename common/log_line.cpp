/*
 * Writes timestamped lines to stdout, and error lines tagged with module, function and line to
 * stderr. Each write happens under its stream's lock, so lines from several threads do not
 * interleave.
 */
#include "log_line.h"

#include <cstdarg>
#include <cstdio>

#include "time_base.h"

// Each thread formats its timestamp into its own buffer.
thread_local char timePrint[32];

void Log_Line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  flockfile(stdout);
  fprintf(stdout, "%s ", GetReal_hhmmss_msec(timePrint));
  vfprintf(stdout, fmt, ap);
  fflush(stdout);
  funlockfile(stdout);
  va_end(ap);
}

void Log_Error(const char* module, const char* func, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  flockfile(stderr);
  fprintf(stderr, "Error  (%s|%s|%d): ", module, func, line);
  vfprintf(stderr, fmt, ap);
  fflush(stderr);
  funlockfile(stderr);
  va_end(ap);
}
