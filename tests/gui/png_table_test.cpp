// The PNG image table, its manifest checks and the generated image tree.
#include <SDL2/SDL_image.h>

#include <fstream>
#include <set>
#include <sstream>

#include "gui_fixture.h"
#include "page_packet.h"
#include "png_rules.h"
#include "png_table.h"

namespace {

struct Rect {
  int x, y, w, h;
};

class PngTable : public ::testing::Test {
 protected:
  // Fills iPng before each case, so each case sees the table as the filler leaves it.
  void SetUp() override { Png_Info_480x320_ID_Path_All(); }
};

TEST_F(PngTable, KnownRecordsHaveTheirNamesAndRectangles) {
  const struct {
    int rec;
    const char* name;
    Rect r;
  } cases[] = {
      {26, "Com_SetupBg", {0, 0, 480, 320}},
      {279, "Popup_Bg", {0, 0, 480, 320}},
      {700, "Zv_SMain_BackHome", {30, 30, 91, 25}},
      {857, "Zv_SAdas_Title", {227, 30, 233, 22}},
      {761, "Reverse_On", {372, 100, 87, 140}},
      {764, "V_IR_LED_Off", {372, 100, 87, 140}},
      {1, "boot_logo", {0, 0, 480, 320}},
      {310, "Zv_Popup_Config_Save", {110, 86, 259, 147}},
      {705, "Setup_Title", {395, 30, 65, 18}},
  };
  for (const auto& c : cases) {
    const _PNG_Img_Info& p = iPng[c.rec];
    // ASSERT stops the case here, so the string compare below never receives a null name.
    ASSERT_NE(p.name, nullptr) << c.rec;
    EXPECT_STREQ(p.name, c.name) << c.rec;
    EXPECT_EQ(p.x, c.r.x) << c.name;
    EXPECT_EQ(p.y, c.r.y) << c.name;
    EXPECT_EQ(p.w, c.r.w) << c.name;
    EXPECT_EQ(p.h, c.r.h) << c.name;
  }
}

// Records 0, 762 and 763 must stay blank. Every other record below kPngRecords must have a name,
// and no name may repeat.
TEST_F(PngTable, UnusedRecordsStayEmptyAndEveryOtherHasAUniqueName) {
  for (int rec : {0, 762, 763}) {
    EXPECT_EQ(iPng[rec].name, nullptr) << rec;
    EXPECT_EQ(iPng[rec].x | iPng[rec].y | iPng[rec].w | iPng[rec].h, 0) << rec;
  }
  std::set<std::string> names;
  for (int rec = 1; rec < kPngRecords; ++rec) {
    if (rec == 762 || rec == 763) continue;
    ASSERT_NE(iPng[rec].name, nullptr) << rec;
    EXPECT_TRUE(names.insert(iPng[rec].name).second) << "repeated " << iPng[rec].name;
  }
  EXPECT_EQ(names.size(), 855u);
  // Names differ by case only: separate records.
  EXPECT_TRUE(names.count("List_Back") && names.count("List_back"));
  EXPECT_TRUE(names.count("Preview_Wifi_Err1") && names.count("Preview_Wifi_err"));
}

TEST_F(PngTable, GroupsCoverTheirRangesWithTheirPagesFolders) {
  const struct {
    const char* fill;
    int count;
  } counts[] = {{"ID010_Common", 42}, {"ID100_Preview", 136}, {"ID180_SetupVideo", 46},
                {"ID220_WifiSet", 1}, {"ID230_SetupAdas", 56}, {"ID120_SetupAdd", 95}};
  for (const auto& c : counts) {
    int n = 0;
    // Each group has two inclusive ranges, and both are counted: a range from 700 to 705 adds 6.
    for (const PngGroup& g : Png_Groups)
      if (std::string(g.fill) == c.fill)
        for (int i = 0; i < 2; ++i) n += g.last[i] - g.first[i] + 1;
    EXPECT_EQ(n, c.count) << c.fill;
  }
  int total = 0;
  for (const PngGroup& g : Png_Groups) {
    for (int i = 0; i < 2; ++i) total += g.last[i] - g.first[i] + 1;
    char folder[32] = {};
    Get_Png_Dir_form_PID(g.page, folder);
    EXPECT_STREQ(folder, g.folder) << g.fill;
  }
  // The ranges of all groups add up to the 855 named records counted above.
  EXPECT_EQ(total, 855);
  // Record 0 and the blank record 762 map to page 0.
  const std::pair<int, int> pages[] = {{700, 26}, {279, 13}, {310, 13}, {761, 28}, {770, 28}, {0, 0}, {762, 0}, {857, 35}};
  for (auto [rec, page] : pages) EXPECT_EQ(Png_Page_of_Record(rec), page) << rec;
}

// Turns each record in every group range into a rule record with the table's name and rectangle.
// Each error becomes its own failure, so one run reports every broken rule.
TEST_F(PngTable, FilledTableKeepsEveryPlacementRule) {
  std::vector<PngRuleRecord> records;
  for (const PngGroup& g : Png_Groups)
    for (int i = 0; i < 2; ++i)
      for (int rec = g.first[i]; rec <= g.last[i]; ++rec)
        records.push_back({rec, g.fill, iPng[rec].name, iPng[rec].x, iPng[rec].y, iPng[rec].w, iPng[rec].h});
  for (const std::string& e : Png_Rule_Errors(records)) ADD_FAILURE() << e;
}

// The generator's checks, on edited copies of the real manifest.
class Manifest : public ::testing::Test {
 protected:
  // Reads the manifest file whole; if it cannot be opened, the text is empty.
  static std::string manifest() {
    std::ifstream in(GUI_MANIFEST);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Parsing and checking append to the same list, so syntax and rule errors come back together.
  static std::vector<std::string> errors_of(const std::string& text) {
    std::istringstream in(text);
    png_manifest::Manifest m;
    std::vector<std::string> errors;
    png_manifest::parse(in, &m, &errors);
    png_manifest::check(m, &errors);
    return errors;
  }
  // Only the first occurrence is replaced. The EXPECT fails when the manifest no longer holds the
  // line a case edits; the text is then returned unchanged.
  static std::string replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(Manifest, TheShippedManifestPasses) { EXPECT_TRUE(errors_of(manifest()).empty()); }

// Each case changes one manifest line and expects at least one error containing its message text.
TEST_F(Manifest, FaultsFailTheBuild) {
  const struct {
    const char* what;
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"repeated name", "701 ID160_SetupMain 26 SetupMain Zv_SMain_Menu",
       "701 ID160_SetupMain 26 SetupMain Zv_SMain_BackHome", "name repeated"},
      {"outside its range", "801 ID220_WifiSet 34 WifiSet WifiSet_Start", "801 ID210_Update 33 Update WifiSet_Start",
       "outside the range"},
      {"title off the right edge", "Audio_Title 332 30 128 20", "Audio_Title 330 30 128 20", "rule 3"},
      {"full-screen image smaller", "Com_SetupBg 0 0 480 320", "Com_SetupBg 0 0 480 300", "rule 1"},
      {"menu cell in the wrong column", "AutoPark_0 108 100 87 140", "AutoPark_0 20 100 87 140", "rule 5"},
      {"popup off centre", "Zv_Popup_Config_Save 110 86 259 147", "Zv_Popup_Config_Save 110 80 259 147", "rule 2"},
      {"placed piece given a place", "R1_1 0 0 30 30", "R1_1 10 0 30 30", "rule 13"},
  };
  for (const auto& c : cases) {
    const auto errors = errors_of(replace(manifest(), c.from, c.to));
    ASSERT_FALSE(errors.empty()) << c.what;
    bool found = false;
    for (const auto& e : errors) found = found || e.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": " << errors.front();
  }
}

// Every image exists at exactly its size in the plain file and the three
// language variants, and its fill decodes to its record and language.
TEST_F(PngTable, GeneratedImagesMatchTheirRecords) {
  // Index 0 is the plain file in the folder itself; the others use a subfolder and a suffix, so
  // language 2 loads folder/JAP/name_J.png.
  static const char* kLangDir[] = {"", "/ENG", "/JAP", "/CHI"};
  static const char* kSuffix[] = {"", "_E", "_J", "_C"};
  int checked = 0;
  for (const PngGroup& g : Png_Groups)
    for (int i = 0; i < 2; ++i)
      for (int rec = g.first[i]; rec <= g.last[i]; ++rec) {
        const _PNG_Img_Info& p = iPng[rec];
        if (p.w <= 0 || p.h <= 0) continue;
        for (int lang = 0; lang < 4; ++lang) {
          const std::string path = std::string(GUI_SHARE_DIR) + "/GUI/" + g.folder + kLangDir[lang] + "/" + p.name +
                                   kSuffix[lang] + ".png";
          SDL_Surface* s = IMG_Load(path.c_str());
          ASSERT_NE(s, nullptr) << path;
          // Converting to three bytes per pixel lets the centre pixel be read the same way
          // whatever format the file was saved in.
          SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
          SDL_FreeSurface(s);
          ASSERT_NE(rgb, nullptr);
          EXPECT_EQ(rgb->w, p.w) << path;
          EXPECT_EQ(rgb->h, p.h) << path;
          // Takes the centre pixel: row h/2 through the pitch, then column w/2 times 3 bytes.
          const auto* px = static_cast<const unsigned char*>(rgb->pixels) + (rgb->h / 2) * rgb->pitch + (rgb->w / 2) * 3;
          const guitest::PngCode code = guitest::decode_fill(px[0], px[1], px[2]);
          EXPECT_EQ(code.record, rec) << path;
          EXPECT_EQ(code.language, lang) << path;
          SDL_FreeSurface(rgb);
          ++checked;
        }
      }
  // 855 records in 4 files each (3420) means no named record was skipped for having no size.
  EXPECT_EQ(checked, 855 * 4);
}

TEST(GuiFonts, BothFontsAreInTheBuild) {
  for (const char* f : {"/fonts/S_titled4.ttf", "/fonts/cour.ttf"}) {
    std::ifstream in(std::string(GUI_SHARE_DIR) + f, std::ios::binary);
    // Zeroed first, so a missing or short file fails the compare.
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), std::string("\0\1\0\0", 4)) << f;
  }
}

}  // namespace
