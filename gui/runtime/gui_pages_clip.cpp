// Touch handlers of the clip list and the player.
#include <algorithm>
#include <cstdint>

#include "clock.h"
#include "cmd_num.h"
#include "gui_cliplist.h"
#include "gui_handler_util.h"
#include "gui_words.h"
#include "log_line.h"
#include "order_cells.h"
#include "shm_areas.h"

using namespace guih;

namespace {

// Turns touches on the clip list and player pages into page-slot edits, player commands sent
// through Wchar_shm_s_to_r, and page changes through the stay, go, leave and enter helpers. Both
// handlers refresh VOD_Info from shared memory with read_list before they use it. A chosen row on
// the list writes its entry into the player page's slot 5 and sets Vod_Play_State. The player's
// previous and next keys then step that entry inside the folder held in the list page's slot 1
// item, so the two pages share that folder choice.
constexpr int kModeList = 5;
constexpr int kActionTab = 4;
constexpr int kActionRow = 5;
constexpr int kActionScreen = 6;
constexpr int kPlayChosen = 1;
constexpr int kPlayPrevious = 21;
constexpr int kPlayNext = 23;
constexpr int kPlayEnded = 3;
constexpr int kPlayStoppedByTouch = 4;
constexpr int kEndStopWaitMs = 20;

void read_list() { Read__shm_packet_vod(&VOD_Info, kVodInfoBytes); }

void log_list() {
  const struct VOD_Info& v = VOD_Info;
  Log_Line("[vod_info] file=%d_%d_%d, a=%d_%d_%d, e=%d_%d_%d m=%d_%d_%d \r\n", v.entries, kVodInfoBytes,
           kVodInfoBytes, v.folder_entries[0], v.folder_screens[0], v.folder_rest[0], v.folder_entries[1],
           v.folder_screens[1], v.folder_rest[1], v.folder_entries[2], v.folder_screens[2], v.folder_rest[2]);
  Log_Line("[vod_info] bank=%d_%d_%d, %d_%d_%d \r\n", v.row_entry[0], v.row_entry[1], v.row_entry[2],
           v.row_entry[3], v.row_entry[4], v.row_entry[5]);
}

// Previous (-1) or next (+1) within the folder shown on the list page.
void step_clip(_PageInfo_d1* pg, int dir) {
  int first, last;
  // When the folder has no range, nothing changes. The counter the caller already raised stays
  // raised, and no command is sent.
  if (!Vod_Folder_Range(VOD_Info, PgInfo_All[PID_PlayList].slot[1].item, &first, &last)) {
    Log_Line("[get_pid] pg_here=12 empty clip folder: no %s \r\n", dir < 0 ? "previous" : "next");
    return;
  }
  int32_t& counter = pg->slot[dir < 0 ? 1 : 3].value;
  if (counter > 1) counter = 0;
  Wchar_shm_s_to_r(CMD_NUM_EXIT);
  // The entry may come from the painter's rows in pkt_vod: stepped in 64 bits.
  const int64_t n = static_cast<int64_t>(pg->slot[5].value) + dir;
  // Wraps at both ends. With first 10 and last 14, entry 14 plus 1 gives 15, which is past last,
  // so the entry becomes 10; entry 10 minus 1 gives 9, so it becomes 14.
  pg->slot[5].value = n < first ? last : n > last ? first : static_cast<int>(n);
  counter = 1;
  // A stepped clip starts unpaused: slot 2 goes back to 0, the slot 5 item is raised and slots 6
  // to 9 are cleared. The list page makes the same resets when a row is chosen.
  pg->slot[2].value = 0;
  pg->slot[5].item = 1;
  for (int s = 6; s <= 9; ++s) pg->slot[s].value = 0;
  Vod_Play_State = dir < 0 ? kPlayPrevious : kPlayNext;
}

// Slot 2 toggles between 0 and 1 because the caller adds 1 before this runs. A 0 becomes 1 and is
// read as v 1, so pause is sent and 1 is kept. A 1 becomes 2, so resume is sent and 0 is stored.
// An ended clip takes precedence over both cases.
void play_pause(_PageInfo_d1* pg) {
  const int v = pg->slot[2].value;
  if (V_Play_Run_State == kPlayEnded) {
    // After the clip has ended, the touch stops the player instead: exit is sent, a 20 ms wait
    // follows, and the state moves to 4, so this branch is not taken again until the state is 3
    // once more.
    Wchar_shm_s_to_r(CMD_NUM_EXIT);
    clk::sleep_ms(kEndStopWaitMs);
    pg->slot[2].value = 0;
    pg->slot[5].item = 1;
    V_Play_Run_State = kPlayStoppedByTouch;
    Log_Line("page_id=PID_080, V_PLAY_STATE_STOP \r");
    return;
  }
  if (v == 1) {
    Wchar_shm_s_to_r(CMD_NUM_PAUSE);
    pg->slot[2].value = 1;
    pg->slot[5].item = 0;
    Log_Line("page_id=PID_080, V_PLAY_STATE_RUN\tset CMD_NUM_PAUSE d2[2].tval=%d \r\n",
             PgInfo_All[PID_Player].slot[2].value);
    return;
  }
  Wchar_shm_s_to_r(CMD_NUM_RESUME);
  pg->slot[2].value = 0;
  pg->slot[5].item = 0;
  Log_Line("page_id=PID_080, V_PLAY_STATE_RUN set CMD_NUM_RESUME d2[2].tval=%d \r\n",
           PgInfo_All[PID_Player].slot[2].value);
}

}  // namespace

// Regions are tested in a fixed order: folder tabs, clip rows, the Home key, then the four paging
// keys. Steps above 9 ignore every touch.
int Ts_Get_PageId_from_070__PlayList(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kTabs[3] = {{118, 197, 31, 69}, {199, 294, 31, 69}, {296, 395, 31, 69}};
  static constexpr int kRowTop[6] = {73, 110, 147, 184, 221, 258};
  static constexpr int kRowBottom[6] = {108, 145, 182, 219, 256, 293};
  static constexpr Rect kHomeKey{401, 469, 11, 59}, kFirst{401, 469, 61, 109}, kPrev{401, 469, 111, 159},
      kNext{401, 469, 211, 259}, kLast{401, 469, 261, 309};
  if (pg->step > 9) return stay(ts, pg, -1, kActionNone);
  for (int k = 0; k < 3; ++k) {
    if (!kTabs[k].has(ts)) continue;
    read_list();
    pg->slot[1].item = static_cast<int8_t>(k);
    // Each tab has its own slot. Touching a tab flips that slot between 0 and 1 and returns the
    // list to its first screen.
    int32_t& order = pg->slot[k + 1].value;
    order = order >= 1 ? 0 : order + 1;
    pg->slot[4].value = 0;
    return stay(ts, pg, 11 + k, kActionTab);
  }
  for (int r = 0; r < kVodRows; ++r) {
    if (ts->x < 31 || ts->x > 395 || ts->y < kRowTop[r] || ts->y > kRowBottom[r]) continue;
    read_list();
    // A row the painter left empty has no clip behind it.
    if (VOD_Info.row_used[r] == 0) return stay(ts, pg, 21 + r, kActionNone);
    leave(pg, PID_Player, kModeList);
    Vod_Play_State = kPlayChosen;
    _PageInfo_d1& pl = PgInfo_All[PID_Player];
    pl.slot[5].item = 1;
    pl.slot[2].value = 0;
    for (int s = 6; s <= 9; ++s) pl.slot[s].value = 0;
    // The entry comes from the row on the current screen, as refreshed by read_list, and not from
    // the row index itself.
    pl.slot[5].value = VOD_Info.row_entry[r];
    log_list();
    return enter(ts, pg, PID_Player, 21 + r, kActionRow);
  }
  if (kHomeKey.has(ts)) return go(ts, pg, PID_HomeMenu, 31);
  int pos = 0;
  int32_t& screen = pg->slot[4].value;
  if (kFirst.has(ts)) {
    pos = 32;
    screen = 0;
  } else if (kPrev.has(ts)) {
    pos = 33;
    --screen;
  } else if (kNext.has(ts)) {
    pos = 35;
    ++screen;
  } else if (kLast.has(ts)) {
    pos = 36;
    screen = -1;
  } else {
    return stay(ts, pg, -1, kActionNone);
  }
  // The list is re-read so the clamp uses the current screen count of the chosen folder. With 3
  // screens, Next from 2 gives 3, which wraps to 0, and Last stores -1, which becomes 2. A folder
  // with no screens always lands on 0. A folder index outside 0..2 leaves the screen unclamped.
  read_list();
  const int folder = pg->slot[1].item;
  if (folder >= 0 && folder <= 2) {
    const int count = VOD_Info.folder_screens[folder];
    if (count <= 0 || screen >= count) screen = 0;
    else if (screen < 0) screen = count - 1;
  }
  return stay(ts, pg, pos, kActionScreen);
}

// Only steps 0 and 2 take touches. At step 2, a touch anywhere in the body returns to step 0. At
// step 0, the key row along the bottom (y 256..319) is tested before the picture area above it,
// and touches in the gaps between keys do nothing.
int Ts_Get_PageId_from_080__Player(_Touch_Get_Data* ts, _PageInfo_d1* pg) {
  static constexpr Rect kPrevKey{87, 163, 256, 319}, kPlayKey{165, 241, 256, 319}, kNextKey{243, 319, 256, 319},
      kListKey{321, 397, 256, 319}, kScreen{1, 479, 1, 254}, kBarBack{16, 464, 16, 304};
  const int s = pg->step;
  if (s == 2) {
    if (!kBarBack.has(ts)) return stay(ts, pg, -1, kActionNone);
    pg->step = 0;
    pg->from_page = PID_Player;
    pg->from_step = 2;
    pg->slot[5].item = 0;
    return stay(ts, pg, 46, kActionStay);
  }
  if (s != 0) return stay(ts, pg, -1, kActionNone);
  const bool prev = kPrevKey.has(ts), play = kPlayKey.has(ts), next = kNextKey.has(ts);
  if (prev || play || next) {
    pg->step = 0;
    // Slots 1, 2 and 3 count touches on previous, play and next. play_pause relies on slot 2
    // having been raised here.
    pg->slot[prev ? 1 : play ? 2 : 3].value += 1;
    pg->from_page = PID_Player;
    pg->from_step = 0;
    read_list();
    if (play) play_pause(pg);
    else step_clip(pg, prev ? -1 : 1);
    return stay(ts, pg, prev ? 21 : play ? 22 : 23, kActionStay);
  }
  // Leaving for the list clears the pause mark in slot 2 and raises the list page's slot 5 item.
  if (kListKey.has(ts)) {
    _PageInfo_d1& list = PgInfo_All[PID_PlayList];
    list.slot[5].item = 1;
    list.from_page = PID_Player;
    list.from_step = 0;
    pg->slot[2].value = 0;
    return go(ts, pg, PID_PlayList, 24);
  }
  if (kScreen.has(ts)) {
    pg->from_page = PID_Player;
    pg->from_step = 0;
    pg->slot[5].item = 0;
    return stay(ts, pg, 25, kActionStay);
  }
  return stay(ts, pg, -1, kActionNone);
}
