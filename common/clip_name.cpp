/*
 * Builds clip names and paths from a folder's prefix, a time stamp, an optional channel letter and
 * an extension, and reads the time back out of a name.
 */
#include "clip_name.h"

#include <cstdio>

namespace clipname {

int kind_of_tag(char tag) {
  // A linear search of kFolders only, so tag 0 of the time-lapse folder gives -1.
  for (int k = 0; k < kKinds; ++k)
    if (kFolders[k].tag == tag) return k;
  return -1;
}

std::string stamp(const struct tm& t) {
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  snprintf(text, sizeof text, "%4d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return text;
}

std::string name(const char* prefix, std::string_view stamp, char channel, std::string_view ext) {
  std::string n = prefix;
  n += stamp;
  if (channel != 0) {
    n += '_';
    n += channel;
  }
  n += '.';
  n += ext;
  return n;
}

std::string path(const Folder& folder, std::string_view stamp, char channel, std::string_view ext) {
  return std::string(folder.path) + "/" + name(folder.prefix, stamp, channel, ext);
}

bool parse(const char* name, const char* prefix, ClipTime* out) {
  // The prefix is used as literal scanf text; each %2d skips leading white space and accepts a
  // single digit.
  const std::string pattern = std::string(prefix) + "%4d%2d%2d_%2d%2d%2d";
  ClipTime t{};
  if (sscanf(name, pattern.c_str(), &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second) != 6) return false;
  *out = t;
  return true;
}

}  // namespace clipname
