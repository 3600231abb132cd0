// The card's record folders and the names the recorders give their clips:
// "<folder>/<prefix>YYYYMMDD_hhmmss_<channel>.<ext>", the channel 'D' with
// a rear picture, 'F' without. Every program that writes, lists or opens
// clips takes folders, prefixes and the name pattern from here.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace clipname {

// The kinds in the order the phone-app lists and the GUI's clip list use.
enum Kind : int { kDriving = 0, kEvent = 1, kMotion = 2 };
constexpr int kKinds = 3;

struct Folder {
  const char* path;    // on the card
  const char* name;    // the folder's own name (card layout file, card checks)
  const char* prefix;  // of every clip name in it
  char tag;            // the clip list's folder letter
};

inline constexpr Folder kFolders[kKinds] = {
    {"/mnt/extsd/AlwaysMovie", "AlwaysMovie", "alwa_", 'a'},
    {"/mnt/extsd/EventMovie", "EventMovie", "event_", 'e'},
    {"/mnt/extsd/MotionMovie", "MotionMovie", "motion_", 'm'},
};

// The time-lapse recorder's event clips: a folder of their own, and names
// without the channel letter.
inline constexpr Folder kLapseEvents = {"/mnt/extsd/EVENT", "EVENT", "evt_", 0};

// Where the parts of a name stand after its prefix: "YYYYMMDD_hhmmss_C.ext".
constexpr int kStampLen = 15;
constexpr int kChannelAt = 16;
constexpr int kExtAt = 18;

// The kind whose list letter is `tag`; -1 for none.
int kind_of_tag(char tag);

// "YYYYMMDD_hhmmss" of a local time (the year as "%4d").
std::string stamp(const struct tm& t);

// "<prefix><stamp>_<channel>.<ext>"; channel 0 leaves out "_<channel>".
std::string name(const char* prefix, std::string_view stamp, char channel, std::string_view ext);

// The name above in `folder`.
std::string path(const Folder& folder, std::string_view stamp, char channel, std::string_view ext);

// Date and time of a clip name.
struct ClipTime {
  int year, month, day, hour, minute, second;
};

// Reads the date and time after `prefix`, as scanf's "%4d%2d%2d_%2d%2d%2d"
// does; false when the name does not start with the prefix or a field is
// missing. What follows the seconds is not looked at.
bool parse(const char* name, const char* prefix, ClipTime* out);

}  // namespace clipname
