// Diagnostic lines of the driver-assistance library (standard error).
#pragma once

void AdasLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
