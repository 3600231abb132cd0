/*
 * Builds the clip list shared with the player. Each of the three clip folders is listed into a
 * /tmp file, and those listings are read in kind order into VOD_Info, one entry per clip picture,
 * with per-folder entry and screen counts. The list then goes to shared memory. The playback side
 * reads that shared copy into read_buffer, checks an entry before building its path and starting
 * the clip player, and Vod_Play_Take_Request takes a pending request only once. While a clip
 * plays, Gui_Player_Position_Tick polls the player's command area and updates the Player page
 * slots.
 */
#include "gui_cliplist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "clip_name.h"
#include "clock.h"
#include "cmd_num.h"
#include "devroot.h"
#include "gui_state.h"
#include "gui_words.h"
#include "log_line.h"
#include "order_cells.h"
#include "page_init.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

constexpr int kListWaitMs = 3;
constexpr int kAfterListingsWaitMs = 5;
constexpr int kAfterFolderWaitMs = 10;
constexpr size_t kShortestClipLine = 26;  // "." and ".." and empty lines are shorter
constexpr int kLineBytes = 128;
constexpr int kPositionEveryTicks = 20;
constexpr int kPlayEnded = 3;

using clipname::kStampLen;

// The listing file of each clip kind.
constexpr const char* kListings[clipname::kKinds] = {"/tmp/filelist_a.txt", "/tmp/filelist_e.txt",
                                                     "/tmp/filelist_m.txt"};

// Set at the first overflow and cleared at each list build, so the overflow is logged once per
// build.
bool full_logged = false;

// The folder's names, sorted bytewise, each up to its first blank, one a
// line, as the listing pipe would leave them.
void write_listing(int kind) {
  std::vector<std::string> names;
  // If the folder cannot be opened, an empty listing is still written.
  if (DIR* d = opendir(devroot::path(clipname::kFolders[kind].path).c_str())) {
    while (const dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // With no blank, find gives npos and the whole name is kept; "." and ".." are dropped later
      // by the length check.
      names.push_back(n.substr(0, n.find(' ')));
    }
    closedir(d);
  }
  // std::string compares bytewise, so the names come out in byte order.
  std::sort(names.begin(), names.end());
  FILE* out = fopen(devroot::path(kListings[kind]).c_str(), "w");
  if (out == nullptr) return;
  for (const std::string& n : names) fprintf(out, "%s\n", n.c_str());
  fclose(out);
}

// Appends one entry; false when the list is full.
bool append(int* n, char folder, char camera, char container, const char* stamp) {
  // Entries are capped at kVodEntries across all three folders together.
  if (*n >= kVodEntries) {
    if (!full_logged) Log_Line("[vod_info] clip list full at %d entries, further clips not listed \r\n", kVodEntries);
    full_logged = true;
    return false;
  }
  VOD_Entry& e = VOD_Info.entry[*n];
  ++e.fill_count;
  e.folder = folder;
  e.camera = camera;
  e.container = container;
  // The stamp is copied as kStampLen bytes without a terminator. The cleared tail is checked again
  // by Vod_Play_Start_Entry.
  memcpy(e.stamp, stamp, kStampLen);
  memset(e.zero, 0, sizeof e.zero);
  ++*n;
  return true;
}

// Appending starts at VOD_Info.entries, so the folders must be appended in order 0, 1, 2;
// Vod_Folder_Range finds each folder by summing the counts before it.
void append_folder(int index) {
  const clipname::Folder& f = clipname::kFolders[index];
  VOD_Info.folder_entries[index] = VOD_Info.folder_screens[index] = 0;
  VOD_Info.folder_words[index] = VOD_Info.folder_rest[index] = 0;
  int n = VOD_Info.entries;
  int count = 0;
  const size_t p = strlen(f.prefix);
  if (FILE* in = fopen(devroot::path(kListings[index]).c_str(), "r")) {
    char line[kLineBytes];
    while (true) {
      memset(line, 0, sizeof line);
      if (fgets(line, sizeof line, in) == nullptr) break;
      line[strcspn(line, "\n")] = '\0';
      if (strlen(line) < kShortestClipLine) continue;
      // The camera and container letters sit at fixed offsets after the folder prefix, and the
      // stamp starts right after the prefix.
      const char camera = line[p + clipname::kChannelAt];
      const char container = line[p + clipname::kExtAt];
      // Once the list is full, reading continues to the end of the file but adds nothing, so count
      // only holds the entries actually added.
      if (!append(&n, f.tag, camera, container, line + p)) continue;
      ++count;
      // A file with both pictures is listed twice: the rear picture follows.
      if (camera == 'D' && append(&n, f.tag, 'r', container, line + p)) ++count;
    }
    fclose(in);
    clk::sleep_ms(kAfterFolderWaitMs);
  }
  VOD_Info.entries = n;
  VOD_Info.folder_entries[index] = count;
  // Screens round up: 14 entries at 6 rows a screen give 3 screens and a rest of 2.
  VOD_Info.folder_screens[index] = count / kVodRows + (count % kVodRows > 0 ? 1 : 0);
  VOD_Info.folder_rest[index] = count % kVodRows;
}

// Accepts digits everywhere except a '_' at index 8.
bool stamp_ok(const char* s) {
  for (int i = 0; i < kStampLen; ++i) {
    if (i == 8 ? s[i] != '_' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// Filled from shared memory at each play start, so playback depends only on the published list.
struct VOD_Info read_buffer;  // the worker loop's copy

}  // namespace

void Make_VOD_FileList_Info_Alw() { append_folder(0); }
void Make_VOD_FileList_Info_Evt() { append_folder(1); }
void Make_VOD_FileList_Info_Mot() { append_folder(2); }

int Make_Vod_FileList_() {
  for (int kind = 0; kind < clipname::kKinds; ++kind) {
    write_listing(kind);
    clk::sleep_ms(kListWaitMs);
  }
  clk::sleep_ms(kAfterListingsWaitMs);
  // The once-only overflow log is rearmed for this build.
  full_logged = false;
  VOD_Info.rows_per_screen = kVodRows;
  VOD_Info.entries = 0;
  Make_VOD_FileList_Info_Alw();
  Make_VOD_FileList_Info_Evt();
  Make_VOD_FileList_Info_Mot();
  // Only the filled entries are sent: the header plus one VOD_Entry per entry.
  const int bytes = kVodHeaderBytes + static_cast<int>(sizeof(VOD_Entry)) * VOD_Info.entries;
  Write_shm_packet_vod(&VOD_Info, bytes);
  return bytes;
}

bool Vod_Folder_Range(const struct VOD_Info& list, int folder, int* first, int* last) {
  *first = *last = 0;
  if (folder < 0 || folder > 2) return false;
  // Counts come from the shared area: kept inside the list (each at most a
  // full list, so the counts before a folder add up without overflow).
  const int held = std::clamp(list.entries, 0, kVodEntries);
  // Each count is clamped to 0..kVodEntries, so a damaged shared count cannot push indexes outside
  // the list, and the sum of at most two counts cannot overflow.
  int start = 0;
  for (int i = 0; i < folder; ++i) start += std::clamp(list.folder_entries[i], 0, kVodEntries);
  const int n = std::min(std::max(list.folder_entries[folder], 0), std::max(held - start, 0));
  if (n <= 0) {
    *first = *last = std::min(start, std::max(held - 1, 0));
    return false;
  }
  *first = start;
  *last = start + n - 1;
  return true;
}

int Vod_Play_Start_Entry(int n, std::string* path) {
  // Anything but 1 from the shared read refuses the start.
  if (Read__shm_packet_vod(&read_buffer, kVodInfoBytes) != 1) {
    Log_Line("[v3start] Thread_Loop_A1 clip list not readable, start refused \r\n");
    return 0;
  }
  // n is checked against the entries actually held, never more than kVodEntries.
  const int held = std::min(read_buffer.entries, kVodEntries);
  if (n < 0 || n >= held) {
    Log_Line("[v3start] Thread_Loop_A1 clip entry %d refused: list holds %d \r\n", n, read_buffer.entries);
    return 0;
  }
  const VOD_Entry& e = read_buffer.entry[n];
  const int kind = clipname::kind_of_tag(e.folder);
  char channel = 0;
  const char* rear = nullptr;
  // 'r' is the listed rear picture of a D file. 'R' and 'r' pass rear "1", and D and F pass "0".
  switch (e.camera) {
    case 'D': channel = 'D'; rear = "0"; break;
    case 'r': channel = 'D'; rear = "1"; break;
    case 'F': channel = 'F'; rear = "0"; break;
    case 'R': channel = 'R'; rear = "1"; break;
    default: break;
  }
  const char* ext = e.container == 'a' ? "avi" : e.container == 'm' ? "mp4" : nullptr;
  // The tail bytes written as zero by append must still be zero.
  const bool tail_clear = e.zero[0] == 0 && e.zero[1] == 0 && e.zero[2] == 0;
  // Only the recorders' own names reach the player: YYYYMMDD_hhmmss.
  if (kind < 0 || channel == 0 || ext == nullptr || !stamp_ok(e.stamp) || !tail_clear) {
    Log_Line("[v3start] Thread_Loop_A1 clip entry %d refused: kind=%d channel=%d container=%d \r\n", n, e.folder,
             e.camera, e.container);
    return 0;
  }
  *path = clipname::path(clipname::kFolders[kind], std::string_view(e.stamp, kStampLen), channel, ext);
  runner::exec({"/system/bin/clip_player", *path, "270", rear}, true);
  // State 2 enables Gui_Player_Position_Tick, and the count restarts for the new clip.
  V_Play_Run_State = 2;
  V_Play_Count = 0;
  return 1;
}

int Vod_Play_Take_Request(std::string* path) {
  if (Vod_Play_Flag <= 0 || Vod_Play_Number < 0) return 0;
  // exchange takes the number and leaves -1 in one step. If another taker got it first, the -1
  // taken here is refused by Vod_Play_Start_Entry.
  const int n = Vod_Play_Number.exchange(-1);
  Vod_Play_Flag = 0;
  return Vod_Play_Start_Entry(n, path);
}

void Gui_Player_Position_Tick(_PageInfo_d1* pg) {
  if (V_Play_Run_State != 2) return;
  // GetTime_count is shared, and only every 20th call reads the command area.
  if (++GetTime_count < kPositionEveryTicks) return;
  GetTime_count = 0;
  unsigned char b[16] = {};
  Read_Cmd_shm_u_to_s(b);
  _PageInfo_d1& pl = PgInfo_All[PID_Player];
  if (b[0] == 'a') {
    // State 3 stops further ticks even when the reset below is skipped.
    V_Play_Run_State = kPlayEnded;
    if (pg->slot[2].value == 0 || pg->step == 2) {
      // The first two bytes are cleared and written back, so this end is not read again.
      b[0] = b[1] = 0;
      WriteCmd_shm_u_to_s(b);
      Log_Line("p_page=PID_080 period_50msec, cmd_u_to_s=%c \r\n", 'a');
      pl.step = 0;
      pl.slot[2].value = 1;
      pl.slot[7].value = pl.slot[8].value = pl.slot[9].value = 0;
      Gtimer_100ms.vod_bar = 0;
      Gui_Image_Order__with_PageInfo_memcpy(PID_Player, pg);
    }
  } else if (pg->step <= 1 && b[1] == 'h') {
    // Minutes times 60 plus seconds, plus one when the third byte is above 40: bytes 2, 30, 50
    // give 151.
    const int length = b[2] * 60 + b[3] + (b[4] > 40 ? 1 : 0);
    const int elapsed = b[5] * 60 + b[6] + (b[7] > 40 ? 1 : 0);
    pl.slot[6].value = length;
    pl.slot[7].value = elapsed;
    pl.slot[9].value = 1;
    pl.slot[8].value = V_Play_Count;
    Gui_Image_Order__with_PageInfo_memcpy(PID_Player, pg);
    Log_Line("p_page=PID_080 CMD_NUM_DATA_INFO, sec=%d_%d V_Play_Count=%d cmd=%d_%d \r\n", length, elapsed,
             V_Play_Count.load(), b[0], 104);
  }
  // This runs only on reading ticks, so slot 8 holds the number of reads since the clip started.
  ++V_Play_Count;
}
