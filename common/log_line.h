// Console log of the controller family: "HH:MM:SS.mmm... " then the text as
// given (its own line ending included), then a flush of standard output.
// Error lines go to standard error as "Error  (module|function|line): text".
#pragma once

// The log prefix buffer: each thread formats its prefix into its own copy.
extern thread_local char timePrint[32];

void Log_Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log_Error(const char* module, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define LOG_ERROR(module, ...) Log_Error(module, __func__, __LINE__, __VA_ARGS__)
