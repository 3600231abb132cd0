/*
 * Tests the clip naming helpers that build recorder file paths from a time stamp, look up folders
 * by list tag and parse names back into times. A name is a prefix, a 15-character date_time stamp,
 * an optional channel letter and an extension. The round-trip test ties name and parse together
 * through the kChannelAt, kExtAt and kStampLen offsets.
 */
#include "clip_name.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a struct tm from calendar values using tm's offsets: years count from 1900 and months
// from 0.
struct tm at(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace

// The names the recorders write, and that the lists and the player read back.
TEST(ClipName, PathsOfEachKind) {
  const struct tm t = at(2021, 4, 19, 16, 47, 26);
  struct Row {
    const clipname::Folder& folder;
    char channel;
    const char* ext;
    const char* want;
  } rows[] = {
      {clipname::kFolders[clipname::kDriving], 'D', "mp4", "/mnt/extsd/AlwaysMovie/alwa_20210419_164726_D.mp4"},
      {clipname::kFolders[clipname::kEvent], 'F', "avi", "/mnt/extsd/EventMovie/event_20210419_164726_F.avi"},
      {clipname::kFolders[clipname::kMotion], 'F', "AVI", "/mnt/extsd/MotionMovie/motion_20210419_164726_F.AVI"},
      {clipname::kLapseEvents, 0, "avi", "/mnt/extsd/EVENT/evt_20210419_164726.avi"},
  };
  // A channel of 0 drops the channel suffix, as the lapse-events row shows, and the extension
  // keeps the case it was given.
  for (const Row& r : rows) EXPECT_EQ(clipname::path(r.folder, clipname::stamp(t), r.channel, r.ext), r.want);
  // Fields are zero-padded: hour 0, minute 0 and second 5 become 000005.
  EXPECT_EQ(clipname::stamp(at(2024, 12, 1, 0, 0, 5)), "20241201_000005");
}

TEST(ClipName, FoldersNamesAndListTags) {
  // For every kind, the folder path is /mnt/extsd/ plus its name, and its tag maps back to the
  // same index.
  for (int k = 0; k < clipname::kKinds; ++k) {
    const clipname::Folder& f = clipname::kFolders[k];
    EXPECT_EQ(std::string(f.path), std::string("/mnt/extsd/") + f.name) << k;
    EXPECT_EQ(clipname::kind_of_tag(f.tag), k);
  }
  EXPECT_STREQ(clipname::kFolders[clipname::kEvent].name, "EventMovie");
  // Any character that isn't a folder tag, NUL included, gives -1.
  for (char other : {'\0', 'r', 'A', 'x'}) EXPECT_EQ(clipname::kind_of_tag(other), -1) << other;
}

// Only the prefix and the six numbers are read; a name of another kind or
// cut short in the date and time is not a clip of this kind.
TEST(ClipName, ParseReadsThePrefixAndTheSixNumbers) {
  struct Row {
    const char* name;
    const char* prefix;
    bool ok;
    clipname::ClipTime want;
  } rows[] = {
      {"alwa_20210419_164726_D.mp4", "alwa_", true, {2021, 4, 19, 16, 47, 26}},
      {"motion_20240307_080509_F.AVI", "motion_", true, {2024, 3, 7, 8, 5, 9}},
      {"event_20240307_080509", "event_", true, {2024, 3, 7, 8, 5, 9}},
      {"event_20240307_080509_D.mp4", "alwa_", false, {}},
      {"alwa_20210419_16", "alwa_", false, {}},
      {"alwa_2021041916_4726.mp4", "alwa_", false, {}},
      {"notes.txt", "alwa_", false, {}},
      {"", "alwa_", false, {}},
  };
  for (const Row& r : rows) {
    // Seeded with -1 so that a failing parse can be shown to leave the output alone.
    clipname::ClipTime t = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(clipname::parse(r.name, r.prefix, &t), r.ok) << r.name;
    if (!r.ok) {
      EXPECT_EQ(t.year, -1) << r.name;  // untouched on failure
      continue;
    }
    // Bytewise comparison of the whole ClipTime against the six expected numbers.
    EXPECT_EQ(std::memcmp(&t, &r.want, sizeof t), 0) << r.name;
  }
}

TEST(ClipName, EveryMadeNameParsesBackToItsTime) {
  const struct tm t = at(2030, 12, 31, 23, 59, 58);
  // Round trip for every folder and both channels, with every time field two digits wide.
  for (const clipname::Folder& f : clipname::kFolders) {
    for (char channel : {'F', 'D'}) {
      const std::string n = clipname::name(f.prefix, clipname::stamp(t), channel, "mp4");
      clipname::ClipTime got;
      ASSERT_TRUE(clipname::parse(n.c_str(), f.prefix, &got)) << n;
      EXPECT_EQ(got.year, 2030);
      EXPECT_EQ(got.month, 12);
      EXPECT_EQ(got.day, 31);
      EXPECT_EQ(got.hour, 23);
      EXPECT_EQ(got.minute, 59);
      EXPECT_EQ(got.second, 58);
      // The channel and extension sit at fixed offsets past the prefix, which these constants
      // name.
      EXPECT_EQ(n[strlen(f.prefix) + clipname::kChannelAt], channel) << n;
      EXPECT_EQ(n.substr(strlen(f.prefix) + clipname::kExtAt), "mp4") << n;
      EXPECT_EQ(n.substr(strlen(f.prefix), clipname::kStampLen), "20301231_235958") << n;
    }
  }
}
