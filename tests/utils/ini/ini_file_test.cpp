/*
 * Checks the profile-file functions against small files kept in a testsupport::DeviceTree:
 * read_profile_string for one value, read_profile_section and read_profile_section_names for
 * NUL-separated lists, and write_profile_string for edits. Each test writes the file with put,
 * calls a function on the path from path(), and compares the returned text, the raw buffer or the
 * file's new content. Section and key names match regardless of case. Values lose surrounding
 * blanks and any # or ; comment unless quoted. A failed read shows as -1 with errno 22, which is
 * EINVAL. The reader takes lines in pieces of at most 1023 characters, while the writer replaces a
 * long line whole.
 */
#include "ini_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device_tree.h"

namespace {

// Two sections separated by an empty line; WriterPlacesKeys expects a key added to [general] to go
// in front of that line.
const char kSample[] =
    "[general]\n"
    "label=abc\n"
    "keep_root_files=1\n"
    "\n"
    "[driving]\n"
    "folders=3\n";

class IniFile : public ::testing::Test {
 protected:
  // All helpers address /data/etc/plix.cfg inside the tree; path turns a tree path into the one
  // the functions are given.
  std::string path(const char* name = "/data/etc/plix.cfg") const { return tree_.path(name); }
  void put(const std::string& text) const { tree_.write("/data/etc/plix.cfg", text); }
  std::string content() const { return tree_.read("/data/etc/plix.cfg"); }

  // read_profile_string into a fresh buffer; the value, or "<-1 errno>".
  std::string read(const char* section, const char* key, const char* def = nullptr,
                   size_t size = 256) const {
    // The buffer has size + 1 bytes of '@' but only size is passed on; the strlen check then shows
    // that the terminator sits right after the n bytes returned.
    std::vector<char> buf(size + 1, '@');
    // Cleared so that the errno shown in "<n errno>" comes from this call.
    errno = 0;
    int n = read_profile_string(section, key, def, buf.data(), size, path().c_str());
    // A failure becomes text such as "<-1 22>", so one string compares both outcomes.
    if (n < 0) return "<" + std::to_string(n) + " " + std::to_string(errno) + ">";
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf.data()));
    return std::string(buf.data(), n);
  }

  testsupport::DeviceTree tree_;
};

// Names match regardless of case. A missing key or section with a null default fails with EINVAL.
// A given default is returned after the same parsing as a value: "  dflt # note" gives "dflt", a
// quoted "a;b" loses its quotes, and "" gives an empty value.
TEST_F(IniFile, ReadsValuesOfTheSampleFile) {
  put(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    std::string expected;
  } cases[] = {
      {"general", "label", nullptr, "abc"},
      {"GENERAL", "LABEL", nullptr, "abc"},
      {"General", "Keep_Root_Files", nullptr, "1"},
      {"driving", "folders", nullptr, "3"},
      {"driving", "label", nullptr, "<-1 22>"},
      {"driving", "label", "x", "x"},
      {"missing", "label", nullptr, "<-1 22>"},
      {"missing", "label", "  dflt # note", "dflt"},
      {"missing", "label", "\"a;b\"", "a;b"},
      {"missing", "label", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;
}

// Blanks around '=' and after the value are dropped, and # or ; ends the value unless inside
// leading quotes, where it stays and text after the closing quote is dropped; a quote later in the
// value is kept as is. Keys must start the line and match whole, so folder1_size and folder10 miss
// folder1. Commented lines are skipped, the first of two equal keys wins, and a last line without
// a newline still counts.
TEST_F(IniFile, ValueSyntax) {
  struct Case {
    const char* text;
    const char* key;
    std::string expected;
  } cases[] = {
      {"signature = ab  # note\n", "signature", "ab"},
      {"signature=ab;cd\n", "signature", "ab"},
      {"signature=\"ab # cd\"\n", "signature", "ab # cd"},
      {"signature=\t  \"  spaced ; \"tail\n", "signature", "  spaced ; "},
      {"signature=a\"b\"  \r\n", "signature", "a\"b\""},
      {"signature=\n", "signature", ""},
      {"  signature=indented\n", "signature", "<-1 22>"},
      {"signature x=1\n", "signature", "<-1 22>"},
      {"folder1_size=512\nfolder10=x\nfolder1=AlwaysMovie\n", "folder1", "AlwaysMovie"},
      {"folder1 = AlwaysMovie\n", "folder1", "AlwaysMovie"},
      {"folder1\t=\tAlwaysMovie\n", "folder1", "AlwaysMovie"},
      {"#folder1=commented\n;folder1=too\nfolder1=real\n", "folder1", "real"},
      {"folder1=first\nfolder1=second\n", "folder1", "first"},
      {"folder1=no line end", "folder1", "no line end"},
  };
  for (const auto& c : cases) {
    put(std::string("[driving]\n") + c.text);
    EXPECT_EQ(read("driving", c.key), c.expected) << c.text;
  }
}

// A header must start the line and match the name exactly between its brackets; text after ']' is
// ignored. Only the first [driving] section is searched, so a key that appears only in a repeated
// one is not found.
TEST_F(IniFile, SectionHeaders) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"[ driving]\nk=blank\n", "<-1 22>"},
      {"[driving] trailing text\nk=v\n", "v"},
      {"[drivingx]\nk=longer\n", "<-1 22>"},
      {"[driving]\nk=first\n[driving]\nk=second\n", "first"},
      {"[driving]\n[other]\nk=other\n[driving]\nk=second\n", "<-1 22>"},
      {" [driving]\nk=indented header\n", "<-1 22>"},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(read("driving", "k"), c.expected) << c.text;
  }
}

// size counts the terminator: 5 gives four characters, 1 gives none, and 9 is just enough for all
// eight.
TEST_F(IniFile, ValueIsCutToTheBuffer) {
  put("[s]\nk=abcdefgh\n");
  EXPECT_EQ(read("s", "k", nullptr, 5), "abcd");
  EXPECT_EQ(read("s", "k", nullptr, 1), "");
  EXPECT_EQ(read("s", "k", nullptr, 9), "abcdefgh");
}

TEST_F(IniFile, LongLinesReadAsSeveralLines) {
  // The rest of a line past 1023 characters reads as a line of its own.
  put("[s]\nskip=" + std::string(1018, 'x') + "k=tail\n");
  EXPECT_EQ(read("s", "k"), "tail");
}

// Each argument error returns -1. The calls run while the array is built, before the loop checks
// their results.
TEST_F(IniFile, ArgumentErrors) {
  put(kSample);
  char buf[8];
  const std::string p = path();
  struct Case {
    const char* what;
    int rc;
  } cases[] = {
      {"null section", read_profile_string(nullptr, "k", "d", buf, sizeof buf, p.c_str())},
      {"empty section", read_profile_string("", "k", "d", buf, sizeof buf, p.c_str())},
      {"null key", read_profile_string("s", nullptr, "d", buf, sizeof buf, p.c_str())},
      {"empty key", read_profile_string("s", "", "d", buf, sizeof buf, p.c_str())},
      {"null buffer", read_profile_string("s", "k", "d", nullptr, sizeof buf, p.c_str())},
      {"zero size", read_profile_string("s", "k", "d", buf, 0, p.c_str())},
      {"null path", read_profile_string("s", "k", "d", buf, sizeof buf, nullptr)},
      {"write null section", write_profile_string(nullptr, "k", "v", p.c_str())},
      {"write empty section", write_profile_string("", "k", "v", p.c_str())},
      {"write empty key", write_profile_string("s", "", "v", p.c_str())},
      {"write null value", write_profile_string("s", "k", nullptr, p.c_str())},
      {"write null path", write_profile_string("s", "k", "v", nullptr)},
      {"names null buffer", read_profile_section_names(nullptr, 8, p.c_str())},
      {"names zero size", read_profile_section_names(buf, 0, p.c_str())},
      {"names null path", read_profile_section_names(buf, 8, nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rc, -1) << c.what;
  errno = 0;
  // read_profile_section reports bad arguments by returning 0 with errno set to EINVAL, not by
  // returning -1.
  EXPECT_EQ(read_profile_section("driving", buf, 0, p.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(read_profile_section(nullptr, buf, sizeof buf, p.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(write_profile_string("s", "k", nullptr, p.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  // None of the refused writes has touched the file.
  EXPECT_EQ(content(), kSample);
}

// Without a file, a read acts like a missing key: it fails with EINVAL, or returns the default
// trimmed from " d " to "d". Section reads give 0, while the section-name list fails with -1.
TEST_F(IniFile, MissingFile) {
  EXPECT_EQ(read("general", "label"), "<-1 22>");
  EXPECT_EQ(read("general", "label", " d "), "d");
  char buf[16];
  EXPECT_EQ(read_profile_section("general", buf, sizeof buf, path().c_str()), 0);
  EXPECT_EQ(read_profile_section_names(buf, sizeof buf, path().c_str()), -1);
}

// A replaced line is rewritten as key=value in the caller's spelling of the key, without the old
// spacing or comment. A new key goes before its section's first empty line when another section
// follows, else before the next header, else at the end. A new section goes at the end of the
// file. New lines end in \n only, even in a \r\n file, and an unterminated last line gets a \n
// first.
TEST_F(IniFile, WriterPlacesKeys) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      // Last section: the new key goes at the end.
      {kSample, "driving", "mode", "parking",
       "[general]\nlabel=abc\nkeep_root_files=1\n\n[driving]\nfolders=3\nmode=parking\n"},
      // A shorter replacement leaves no old bytes behind.
      {kSample, "general", "label", "x",
       "[general]\nlabel=x\nkeep_root_files=1\n\n[driving]\nfolders=3\n"},
      {kSample, "GENERAL", "LABEL", "longer value",
       "[general]\nLABEL=longer value\nkeep_root_files=1\n\n[driving]\nfolders=3\n"},
      // A new section is appended.
      {kSample, "other", "k", "v",
       "[general]\nlabel=abc\nkeep_root_files=1\n\n[driving]\nfolders=3\n[other]\nk=v\n"},
      // In front of the section's first empty line when another section follows.
      {kSample, "general", "new", "1",
       "[general]\nlabel=abc\nkeep_root_files=1\nnew=1\n\n[driving]\nfolders=3\n"},
      // In front of the next header when there is no empty line.
      {"[a]\nx=1\n[b]\ny=2\n", "a", "z", "3", "[a]\nx=1\nz=3\n[b]\ny=2\n"},
      // A replaced key after an empty line.
      {"[a]\nx=1\n\nz=old\n[b]\n", "a", "z", "new", "[a]\nx=1\n\nz=new\n[b]\n"},
      // "key = value" lines are replaced; comments stay.
      {"[a]\n#z=c\nz = old # note\ny=2\n", "a", "z", "n", "[a]\n#z=c\nz=n\ny=2\n"},
      // An unterminated last line is ended before the appended lines.
      {"[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
      {"[a]\nx", "b", "y", "2", "[a]\nx\n[b]\ny=2\n"},
      {"[a]\r\nx=1\r\n", "a", "y", "2", "[a]\r\nx=1\r\ny=2\n"},
      {"", "a", "y", "2", "[a]\ny=2\n"},
  };
  for (const auto& c : cases) {
    put(c.before);
    // Each write returns 0, and the whole file is then compared.
    EXPECT_EQ(write_profile_string(c.section, c.key, c.value, path().c_str()), 0) << c.before;
    EXPECT_EQ(content(), c.after) << c.before;
  }
}

// Unlike the reader, which splits lines at 1023 characters, the writer replaces all 1102
// characters of the k line and leaves no tail of x's behind.
TEST_F(IniFile, WriterReplacesAWholeLongLine) {
  put("[a]\nk=" + std::string(1100, 'x') + "\nz=1\n");
  ASSERT_EQ(write_profile_string("a", "k", "v", path().c_str()), 0);
  EXPECT_EQ(content(), "[a]\nk=v\nz=1\n");
}

TEST_F(IniFile, WriterCreatesAMissingFileAndReadsBack) {
  // The first write creates the file with its section; later writes extend it, and each value
  // reads back.
  ASSERT_EQ(write_profile_string("driving", "folder1", "AlwaysMovie", path().c_str()), 0);
  EXPECT_EQ(content(), "[driving]\nfolder1=AlwaysMovie\n");
  ASSERT_EQ(write_profile_string("driving", "folder1_size", "128", path().c_str()), 0);
  ASSERT_EQ(write_profile_string("general", "label", "CARD", path().c_str()), 0);
  EXPECT_EQ(read("driving", "folder1"), "AlwaysMovie");
  EXPECT_EQ(read("driving", "folder1_size"), "128");
  EXPECT_EQ(read("general", "label"), "CARD");
  // A value with a comment character does not read back whole.
  ASSERT_EQ(write_profile_string("general", "label", "a#b", path().c_str()), 0);
  EXPECT_EQ(read("general", "label"), "a");
}

TEST_F(IniFile, WriterFailsWhereTheFileCannotBeMade) {
  // A missing directory makes the write fail with -1; the directory is not created.
  EXPECT_EQ(write_profile_string("s", "k", "v", path("/no/such/dir/f.cfg").c_str()), -1);
}

// A section reads as key=value entries, each ended by a NUL, plus a final NUL, and the count
// includes that NUL: "folders=3\0\0" is 11. Blanks are removed everywhere, so "a = 1 2" becomes
// "a=12", and indented and comment lines are skipped. An entry that does not fit is left out
// whole: size 11 holds both entries, size 10 only "ab=1". An empty section gives 1 and a missing
// one gives 0.
TEST_F(IniFile, ReadsWholeSections) {
  struct Case {
    const char* text;
    const char* section;
    size_t size;
    std::string expected;
  } cases[] = {
      {kSample, "driving", 64, std::string("folders=3\0\0", 11)},
      {kSample, "general", 64, std::string("label=abc\0keep_root_files=1\0\0", 29)},
      {"[s]\n k=skipped\n\tt=skipped\n#c\n;c\na = 1 2\r\n\n", "s", 64,
       std::string("a=12\0\0", 6)},
      {"[s]\nab=1\ncd=2\n", "s", 11, std::string("ab=1\0cd=2\0\0", 11)},
      {"[s]\nab=1\ncd=2\n", "s", 10, std::string("ab=1\0\0", 6)},
      {"[s]\nab=1\n", "s", 1, std::string("\0", 1)},
      {"[s]\n[t]\nk=v\n", "s", 64, std::string("\0", 1)},
      {kSample, "missing", 64, ""},
  };
  for (const auto& c : cases) {
    put(c.text);
    std::vector<char> buf(c.size + 1, '@');
    int n = read_profile_section(c.section, buf.data(), c.size, path().c_str());
    EXPECT_EQ(std::string(buf.data(), n), c.expected) << c.text << " size " << c.size;
    // The byte past size keeps its '@', so nothing is written beyond the given size.
    EXPECT_EQ(buf[c.size], '@');
  }
}

// Names come out NUL-separated, with a final NUL. Headers without a closing bracket or with an
// empty name are skipped, a blank inside the brackets is kept, text after ']' is ignored, and [x]
// after a key is not a header. Size 16 cannot hold "general\0driving\0\0" (17 bytes), so only
// general fits.
TEST_F(IniFile, ListsSectionNames) {
  struct Case {
    const char* text;
    size_t size;
    std::string expected;
  } cases[] = {
      {kSample, 64, std::string("general\0driving\0\0", 17)},
      {"", 64, std::string("\0", 1)},
      {"[a b]\n[no close\n[\n[]\nk=[x]\n[c]tail\n", 64, std::string("a b\0c\0\0", 7)},
      {kSample, 16, std::string("general\0\0", 9)},
      {kSample, 17, std::string("general\0driving\0\0", 17)},
  };
  for (const auto& c : cases) {
    put(c.text);
    std::vector<char> buf(c.size + 1, '@');
    int n = read_profile_section_names(buf.data(), c.size, path().c_str());
    // Even an empty file returns 1, for its lone NUL.
    ASSERT_GT(n, 0) << c.text;
    EXPECT_EQ(std::string(buf.data(), n), c.expected) << c.text << " size " << c.size;
    EXPECT_EQ(buf[c.size], '@');
  }
}

}  // namespace
