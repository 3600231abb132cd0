// The clip list and player pages by their draw log and the rows they
// write back into the clip list.
#include <cstdint>
#include <cstring>

#include "draw.h"
#include "pages.h"
#include "painter_fixture.h"
#include "vod_info.h"

namespace {

using Lines = std::vector<std::string>;

// The draw-log line of a white S_titled4 text of that size at that point.
std::string white(int size, int x, int y, const std::string& s) {
  return "text font=S_titled4 size=" + std::to_string(size) + " rgb=245,245,245 at=" + std::to_string(x) + "," +
         std::to_string(y) + " \"" + s + "\"";
}
bool has(const Lines& l, const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); }
// rfind from position 0 matches only at the start, so this counts the lines that begin with p.
int count_prefix(const Lines& l, const std::string& p) {
  int n = 0;
  for (const std::string& s : l) n += s.rfind(p, 0) == 0;
  return n;
}

class ClipPages : public PainterTest {
 protected:
  void SetUp() override {
    PainterTest::SetUp();
    // Init_sdl2_main must report 1 before any page can be painted; TearDown closes it again.
    ASSERT_EQ(Init_sdl2_main(), 1);
    memset(&v_, 0, sizeof v_);
  }
  void TearDown() override {
    Destroy_Quit_sdl2_main();
    PainterTest::TearDown();
  }
  // Folders with n clips each, entries in list order, stamps by entry number.
  void list(int a, int e, int m, char camera = 'F', char container = 'a') {
    memset(&v_, 0, sizeof v_);
    v_.rows_per_screen = 6;
    v_.entries = a + e + m;
    const int n[3] = {a, e, m};
    const char folder[3] = {'a', 'e', 'm'};
    // k runs on across folders, so with a = 2 the m folder's clips start at entry 2.
    int k = 0;
    for (int f = 0; f < 3; ++f) {
      v_.folder_entries[f] = n[f];
      // (n + 5) / 6 rounds up at six rows per screen: 13 clips give 3 screens, with 13 % 6 = 1 on
      // the last.
      v_.folder_screens[f] = (n[f] + 5) / 6;
      v_.folder_rest[f] = n[f] % 6;
      for (int i = 0; i < n[f]; ++i, ++k) {
        v_.entry[k].folder = folder[f];
        v_.entry[k].camera = camera;
        v_.entry[k].container = container;
        char stamp[sizeof "20210419_-2147483648"];
        snprintf(stamp, sizeof stamp, "20210419_%06d", k);
        // Only the 15 stamp characters are copied, without the terminator that snprintf added.
        memcpy(v_.entry[k].stamp, stamp, 15);
      }
    }
    publish_list();
  }
  void publish_list() { Write_shm_packet_vod(&v_, sizeof v_); }
  Lines paint(_PageInfo_d1 pg) {
    // The first draw_log call drops whatever earlier drawing logged, so the lines returned belong
    // to this page only.
    draw_log();
    EXPECT_EQ(Make_Page_Dispatch(&pg), -1);
    return draw_log();
  }
  _PageInfo_d1 playlist(int folder, int order, int screen) {
    _PageInfo_d1 pg = PgInfo_All[PID_PlayList];
    pg.slot[0].value = 0;
    pg.slot[1].item = static_cast<int8_t>(folder);
    // The order goes into the slot after the folder's own number, slots 1 to 3 for folders 0 to 2;
    // a folder outside that range puts it into slot 1.
    pg.slot[folder >= 0 && folder <= 2 ? folder + 1 : 1].value = order;
    pg.slot[4].value = screen;
    return pg;
  }
  struct VOD_Info& drawn() {
    // The painter writes the rows it drew back into the vod area; this reads them for the checks.
    Read__shm_packet_vod(&back_, sizeof back_);
    return back_;
  }
  static struct VOD_Info v_, back_;
};
struct VOD_Info ClipPages::v_;
struct VOD_Info ClipPages::back_;

// Worked rows: 13 clips on screen 2 leave entry 12 alone on the third of 3 screens. Folder e holds
// entries 5 to 16, so order 1 on screen 0 lists 16 down to 11, and order 0 on screen 1 lists 11 to
// 16. Screens below 0 or past the end are drawn as the first or the last.
TEST_F(ClipPages, ListScreensRowsAndTheirEntries) {
  const struct {
    int a, e, m;
    int folder, order, screen;
    std::vector<int> entries;
    int current, screens;
  } cases[] = {
      {13, 0, 0, 0, 0, 2, {12}, 3, 3},
      {5, 12, 0, 1, 1, 0, {16, 15, 14, 13, 12, 11}, 1, 2},
      {5, 12, 0, 1, 0, 1, {11, 12, 13, 14, 15, 16}, 2, 2},
      {13, 0, 0, 0, 0, 7, {12}, 3, 3},       // a screen past the end shows the last
      {13, 0, 0, 0, 0, -4, {0, 1, 2, 3, 4, 5}, 1, 3},
      {13, 0, 0, 0, 5, 0, {0, 1, 2, 3, 4, 5}, 1, 3},  // other orders list as order 0
      {0, 0, 0, 0, 0, 0, {}, 0, 0},
      {2, 0, 3, 2, 0, 0, {2, 3, 4}, 1, 1},
      {2, 0, 3, 5, 0, 0, {}, 0, 0},
  };
  for (const auto& c : cases) {
    list(c.a, c.e, c.m);
    const Lines l = paint(playlist(c.folder, c.order, c.screen));
    const struct VOD_Info& d = drawn();
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.e) + " folder " + std::to_string(c.folder) +
                 " order " + std::to_string(c.order) + " screen " + std::to_string(c.screen));
    ASSERT_EQ(d.rows_drawn, static_cast<int>(c.entries.size()));
    for (int r = 0; r < 6; ++r) {
      const bool used = r < static_cast<int>(c.entries.size());
      EXPECT_EQ(d.row_used[r], used ? 1 : 0);
      EXPECT_EQ(d.row_entry[r], used ? c.entries[r] : 0);
      if (used) {
        char name[32];
        snprintf(name, sizeof name, "20210419_%06d T", c.entries[r]);
        // Row r's stamp is drawn at x 152 and y = 72 + 37*r, so row 5 sits at y 257.
        EXPECT_TRUE(has(l, white(16, 152, 72 + 37 * r, name))) << name;
      }
    }
    EXPECT_EQ(count_prefix(l, "text font=S_titled4 size=16"), static_cast<int>(c.entries.size()));
    // The current screen and the screen count, one digit each in these cases, drawn at x 434.
    EXPECT_TRUE(has(l, white(14, 434, 153, std::to_string(c.current))));
    EXPECT_TRUE(has(l, white(14, 434, 182, std::to_string(c.screens))));
    EXPECT_EQ(l.back(), "present");
  }
}

TEST_F(ClipPages, ListCountsClaimingMoreThanTheListHoldsAreLimited) {
  list(3, 0, 0);
  // Folder 0 claims 50 clips but only three exist, so order 1 still starts at entry 2; folder 1's
  // claimed 20000 clips give no rows.
  v_.folder_entries[0] = 50;
  v_.folder_entries[1] = 20000;
  publish_list();
  paint(playlist(0, 1, 0));
  EXPECT_EQ(drawn().rows_drawn, 3);
  EXPECT_EQ(drawn().row_entry[0], 2);
  paint(playlist(1, 0, 0));
  EXPECT_EQ(drawn().rows_drawn, 0);
  // The counts before the parking clips add up past the int range.
  list(0, 0, 3);
  v_.folder_entries[0] = INT32_MAX;
  v_.folder_entries[1] = INT32_MAX;
  publish_list();
  paint(playlist(2, 0, 0));
  EXPECT_EQ(drawn().rows_drawn, 0);
}

TEST_F(ClipPages, ListTabCameraIconsAndScreenNumberColumns) {
  // 130 rear clips in order 1: screen 11 starts 66 rows down, at entry 129 - 66 = 63, out of (130
  // + 5) / 6 = 22 screens. Two-digit numbers sit at x 430 instead of 434.
  list(130, 0, 0, 'R', 'm');
  const Lines l = paint(playlist(0, 1, 11));
  EXPECT_TRUE(has(l, img(237)));  // driving, reverse
  EXPECT_TRUE(has(l, "img rec=251 page=11 lang=0 path=/system/share/GUI/PlayList/List_Rear.png rect=42,77,48,36"));
  EXPECT_TRUE(has(l, white(16, 152, 72, "20210419_000063")));
  EXPECT_TRUE(has(l, white(14, 430, 153, "12")));
  EXPECT_TRUE(has(l, white(14, 430, 182, "22")));
  // An unknown camera letter gets the front-and-rear icon.
  list(3, 0, 0, 'x');
  EXPECT_TRUE(has(paint(playlist(0, 0, 0)),
                  "img rec=246 page=11 lang=0 path=/system/share/GUI/PlayList/List_F_R.png rect=39,77,48,36"));
}

TEST_F(ClipPages, PlayerBarMarkerAndTimes) {
  list(3, 0, 0);
  // Times come out as minutes:seconds: 2000000000 s becomes 33333333:20, since 33333333*60 =
  // 1999999980. A length of 0 draws no length text, and an entry of -1 or past the three clips
  // draws no name. State 0 shows image 277 and any other state shows 278.
  const struct {
    int step, entry, state, length, elapsed;
    int marker_x;
    std::vector<std::string> texts;
    bool name;
  } cases[] = {
      {0, 1, 0, 60, 30, 240, {white(14, 20, 251, "0:30"), white(14, 425, 251, "1:00")}, true},
      {1, 1, 1, 200, 100, 260, {white(14, 20, 251, "1:40"), white(14, 425, 251, "3:20")}, true},
      {0, 1, 0, 0, 10, 80, {white(14, 20, 251, "0:10")}, true},
      {0, -1, 0, 60, 0, 60, {white(14, 20, 251, "0:00"), white(14, 425, 251, "1:00")}, false},
      {0, 3, 0, 60, 0, 60, {white(14, 20, 251, "0:00"), white(14, 425, 251, "1:00")}, false},
      // Times come with the packet: a marker far off the bar stays off screen.
      {0, 1, 0, 0, 2000000000, 960, {white(14, 20, 251, "33333333:20")}, true},
      {0, 1, 0, 60, -2000000000, -480, {white(14, 20, 251, "-33333333:-20"), white(14, 425, 251, "1:00")}, true},
  };
  for (const auto& c : cases) {
    _PageInfo_d1 pg = PgInfo_All[PID_Player];
    pg.step = static_cast<int8_t>(c.step);
    pg.slot[5].value = c.entry;
    pg.slot[2].value = c.state;
    pg.slot[6].value = c.length;
    pg.slot[7].value = c.elapsed;
    const Lines l = paint(pg);
    SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.elapsed) + " entry " + std::to_string(c.entry));
    EXPECT_EQ(l[0], img(274));
    EXPECT_TRUE(has(l, "img rec=261 page=12 lang=0 path=/system/share/GUI/Player/Bar_R7.png rect=" +
                           std::to_string(c.marker_x) + ",262,3,7"));
    for (const std::string& t : c.texts) EXPECT_TRUE(has(l, t)) << t;
    EXPECT_EQ(count_prefix(l, "text font=S_titled4 size=14"), static_cast<int>(c.texts.size()));
    EXPECT_EQ(has(l, white(12, 34, 28, "20210419_000001 a")), c.name);
    EXPECT_TRUE(has(l, img(c.state == 0 ? 277 : 278)));
  }
  // At step 2 the player draws nothing and only presents the screen.
  _PageInfo_d1 hidden = PgInfo_All[PID_Player];
  hidden.step = 2;
  EXPECT_EQ(paint(hidden), (Lines{"present"}));
}

TEST_F(ClipPages, PaintedListAndPlayerLeaveTheirPictures) {
  list(8, 0, 0, 'D');
  paint(playlist(0, 0, 0));
  EXPECT_TRUE(painted("11-PlayList-s0.png"));
  _PageInfo_d1 pg = PgInfo_All[PID_Player];
  pg.slot[5].value = 0;
  pg.slot[6].value = 66;
  pg.slot[7].value = 30;
  paint(pg);
  // Point 240,300 of the saved player picture comes from record 274, the first image the player
  // draws.
  EXPECT_EQ(probe("12-Player-s0.png", 240, 300).record, 274);
}

}  // namespace
