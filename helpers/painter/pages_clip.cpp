// The clip list and player pages, drawn from the clip list in pkt_vod.
#include <algorithm>
#include <cstring>
#include <string>

#include "log_line.h"
#include "page_frame.h"
#include "pages.h"
#include "shm_areas.h"
#include "vod_info.h"

using namespace pframe;

namespace {

// These values are indices into iPng: list tabs, camera icons, the list background, and the
// player's bar, boards and buttons.
enum Rec : int {
  kListAlwaysDown = 237, kListAlwaysUp = 238, kListEventDown = 243, kListEventUp = 244, kListFront = 245,
  kListFR = 246, kListParkingDown = 249, kListParkingUp = 250, kListRear = 251, kPlayListBg = 258,
  kBarR7 = 261, kControlBoard = 274, kFilenameBoard = 276, kPauseN = 277, kPlayN = 278,
};

// The whole list is read from and written back to pkt_vod in one piece.
constexpr int kVodBytes = static_cast<int>(sizeof(struct VOD_Info));
constexpr int kStampLen = 15;
constexpr int kBarLeft = 60;
constexpr int kBarWidth = 360;
constexpr int kLongestScaled = 170;
constexpr int kLongClipStep = 2;

struct VOD_Info list;  // 235,632 bytes: kept off the stack

// Entries of the list the header may claim, and a folder's first entry and
// size limited to them (each count taken as at most a full list, so the
// counts before a folder add up without overflow).
int held() { return std::clamp(list.entries, 0, kVodEntries); }

// Example: folder_entries {5,3,4} with 10 entries held, folder 2 gives start 8, first 8 and n =
// clamp(4, 0, 2) = 2. A folder outside 0..2 gives an empty range.
void folder_range(int folder, int* first, int* n) {
  *first = *n = 0;
  if (folder < 0 || folder > 2) return;
  int start = 0;
  for (int i = 0; i < folder; ++i) start += std::clamp(list.folder_entries[i], 0, kVodEntries);
  *first = std::min(start, held());
  *n = std::clamp(list.folder_entries[folder], 0, held() - *first);
}

std::string stamp_of(const VOD_Entry& e) {
  // The stamp field need not be terminated; strnlen stops at 15 characters.
  const size_t len = strnlen(e.stamp, kStampLen);
  return std::string(e.stamp, len);
}

// Right-aligns numbers of up to three digits: one digit at x 434, two at 430, three or more at
// 426.
int digits_x(int v) { return v >= 100 ? 426 : v >= 10 ? 430 : 434; }

}  // namespace

int Make_PageID_070__PlayList(_PageInfo_d1* pg) {
  begin_frame(pg);
  const int lang = language_of(pg);
  image(kPlayListBg, lang);
  // Slot 1's item selects the folder, and the slot after the folder's own index carries its sort
  // order.
  const int folder = pg->slot[1].item;
  static constexpr int kTabs[3][2] = {{kListAlwaysUp, kListAlwaysDown},
                                      {kListEventUp, kListEventDown},
                                      {kListParkingUp, kListParkingDown}};
  const int32_t order = folder >= 0 && folder <= 2 ? pg->slot[folder + 1].value : 0;
  // Order 0 shows the tab's "up" image and order 1 its "down" image; other orders show no tab.
  if (folder >= 0 && folder <= 2 && (order == 0 || order == 1)) image(kTabs[folder][order], lang);
  // The list is zeroed before the read.
  memset(&list, 0, sizeof list);
  Read__shm_packet_vod(&list, kVodBytes);
  int first, n;
  folder_range(folder, &first, &n);
  const int last = n > 0 ? first + n - 1 : 0;
  // screens rounds up, and rest is the size of a partial last screen. For example, n =
  // 2*kVodRows+3 gives 3 screens and rest 3.
  const int screens = (n + kVodRows - 1) / kVodRows;
  const int rest = n % kVodRows;
  // The screen number comes with the packet: kept on an existing screen.
  const int screen = screens > 0 ? std::clamp(pg->slot[4].value, 0, screens - 1) : 0;
  const int current = n > 0 ? screen + 1 : 0;
  memset(list.row_used, 0, sizeof list.row_used);
  memset(list.row_entry, 0, sizeof list.row_entry);
  // Only the last screen of a count with a remainder shows fewer than kVodRows rows.
  const int rows = n == 0 ? 0 : current == screens && rest > 0 ? rest : kVodRows;
  list.rows_drawn = rows;
  Log_Line("[page_painter] VOD_Info=%d_%d_%d, a=%d_%d_%d, e=%d_%d_%d m=%d_%d_%d \r\n", list.entries, kVodBytes,
           kVodBytes, list.folder_entries[0], list.folder_screens[0], list.folder_rest[0], list.folder_entries[1],
           list.folder_screens[1], list.folder_rest[1], list.folder_entries[2], list.folder_screens[2],
           list.folder_rest[2]);
  for (int r = 0; r < rows; ++r) {
    // Orders other than 1 list as order 0.
    const int entry = order == 1 ? last - screen * kVodRows - r : first + screen * kVodRows + r;
    list.row_entry[r] = entry;
    list.row_used[r] = 1;
    const VOD_Entry& e = list.entry[entry];
    const std::string name = stamp_of(e);
    // An entry whose container is 'a' gets " T" after its stamp.
    if (e.container == 'a') text(152, 72 + 37 * r, 16, kTextWhite, "%s T", name.c_str());
    else text(152, 72 + 37 * r, 16, kTextWhite, "%s", name.c_str());
    const int y = 77 + 37 * r;
    // Cameras 'F' and 'D' show the front icon, 'R' and 'r' the rear icon, and any other camera the
    // combined icon at x 39.
    if (e.camera == 'F' || e.camera == 'D') image_at(kListFront, lang, 42, y);
    else if (e.camera == 'R' || e.camera == 'r') image_at(kListRear, lang, 42, y);
    else image_at(kListFR, lang, 39, y);
  }
  // The row map and the row count go back into pkt_vod together with the rest of the list.
  Write_shm_packet_vod(&list, kVodBytes);
  // Current screen over total screens, both 0 for an empty folder.
  text(digits_x(current), 153, 14, kTextWhite, "%d", current);
  text(digits_x(screens), 182, 14, kTextWhite, "%d", screens);
  end_frame(pg);
  return -1;
}

int Make_PageID_080__Player(_PageInfo_d1* pg) {
  begin_frame(pg);
  // Steps above 1 present the cleared canvas only.
  if (pg->step <= 1) {
    const int lang = language_of(pg);
    image(kControlBoard, lang);
    image(kFilenameBoard, lang);
    memset(&list, 0, sizeof list);
    Read__shm_packet_vod(&list, kVodBytes);
    // Slot 5's value is the entry index, drawn only when it lies below the clamped entry count.
    const int n = pg->slot[5].value;
    if (n >= 0 && n < held()) {
      const VOD_Entry& e = list.entry[n];
      const std::string name = stamp_of(e);
      // A nonzero folder byte is printed as a character after the stamp.
      if (e.folder != 0) text(34, 28, 12, kTextWhite, "%s %c", name.c_str(), e.folder);
      else text(34, 28, 12, kTextWhite, "%s", name.c_str());
    }
    if (pg->slot[2].value == 0) image(kPauseN, lang);
    else if (pg->slot[2].value == 1) image(kPlayN, lang);
    const int length = pg->slot[6].value;
    const int elapsed = pg->slot[7].value;
    // Example: length 90 gives f = 4, so elapsed 30 puts the bar at x 60 + 120 = 180. A length
    // outside 1..170 moves the bar 2 pixels per second. screen_x keeps the sum within range.
    const int f = length >= 1 && length <= kLongestScaled ? kBarWidth / length : kLongClipStep;
    image_at(kBarR7, lang, screen_x(kBarLeft + static_cast<int64_t>(elapsed) * f), 262);
    // Elapsed and length are printed as minutes:seconds, for example 75 as "1:15".
    text(20, 251, 14, kTextWhite, "%d:%02d", elapsed / 60, elapsed % 60);
    if (length >= 1) text(425, 251, 14, kTextWhite, "%d:%02d", length / 60, length % 60);
  }
  // Presented without drawing the packet's popup.
  present();
  return -1;
}
