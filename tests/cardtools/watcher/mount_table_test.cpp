#include "mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// spec|file|vfstype|mntops per entry, or "FAIL".
std::string summary(std::string_view text) {
  auto entries = parse_mounts(text);
  if (!entries) return "FAIL";
  std::string s;
  for (const FstabEntry& e : *entries) {
    EXPECT_EQ(e.freq.kind, FstabFreqKind::No);
    EXPECT_EQ(e.passno.kind, FstabPassKind::NoCheck);
    s += e.spec + "|" + e.file + "|" + e.vfstype + "|" + e.mntops + ";";
  }
  return s;
}

TEST(MountTable, ParsesTheKernelsTable) {
  struct Case {
    const char* text;
    const char* parsed;
  } cases[] = {
      {"", ""},
      {"\n\n  \t\r\n", ""},
      {"proc /proc proc rw,nosuid 0 0\n", "proc|/proc|proc|rw,nosuid;"},
      {"proc /proc proc rw 0 0", "proc|/proc|proc|rw;"},  // no final line end
      {"a b c d 0 0\r\ne f g h 1 2\n", "a|b|c|d;e|f|g|h;"},
      {"a\tb  c \t d 0 0   \n", "a|b|c|d;"},  // runs of blanks separate
      {"# mounted by hand\n\n/dev/sda1 /mnt vfat rw 0 0 # trailing\n", "/dev/sda1|/mnt|vfat|rw;"},
      {"#only a comment", ""},
      {"\u00a0\u2003a b c d 0 0\u3000\n", "a|b|c|d;"},  // Unicode white space between entries
      {"a#x b c d 0 0\n", "a#x|b|c|d;"},               // "#" inside an entry is text
      {"/dev/x /mnt/a\\040b vfat rw 0 0\n", "/dev/x|/mnt/a\\040b|vfat|rw;"},  // escapes kept
      {"a b c d 0 0 extra\n", "FAIL"},                  // a seventh word starts an entry it cannot end
      {"a b c d 0\n", "FAIL"},                          // five fields
      {"a b c d 0 0\ne f g h 0\n", "FAIL"},             // incomplete last entry fails all
      {"a b c d 0 0\nb", "FAIL"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.text), c.parsed) << c.text;
}

TEST(MountTable, ALineEndDoesNotEndOneOfTheFirstFiveFields) {
  // The fifth field runs on over the line end, so the sixth is the next
  // line's first word.
  EXPECT_EQ(summary("a b c d 0\nx y\n"), "a|b|c|d;");
  auto e = parse_mounts("a b c\nd e f 0\n");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 1u);
  EXPECT_EQ((*e)[0].vfstype, "c\nd");
}

TEST(MountTable, RefusesTextThatIsNotUtf8) { EXPECT_EQ(summary("/dev/\xff /mnt vfat rw 0 0\n"), "FAIL"); }

TEST(MountTable, OneLineReportsWhereItStopped) {
  size_t pos = 0;
  auto e = parse_fstab_line("  /dev/sda1 /mnt vfat rw 0 0", &pos);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->file, "/mnt");
  EXPECT_FALSE(parse_fstab_line("/dev/sda1 /mnt vfat rw", &pos));
  EXPECT_EQ(pos, 22u);
  EXPECT_FALSE(parse_fstab_line("", &pos));
  EXPECT_EQ(pos, 0u);
}

TEST(MountTable, DecodesOctalEscapes) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/mnt/a\\040b", "/mnt/a b"},
      {"\\011tab\\012nl\\134", "\ttab\nnl\\"},
      {"/plain", "/plain"},
      {"\\04", "\\04"},      // too short
      {"\\08x", "\\08x"},    // not octal
      {"\\400", "\\400"},    // beyond a byte
  };
  for (const Case& c : cases) EXPECT_EQ(decode_mount_escapes(c.in), c.out) << c.in;
}

TEST(MountTable, PathsCompareComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/dev/mmcblk0p1", "/dev/mmcblk0p1", true},
      {"/dev//mmcblk0p1", "/dev/mmcblk0p1", true},
      {"/dev/./mmcblk0p1/", "/dev/mmcblk0p1", true},
      {"/", "//", true},
      {"/dev/mmcblk0p1", "/dev/mmcblk0p2", false},
      {"/dev/mmcblk0", "/dev/mmcblk0p1", false},
      {"plix.fuse", "plix.fuse", true},
      {"plix.fuse", "/plix.fuse", false},
      {"/dev/../dev/sda", "/dev/sda", false},  // ".." is a component
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
