// The clip list from the card's folders, the player start from an entry,
// the list and player pages' touches and the play position.
#include <cstdint>

#include "cmd_num.h"
#include "gui_cliplist.h"
#include "order_cells.h"
#include "runtime_fixture.h"

namespace {

// Builds n stamps one second apart from midnight of the given April 2021 day. For example, i =
// 3661 gives "20210401_010101". The 16-byte buffer holds the 15 characters and the terminator.
std::vector<std::string> stamps(int n, int day = 1) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    snprintf(buf, sizeof buf, "202104%02d_%02d%02d%02d", day, i / 3600 % 24, i / 60 % 60, i % 60);
    out.push_back(buf);
  }
  return out;
}

// Tests on the clip list built from the card's three folders and on the list and player pages.
class ClipList : public GuiRunTest {
 protected:
  void SetUp() override {
    GuiRunTest::SetUp();
    // '0' is written to the s_to_r channel so a test can see that no command was ordered when it
    // still reads '0'.
    Wchar_shm_s_to_r('0');
    Vod_Play_State = 0;
    for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/mnt/extsd/MotionMovie", "/tmp"})
      std::filesystem::create_directories(tree()->path(d));
  }
  // The stamp field is taken as exactly 15 characters, so no terminator is needed.
  static std::string stamp_of(const VOD_Entry& e) { return std::string(e.stamp, 15); }
  // Each call reads the shared packet into one static copy. A reference kept from an earlier call
  // therefore shows the newest contents.
  static struct VOD_Info& published() {
    static struct VOD_Info v;
    Read__shm_packet_vod(&v, kVodInfoBytes);
    return v;
  }
  // The handler is looked up by page number and gets screen coordinates, not raw ones.
  int touch(int page, int x, int y, _PageInfo_d1* work) {
    _Touch_Get_Data ts{};
    ts.x = x;
    ts.y = y;
    return Ts_Get_Page_Handler(page)(&ts, work);
  }
  // The list page on screen `screen` of folder `folder`, as the painter left it.
  void rows_drawn(std::initializer_list<int> entries) {
    // Rows are filled from row 0 in order, and rows past the list keep their previous values.
    // Publishing the packet stands in for the painter's write.
    int r = 0;
    for (int e : entries) {
      VOD_Info.row_used[r] = 1;
      VOD_Info.row_entry[r++] = e;
    }
    Write_shm_packet_vod(&VOD_Info, kVodInfoBytes);
  }
};

// An .avi clip of camera 'D' gives two entries with the same stamp, the second with camera 'r'.
// The .txt file is skipped, and the container letter follows the extension.
TEST_F(ClipList, DrivingFolderWithBothPicturesListsTheRearPictureToo) {
  tree()->write("/mnt/extsd/AlwaysMovie/alwa_20210419_164623_D.avi", "");
  tree()->write("/mnt/extsd/AlwaysMovie/alwa_20210419_165623_F.mp4", "");
  tree()->write("/mnt/extsd/AlwaysMovie/short.txt", "");
  EXPECT_EQ(Make_Vod_FileList_(), 181);
  const struct VOD_Info& v = published();
  ASSERT_EQ(v.entries, 3);
  EXPECT_EQ(v.rows_per_screen, 6);
  const struct {
    char folder, camera, container;
    const char* stamp;
  } want[] = {{'a', 'D', 'a', "20210419_164623"}, {'a', 'r', 'a', "20210419_164623"}, {'a', 'F', 'm', "20210419_165623"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v.entry[i].folder, want[i].folder);
    EXPECT_EQ(v.entry[i].camera, want[i].camera);
    EXPECT_EQ(v.entry[i].container, want[i].container);
    EXPECT_EQ(stamp_of(v.entry[i]), want[i].stamp);
  }
  EXPECT_EQ(v.folder_entries[0], 3);
  EXPECT_EQ(v.folder_screens[0], 1);
  EXPECT_EQ(v.folder_rest[0], 3);
  EXPECT_EQ(v.folder_entries[1], 0);
  EXPECT_NE(tree()->read("/tmp/filelist_a.txt").find("alwa_20210419_165623_F.mp4\n"), std::string::npos);
}

// Screens round up at 6 rows and the rest is n % 6, so 13 clips give 3 screens and rest 1, and 12
// give 2 and rest 0. A folder's entries follow those of the folders before it.
TEST_F(ClipList, ScreensAndRemainderPerFolder) {
  const struct {
    int driving, event, motion;
  } cases[] = {{13, 0, 0}, {12, 5, 1}, {0, 0, 7}};
  for (const auto& c : cases) {
    for (const char* d : {"/mnt/extsd/AlwaysMovie", "/mnt/extsd/EventMovie", "/mnt/extsd/MotionMovie"}) {
      std::filesystem::remove_all(tree()->path(d));
      std::filesystem::create_directories(tree()->path(d));
    }
    clips("/mnt/extsd/AlwaysMovie", "alwa", stamps(c.driving), 'F');
    clips("/mnt/extsd/EventMovie", "event", stamps(c.event), 'F');
    clips("/mnt/extsd/MotionMovie", "motion", stamps(c.motion), 'R');
    Make_Vod_FileList_();
    const struct VOD_Info& v = published();
    const int n[3] = {c.driving, c.event, c.motion};
    EXPECT_EQ(v.entries, c.driving + c.event + c.motion);
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(v.folder_entries[f], n[f]);
      EXPECT_EQ(v.folder_screens[f], (n[f] + 5) / 6);
      EXPECT_EQ(v.folder_rest[f], n[f] % 6);
    }
    if (c.event > 0) {
      EXPECT_EQ(v.entry[c.driving].folder, 'e');
      EXPECT_EQ(stamp_of(v.entry[c.driving]), "20210401_000000");  // oldest first
    }
  }
}

// 5119 'D' clips fill 10238 entries and the event clip fills the next one. Only the first motion
// entry fits in the last slot, 10239, and its twin is dropped. The "clip list full" message is
// printed once.
TEST_F(ClipList, ListStopsAtItsCapacityAndDropsATwinWithoutRoom) {
  clips("/mnt/extsd/AlwaysMovie", "alwa", stamps(5119, 1), 'D');  // 10,238 entries
  clips("/mnt/extsd/EventMovie", "event", stamps(1, 2), 'F');
  clips("/mnt/extsd/MotionMovie", "motion", stamps(2, 3), 'D');
  testing::internal::CaptureStdout();
  Make_Vod_FileList_();
  const std::string out = testing::internal::GetCapturedStdout();
  const struct VOD_Info& v = published();
  EXPECT_EQ(v.entries, 10240);
  EXPECT_EQ(v.folder_entries[2], 1);
  EXPECT_EQ(v.entry[10239].camera, 'D');
  EXPECT_EQ(v.entry[10239].folder, 'm');
  const size_t first = out.find("clip list full");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("clip list full", first + 1), std::string::npos);
}

// The player command carries the file path, 270, and 0 or 1. A 'D' entry and its twin start the
// same file with 0 and 1. A refused entry adds no journal line, returns 0 and leaves
// V_Play_Run_State at 0.
TEST_F(ClipList, PlayerStartsOnlyForTheRecordersOwnNames) {
  tree()->write("/mnt/extsd/AlwaysMovie/alwa_20210419_164623_D.avi", "");
  tree()->write("/mnt/extsd/EventMovie/event_20210419_164623_D.mp4", "");
  tree()->write("/mnt/extsd/EventMovie/event_2021041;_reboot_now_F.avi", "");
  tree()->write("/mnt/extsd/MotionMovie/motion_20210419_170000_X.avi", "");
  Make_Vod_FileList_();
  const struct {
    int n;
    const char* command;  // "" refused
  } cases[] = {
      {0, "/system/bin/clip_player /mnt/extsd/AlwaysMovie/alwa_20210419_164623_D.avi 270 0 &"},
      {1, "/system/bin/clip_player /mnt/extsd/AlwaysMovie/alwa_20210419_164623_D.avi 270 1 &"},
      {3, "/system/bin/clip_player /mnt/extsd/EventMovie/event_20210419_164623_D.mp4 270 1 &"},
      {4, ""},   // the crafted name
      {5, ""},   // unknown camera letter
      {6, ""},   // past the list
      {-1, ""},
  };
  for (const auto& c : cases) {
    runner::clear_journal();
    V_Play_Run_State = 0;
    std::string path;
    const int started = Vod_Play_Start_Entry(c.n, &path);
    const auto j = runner::journal();
    // An empty journal compares as "", which is the value for a refused start.
    EXPECT_EQ(j.empty() ? "" : j.back(), c.command) << c.n;
    EXPECT_EQ(started, *c.command ? 1 : 0);
    EXPECT_EQ(V_Play_Run_State, *c.command ? 2 : 0);
  }
}

// The touch on the home menu rebuilds the list before the list page opens, so the published count
// is 7.
TEST_F(ClipList, HomeMenuOpensTheDrivingListAndLogsIt) {
  clips("/mnt/extsd/AlwaysMovie", "alwa", stamps(7), 'F');
  PgInfo_All[PID_HomeMenu].step = 0;
  _PageInfo_d1 work = PgInfo_All[PID_HomeMenu];
  testing::internal::CaptureStdout();
  EXPECT_EQ(touch(PID_HomeMenu, 250, 60, &work), PID_PlayList);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[vod_info] files=7_273_235632, a=7_2, e=0_0 m=0_0"), std::string::npos) << out;
  EXPECT_EQ(published().entries, 7);
}

// With 13 driving clips there are 3 screens, 0 to 2. The "next" key wraps from 2 to 0 and
// "previous" wraps from 0 to 2. The event tab sets folder 1, toggles slot[2] and returns to screen
// 0. A second touch on the tab toggles slot[2] back.
TEST_F(ClipList, ListTouchesSwitchFoldersMoveScreensAndChooseRows) {
  clips("/mnt/extsd/AlwaysMovie", "alwa", stamps(13), 'F');
  clips("/mnt/extsd/EventMovie", "event", stamps(2), 'F');
  Make_Vod_FileList_();
  _PageInfo_d1 list = PgInfo_All[PID_PlayList];
  list.slot[1].item = 0;
  struct Key {
    int x, y;
    int want_screen;
  };
  // Last, next (wraps), previous (wraps), first.
  for (const Key& k : {Key{430, 280, 2}, Key{430, 230, 0}, Key{430, 130, 2}, Key{430, 80, 0}}) {
    EXPECT_EQ(touch(PID_PlayList, k.x, k.y, &list), PID_PlayList);
    EXPECT_EQ(list.slot[4].value, k.want_screen) << k.x << "," << k.y;
  }
  list.slot[4].value = 1;
  EXPECT_EQ(touch(PID_PlayList, 250, 50, &list), PID_PlayList);  // event tab
  EXPECT_EQ(list.slot[1].item, 1);
  EXPECT_EQ(list.slot[2].value, 1);
  EXPECT_EQ(list.slot[4].value, 0);
  touch(PID_PlayList, 250, 50, &list);
  EXPECT_EQ(list.slot[2].value, 0);

  rows_drawn({13, 14});
  const _PageInfo_d1 before = list;
  EXPECT_EQ(touch(PID_PlayList, 200, 160, &list), PID_PlayList);  // row 3: empty
  // An empty row leaves the whole page record unchanged, byte for byte.
  EXPECT_EQ(memcmp(&before, &list, sizeof list), 0);
  EXPECT_EQ(Vod_Play_State, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(touch(PID_PlayList, 200, 120, &list), PID_Player);  // row 2
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(list.slot[5].value, 14);
  EXPECT_EQ(list.slot[5].item, 1);
  EXPECT_EQ(list.from_page, PID_PlayList);
  EXPECT_EQ(Vod_Play_State, 1);
  EXPECT_NE(out.find("[vod_info] file=15_235632_235632, a=13_3_1, e=2_1_2 m=0_0_0"), std::string::npos) << out;
  EXPECT_NE(out.find("[vod_info] bank=13_14_0, 0_0_0"), std::string::npos);
}

// With 4 driving clips, "next" from entry 3 wraps to 0 and "previous" from 0 wraps to 3, and both
// order CMD_NUM_EXIT. In the event folder, entries 4 to 6, "previous" from 4 wraps to 6. The play
// key pauses and resumes while the run state is 2, and it stops when the run state is 3.
TEST_F(ClipList, PlayerKeysWrapInsideTheFolderAndToggleThePause) {
  clips("/mnt/extsd/AlwaysMovie", "alwa", stamps(4), 'F');
  clips("/mnt/extsd/EventMovie", "event", stamps(3), 'F');
  Make_Vod_FileList_();
  PgInfo_All[PID_PlayList].slot[1].item = 0;
  _PageInfo_d1 pl = PgInfo_All[PID_Player];
  pl.step = 0;
  pl.slot[5].value = 3;  // the last driving clip
  touch(PID_Player, 280, 300, &pl);
  EXPECT_EQ(pl.slot[5].value, 0);
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_EXIT);
  EXPECT_EQ(Vod_Play_State, 23);
  EXPECT_EQ(pl.slot[5].item, 1);
  touch(PID_Player, 120, 300, &pl);
  EXPECT_EQ(pl.slot[5].value, 3);
  EXPECT_EQ(Vod_Play_State, 21);

  PgInfo_All[PID_PlayList].slot[1].item = 1;
  pl.slot[5].value = 4;  // the first event clip
  touch(PID_Player, 120, 300, &pl);
  EXPECT_EQ(pl.slot[5].value, 6);

  V_Play_Run_State = 2;
  pl.slot[2].value = 0;
  touch(PID_Player, 200, 300, &pl);
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_PAUSE);
  EXPECT_EQ(pl.slot[2].value, 1);
  touch(PID_Player, 200, 300, &pl);
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_RESUME);
  EXPECT_EQ(pl.slot[2].value, 0);

  V_Play_Run_State = 3;  // ended: a play touch stops
  touch(PID_Player, 200, 300, &pl);
  EXPECT_EQ(V_Play_Run_State, 4);
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_EXIT);
}

// In the empty motion folder neither key changes the entry or orders anything, so the channel
// still holds SetUp's '0'.
TEST_F(ClipList, PreviousAndNextOnAnEmptyFolderOrderNothing) {
  clips("/mnt/extsd/AlwaysMovie", "alwa", stamps(4), 'F');
  Make_Vod_FileList_();
  PgInfo_All[PID_PlayList].slot[1].item = 2;  // motion: empty
  _PageInfo_d1 pl = PgInfo_All[PID_Player];
  pl.step = 0;
  pl.slot[5].value = 2;
  for (int x : {120, 280}) {
    touch(PID_Player, x, 300, &pl);
    EXPECT_EQ(Rchar_shm_s_to_r(), '0');
    EXPECT_EQ(Vod_Play_State, 0);
    EXPECT_EQ(pl.slot[5].value, 2);
    EXPECT_EQ(pl.slot[5].item, 0);
  }
}

// The list in pkt_vod is shared: counts before a folder that add up past
// the int range leave that folder empty.
TEST_F(ClipList, FolderCountsFarOutOfRangeLeaveTheFolderEmpty) {
  clips("/mnt/extsd/MotionMovie", "motion", stamps(3), 'F');
  Make_Vod_FileList_();
  // Two counts of INT32_MAX add up past the int range before the motion folder's start is reached.
  VOD_Info.folder_entries[0] = INT32_MAX;
  VOD_Info.folder_entries[1] = INT32_MAX;
  Write_shm_packet_vod(&VOD_Info, kVodInfoBytes);
  PgInfo_All[PID_PlayList].slot[1].item = 2;
  _PageInfo_d1 pl = PgInfo_All[PID_Player];
  pl.step = 0;
  pl.slot[5].value = 1;
  touch(PID_Player, 280, 300, &pl);
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');
  EXPECT_EQ(pl.slot[5].value, 1);
}

// The row's entry comes from the painter through pkt_vod: one at either end
// of the int range still steps to the other end of the folder.
TEST_F(ClipList, PlayerKeysFromAnEntryAtTheIntLimitsWrapInsideTheFolder) {
  // An entry of INT32_MAX with "next" lands on 0, and INT32_MIN with "previous" lands on 3, the
  // last of the 4 clips.
  clips("/mnt/extsd/AlwaysMovie", "alwa", stamps(4), 'F');
  Make_Vod_FileList_();
  PgInfo_All[PID_PlayList].slot[1].item = 0;
  const struct {
    int32_t entry;
    int x;
    int want;
  } cases[] = {{INT32_MAX, 280, 0}, {INT32_MIN, 120, 3}};
  for (const auto& c : cases) {
    _PageInfo_d1 list = PgInfo_All[PID_PlayList];
    rows_drawn({c.entry});
    // The single drawn row is the one touched at y = 90, and its entry is taken as it is into the
    // player page.
    ASSERT_EQ(touch(PID_PlayList, 200, 90, &list), PID_Player);
    _PageInfo_d1 pl = PgInfo_All[PID_Player];
    pl.step = 0;
    ASSERT_EQ(pl.slot[5].value, c.entry);
    touch(PID_Player, c.x, 300, &pl);
    EXPECT_EQ(pl.slot[5].value, c.want) << c.entry;
  }
}

TEST_F(ClipList, PlayPositionFromThePlayersReport) {
  on_screen(PID_Player, 0);
  V_Play_Run_State = 2;
  unsigned char report[16] = {'h', 'h', 1, 5, 50, 0, 30, 20};
  WriteCmd_shm_u_to_s(report);
  // The report is not taken during the first 19 ticks. The 20th tick fills slots 6, 7 and 9 and
  // counts one play.
  for (int i = 0; i < 19; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, nullptr);
  EXPECT_EQ(PgInfo_All[PID_Player].slot[9].value, 0);
  Gui_Timer_50ms_Function(&PgInfo_Start, nullptr);
  EXPECT_EQ(PgInfo_All[PID_Player].slot[6].value, 66);
  EXPECT_EQ(PgInfo_All[PID_Player].slot[7].value, 30);
  EXPECT_EQ(PgInfo_All[PID_Player].slot[9].value, 1);
  EXPECT_EQ(V_Play_Count, 1);

  // A report starting with 'a' makes the next 20 ticks set the run state to 3. It also clears the
  // first two bytes of the command buffer and sets the player's slot 2.
  unsigned char end[16] = {'a', 'h', 1, 5};
  WriteCmd_shm_u_to_s(end);
  PgInfo_Start.slot[2].value = 0;
  for (int i = 0; i < 20; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, nullptr);
  EXPECT_EQ(V_Play_Run_State, 3);
  unsigned char back[16];
  Read_Cmd_shm_u_to_s(back);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(PgInfo_All[PID_Player].slot[2].value, 1);
}

}  // namespace
