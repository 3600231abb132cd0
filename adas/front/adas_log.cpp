/*
 * Formats one message into a 256-byte line, truncating longer text, and writes it to stderr after
 * an "adas: " prefix.
 */
#include "adas_log.h"

#include <cstdarg>
#include <cstdio>

void AdasLog(const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "adas: %s\n", line);
}
