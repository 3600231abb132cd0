/*
 * Wraps existence checks and small reads for the configuration modules, mapping each device path
 * through devroot::path first.
 */
#include "cfg_file_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "devroot.h"

bool Cfg_File_Exists(const char* device_path) { return access(devroot::path(device_path).c_str(), F_OK) == 0; }

long Cfg_File_Size(const char* device_path) {
  struct stat st{};
  // A failed stat returns 0, the same as an empty file.
  if (stat(devroot::path(device_path).c_str(), &st) != 0) return 0;
  return static_cast<long>(st.st_size);
}

int Cfg_Read_First_Line(const char* device_path, char* buf, int limit) {
  // fgets keeps the newline when it fits, so callers strip it with Cfg_Strip_Line_End.
  memset(buf, 0, static_cast<size_t>(limit) + 1);
  FILE* f = fopen(devroot::path(device_path).c_str(), "r");
  if (f == nullptr) return -1;
  if (fgets(buf, limit + 1, f) == nullptr) buf[0] = '\0';
  fclose(f);
  return static_cast<int>(strlen(buf));
}

int Cfg_Strip_Line_End(char* text, int len) {
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = '\0';
  return len;
}

int Cfg_Read_First_Digit(const char* device_path) {
  FILE* f = fopen(devroot::path(device_path).c_str(), "r");
  if (f == nullptr) return -1;
  const int c = fgetc(f);
  fclose(f);
  // An empty file yields EOF, which is below '0', so it gives -1.
  if (c < '0' || c > '9') return -1;
  return c - '0';
}
