// Reading and display of the gadget's TOML configuration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lensport_config.h"

using lensport::Config;
using lensport::parse_config;

namespace {

// The display form of a default Config. Its pixfmt 842094158 is the same value that kPixNV12
// displays as further down. "size: None" means no size bound, and formats is empty.
const char kEmptyLine[] =
    "Config { capture: CaptureConfig { device: \"/dev/video0\", pixfmt: 842094158, size: None, "
    "buffer_count: 5 }, uvc: UvcConfig { device: \"/dev/video1\", buffer_count: 5, control_interface: 0, "
    "stream_interface: 1, xfer_size: 1024, formats: [] }, record: RecordConfig { enable: false, "
    "directory: \"/mnt/extsd\" } }";

// When ok is true, change turns a default Config into the record the parse must equal. When ok is
// false, change is null and never called.
struct Case {
  const char* name;
  std::string text;
  bool ok;
  std::function<void(Config&)> change;  // defaults changed into the expected record
};

// Every text either parses to exactly defaults-plus-change or fails with the one fixed message,
// never to a partial record. Numbers must be integers within each field's range: 65535 for
// control_interface, 255 for a format index, 4294967295 for buffer_count. Booleans and pixfmt
// accept only their own TOML type. Unknown keys and tables are skipped, while a duplicate key or
// table fails the file.
TEST(ConfigFile, ReadsEveryRuleOrFailsTheWholeFile) {
  const std::vector<Case> cases = {
      {"empty", "", true, [](Config&) {}},
      {"comments only", "# nothing\n   # more\n", true, [](Config&) {}},
      {"record enable only", "[record]\nenable = true\n", true, [](Config& c) { c.record.enable = true; }},
      {"capture device only", "[capture]\ndevice = \"/dev/video7\"\n", true,
       [](Config& c) { c.capture.device = "/dev/video7"; }},
      {"pixfmt MJPG as integer", "[capture]\npixfmt = 1196444237\n", true,
       [](Config& c) { c.capture.pixfmt = lensport::kPixMJPG; }},
      {"pixfmt as text", "[capture]\npixfmt = \"MJPG\"\n", false, nullptr},
      {"size pair", "[capture]\nsize = [1280, 720]\n", true,
       [](Config& c) { c.capture.size = std::make_pair(1280u, 720u); }},
      {"size one element", "[capture]\nsize = [1280]\n", false, nullptr},
      {"size three elements", "[capture]\nsize = [1280, 720, 1]\n", false, nullptr},
      {"size negative", "[capture]\nsize = [-1, 720]\n", false, nullptr},
      {"size as text", "[capture]\nsize = \"1280x720\"\n", false, nullptr},
      {"control_interface 65535", "[uvc]\ncontrol_interface = 65535\n", true,
       [](Config& c) { c.uvc.control_interface = 65535; }},
      {"control_interface 65536", "[uvc]\ncontrol_interface = 65536\n", false, nullptr},
      {"format index 255", "[[uvc.formats]]\nindex = 255\n", true,
       [](Config& c) {
         // A format coming from [[uvc.formats]] starts from UvcFormat's defaults, so only index
         // differs here.
         c.uvc.formats.resize(1);
         c.uvc.formats[0].index = 255;
       }},
      {"format index 256", "[[uvc.formats]]\nindex = 256\n", false, nullptr},
      {"buffer_count u32 max", "[capture]\nbuffer_count = 4294967295\n", true,
       [](Config& c) { c.capture.buffer_count = 4294967295u; }},
      {"buffer_count above u32", "[uvc]\nbuffer_count = 4294967296\n", false, nullptr},
      {"buffer_count negative", "[uvc]\nbuffer_count = -1\n", false, nullptr},
      {"buffer_count zero kept", "[uvc]\nbuffer_count = 0\n", true, [](Config& c) { c.uvc.buffer_count = 0; }},
      {"xfer_size float", "[uvc]\nxfer_size = 1024.0\n", false, nullptr},
      {"enable integer", "[record]\nenable = 1\n", false, nullptr},
      {"enable text", "[record]\nenable = \"true\"\n", false, nullptr},
      {"unknown key in capture", "[capture]\nfps = 30\ndevice = \"/dev/x\"\n", true,
       [](Config& c) { c.capture.device = "/dev/x"; }},
      {"unknown top-level key", "name = \"cam\"\n[record]\ndirectory = \"\"\n", true,
       [](Config& c) { c.record.directory = ""; }},
      {"unknown table with nested tables", "[video]\na = 1\n[video.deep]\nb = [1, \"x\"]\n[[video.list]]\nc = {}\n",
       true, [](Config&) {}},
      {"device twice", "[uvc]\ndevice = \"/dev/video1\"\ndevice = \"/dev/video2\"\n", false, nullptr},
      {"uvc table twice", "[uvc]\nxfer_size = 1\n[uvc]\nbuffer_count = 2\n", false, nullptr},
      {"not TOML", "[capture\n", false, nullptr},
      {"byte-order mark and CR LF", "\xEF\xBB\xBF[record]\r\nenable = true\r\ndirectory = \"/a\"\r\n", true,
       [](Config& c) {
         c.record.enable = true;
         c.record.directory = "/a";
       }},
      {"inline tables", "capture = { device = \"/dev/v\", size = [2, 3] }\nrecord = { enable = true }\n", true,
       [](Config& c) {
         c.capture.device = "/dev/v";
         c.capture.size = std::make_pair(2u, 3u);
         c.record.enable = true;
       }},
      {"table where a list is wanted", "[uvc.formats]\nindex = 1\n", false, nullptr},
      {"formats as arrays of tables",
       "[[uvc.formats]]\nindex = 1\ndefault = 2\npix_fmt = 1196444237\n"
       "[[uvc.formats.frames]]\nindex = 1\nwidth = 640\nheight = 480\nintervals = [333333, 666666]\n"
       "[[uvc.formats.frames]]\nwidth = 1280\n",
       true,
       [](Config& c) {
         lensport::UvcFormat f;
         f.index = 1;
         f.default_frame = 2;
         f.pix_fmt = lensport::kPixMJPG;
         // A frame with no index keeps index 0 and height 0 with no intervals: missing fields take
         // defaults rather than being numbered in order.
         f.frames = {{1, 640, 480, {333333, 666666}}, {0, 1280, 0, {}}};
         c.uvc.formats = {f};
       }},
      {"formats as arrays of inline tables", "[uvc]\nformats = [{ index = 3, frames = [{ width = 2 }] }]\n", true,
       [](Config& c) {
         lensport::UvcFormat f;
         f.index = 3;
         // The inline-table form gives the same record as the array-of-tables form, with unset
         // fields at their defaults.
         f.frames = {{0, 2, 0, {}}};
         c.uvc.formats = {f};
       }},
      {"interval negative", "[[uvc.formats]]\n[[uvc.formats.frames]]\nintervals = [-5]\n", false, nullptr},
      {"brace where an array element stands", "capture = [\"/dev/video3\", }\n", false, nullptr},
      {"brace in an array of a table", "[capture]\nfps = [[1], {a = [2]}, [\n}]]\n", false, nullptr},
      {"escaped NUL read", "[uvc]\ndevice = \"/dev/vi\\u0000deo1\"\n", true,
       [](Config& c) { c.uvc.device = std::string("/dev/vi\0deo1", 12); }},
      {"positional capture", "capture = [\"/dev/video3\", 842094158, [1280, 720], 5]\n", true,
       [](Config& c) {
         // In positional form, capture is read in the order device, pixfmt, size, buffer_count.
         // pixfmt and buffer_count here equal the defaults, so only two fields change. Exactly
         // four elements are required, as the neighbouring one-less and one-more cases show.
         c.capture.device = "/dev/video3";
         c.capture.size = std::make_pair(1280u, 720u);
       }},
      {"positional capture one less", "capture = [\"/dev/video3\", 842094158, [1280, 720]]\n", false, nullptr},
      {"positional capture one more", "capture = [\"/dev/video3\", 842094158, [1280, 720], 5, 1]\n", false,
       nullptr},
      {"positional record", "record = [true, \"/r\"]\n", true,
       [](Config& c) {
         c.record.enable = true;
         c.record.directory = "/r";
       }},
      {"positional record wrong type", "record = [\"/r\", true]\n", false, nullptr},
      {"positional frame", "[[uvc.formats]]\nframes = [[1, 640, 480, []]]\n", true,
       [](Config& c) {
         // A positional frame is [index, width, height, intervals].
         c.uvc.formats.resize(1);
         c.uvc.formats[0].frames = {{1, 640, 480, {}}};
       }},
      {"capture as integer", "capture = 5\n", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lensport::Result<Config> got = parse_config(c.text);
    // ASSERT stops the case, so neither error() nor *got is read from the wrong alternative.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), "Failed to parse config file");
      continue;
    }
    Config want;
    c.change(want);
    // On a mismatch, the whole parsed record is printed in display form.
    EXPECT_EQ(*got, want) << lensport::display_form(*got);
  }
}

// A character other than ASCII where the reader skips blanks is refused
// before reading; inside strings and comments it is text.
TEST(ConfigFile, NonAsciiOutsideStringsAndCommentsFailsTheWholeFile) {
  // A two-byte non-ASCII UTF-8 sequence that the cases insert at chosen places.
  const std::string rho = "\xCF\x81";
  // Each @ is a place where blanks are skipped.
  const std::string doc =
      "@record@=@{@enable@=@true@,@directory@=@'/r'@}@\n"
      "@[@capture@]@#c\n"
      "@device@=@\"/dev/x\"@\n"
      "size@=@[@1280@,@720@]@\n"
      "note@=@\"\"\"n\"\"\"@\n"
      "lit@=@'''l'''@\n"
      "[[@uvc@.@formats@]]\n"
      "index@=@1@\n";
  // Removing every @ turns doc into an ordinary, valid TOML text.
  auto without_marks = [](std::string t) {
    std::erase(t, '@');
    return t;
  };
  // The unmarked document must parse first, so any failure in the loop is caused by the single
  // inserted sequence.
  lensport::Result<Config> base = parse_config(without_marks(doc));
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->capture.device, "/dev/x");
  EXPECT_TRUE(base->record.enable);
  ASSERT_EQ(base->uvc.formats.size(), 1u);
  // Each pass replaces exactly one @ with rho and drops the rest of the marks. The first pass, for
  // example, puts rho just before "record".
  for (size_t at = doc.find('@'); at != std::string::npos; at = doc.find('@', at + 1)) {
    // substr(at + 1) skips the mark being replaced, so it is not carried into the text alongside
    // rho.
    const std::string text = without_marks(doc.substr(0, at) + rho + doc.substr(at + 1));
    SCOPED_TRACE(text);
    lensport::Result<Config> got = parse_config(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Failed to parse config file");
  }

  struct TextCase {
    std::string text;
    bool ok;
    std::string device;
  };
  // Non-ASCII text is accepted in comments, in basic, literal and multi-line strings, and in a
  // quoted dotted key. It is refused in bare keys, after a number, after a backslash, and in the
  // blanks a line-ending backslash skips. In the fourth case the newline after the opening quotes
  // is dropped, and the two extra quotes before the closing three stay in the value, giving rho
  // followed by two quotes.
  const TextCase cases[] = {
      {"# " + rho + "\n[capture]\ndevice = \"/" + rho + "\" # " + rho + "\n", true, "/" + rho},
      {"[capture]\ndevice = '/" + rho + "'\n", true, "/" + rho},
      {"[capture]\ndevice = \"a\\\"" + rho + "\"\n", true, "a\"" + rho},
      {"[capture]\ndevice = \"\"\"\n" + rho + "\"\"\"\"\"\n", true, rho + "\"\""},
      {"[capture]\ndevice = '''" + rho + "'''\n", true, rho},
      {"[capture]\ndevice = 'a\\' " + rho + "\n", false, ""},        // a literal string has no escapes
      {"[capture]\ndevice = \"\"\"a\"\"\"\"\"" + rho + "\n", false, ""},  // closed after two quotes
      {"[capture]\n" + rho + " = \"x\"\n", false, ""},                // keys are ASCII
      {"[capture]\ndevice = \"/x\"\nfps = 9\"" + rho + "\"\n", false, ""},  // read as part of the number
      {"[capture]\ndevice = \"/x\"\nfps = 1.'" + rho + "'\n", false, ""},
      {"[capture]\ndevice = \"/x\"\nfps = 9[\"" + rho + "\"]\n", false, ""},
      {"[capture]\ndevice = \"/x\"\nfps = [\n\"" + rho + "\"]\nnote.'" + rho + "' = 1\n", true, "/x"},
      {"[capture]\ndevice = \"\\" + rho + "\"\n", false, ""},  // escapes are ASCII
      {"[capture]\ndevice = \"\"\"\\" + rho + "\"\"\"\n", false, ""},
      {"[capture]\ndevice = \"\"\"a \\\n \n  " + rho + "\"\"\"\n", false, ""},  // the blanks skipped after a line-ending backslash
      {"[capture]\ndevice = \"\"\"a \\\n  b" + rho + "\"\"\"\n", true, "a b" + rho},
  };
  // Accepted texts must put the expected string in capture.device, while refused texts must give
  // the fixed message.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    lensport::Result<Config> got = parse_config(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(got->capture.device, c.device);
    else EXPECT_EQ(got.error().message(), "Failed to parse config file");
  }
}

// A table header must begin with a key; a '[' inside a value, a string
// or a comment is no header.
TEST(ConfigFile, TableHeaderNotBeginningWithAKeyFailsTheWholeFile) {
  struct HeaderCase {
    std::string text;
    bool ok;
  };
  // Every case carries this device line, so a successful parse is recognised by capture.device
  // being "/dev/x".
  const std::string body = "device = \"/dev/x\"\n";
  // A header fails when a non-key character follows the opening bracket(s), even after blanks. It
  // also fails when a newline splits the header or when a lone '[' ends the file. Blanks around
  // the key, a quoted key and a leading tab are accepted. A '[' in a comment, in nested array
  // values or in a multi-line string is not taken as a header.
  const HeaderCase cases[] = {
      {"[*capture]\n" + body, false},
      {"[[*uvc.formats]]\nindex = 1\n[capture]\n" + body, false},
      {"[ \t*capture]\n" + body, false},
      {"[[ .uvc]]\n[capture]\n" + body, false},
      {"[\ncapture]\n" + body, false},
      {"[capture]\n" + body + "[", false},
      {"[capture]\n" + body + "  [=x]\n", false},
      {"[ capture ]\n" + body, true},
      {"\t[\"capture\"]\n" + body, true},
      {"[[ uvc.formats ]]\nindex = 1\n[capture]\n" + body, true},
      {"# [*x]\n[capture]\n" + body, true},
      {"[capture]\nfps = [\n  [ +1 ],\n  [ {a = 1} ],\n]\n" + body, true},
      {"[capture]\nnote = \"\"\"\n[*x]\n\"\"\"\n" + body, true},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.text);
    lensport::Result<Config> got = parse_config(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) EXPECT_EQ(got->capture.device, "/dev/x");
    else EXPECT_EQ(got.error().message(), "Failed to parse config file");
  }
}

// Parsing an empty text must display as kEmptyLine, tying the parse defaults to the Config
// defaults.
TEST(ConfigDisplay, EmptyFileGivesTheDefaultLine) {
  lensport::Result<Config> c = parse_config("");
  ASSERT_TRUE(c);
  EXPECT_EQ(lensport::display_form(*c), kEmptyLine);
}

TEST(ConfigDisplay, SizeAndRecords) {
  Config c;
  c.capture.size = std::make_pair(1280u, 720u);
  EXPECT_EQ(lensport::display_form(c.capture),
            "CaptureConfig { device: \"/dev/video0\", pixfmt: 842094158, size: Some((1280, 720)), buffer_count: 5 }");
  lensport::UvcFormat f;
  f.index = 1;
  f.default_frame = 3;
  f.pix_fmt = lensport::kPixNV12;
  // push_frame numbers frames in order from 1, and intervals left out are displayed as empty. The
  // second call returns 2, which is also the index shown for that frame.
  lensport::push_frame(f, 640, 480, {333333, 666666});
  EXPECT_EQ(lensport::push_frame(f, 1280, 720), 2u);
  EXPECT_EQ(lensport::display_form(f),
            "UvcFormat { index: 1, default: 3, pix_fmt: 842094158, frames: [UvcFrame { index: 1, width: 640, "
            "height: 480, intervals: [333333, 666666] }, UvcFrame { index: 2, width: 1280, height: 720, "
            "intervals: [] }] }");
  EXPECT_EQ(lensport::display_form(c.record), "RecordConfig { enable: false, directory: \"/mnt/extsd\" }");
}

TEST(ConfigDisplay, TextEscapes) {
  const std::string text = std::string("a\"b'c\\d\te\nf\rg", 13) + std::string(1, '\0') + "\x1f\x7f" +
                           "\xC2\x85" + "\xC2\x9F" + "é€" + "\xE2\x80\xA8";
  EXPECT_EQ(lensport::display_text(text),
            "\"a\\\"b\\'c\\\\d\\te\\nf\\rg\\u{0}\\u{1f}\\u{7f}\\u{85}\\u{9f}é€\\u{2028}\"");
}

}  // namespace
