// Files the device reads back at start (settings, logs, counters): each is
// replaced whole so that a power cut leaves the old file or the new one,
// never a torn one, and each text number is read back only when whole.
#pragma once
#include <cstddef>

// wholefile::replace on a device path: the file replaced whole through
// "<name>.new", with its results (0, or -1/-2 with the old file kept).
int Replace_Device_File(const char* device_path, const void* data, size_t length);

// A decimal number with its line end ("%d\n", the form echo wrote),
// replaced whole; 0 when written, -1 otherwise.
int Save_Text_Number_File(const char* device_path, int value);

// Reads a number saved as above, converting at most `max` bytes as
// Load_Int_Value_From_Text_File does. Returns 1 and sets *value for a whole
// line; 0 for a missing file; -1, with one log line, for a file without its
// line end (cut while written) or with no number, *value left as it was.
int Load_Text_Number_File(const char* device_path, int max, int* value);
