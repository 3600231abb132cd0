// Reader and writer of INI-style profile files: "[section]" headers and
// "key=value" lines. Section and key names compare without regard to case;
// the first section and the first key of a name count. Argument errors set
// errno to EINVAL.
#pragma once
#include <cstddef>

// Copies the value of key in section (or the default when the file, the
// section or the key is missing) into buf, at most size - 1 characters and
// a NUL. Returns the number of characters stored, or -1.
int read_profile_string(const char* section, const char* key, const char* default_value,
                        char* buf, size_t size, const char* path);

// Sets key to value in section, creating the file, the section or the key
// as needed. Returns 0 or -1.
int write_profile_string(const char* section, const char* key, const char* value,
                         const char* path);

// Stores every entry line of section, blanks and tabs removed, each ending
// in a NUL, and one more NUL after the last. Returns the bytes stored
// (that last NUL included), or 0.
int read_profile_section(const char* section, char* buf, size_t size, const char* path);

// Stores the name of every section, each ending in a NUL, and one more NUL
// after the last. Returns the bytes stored, or -1.
int read_profile_section_names(char* buf, size_t size, const char* path);
