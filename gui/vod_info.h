// The clip list: a 112-byte header and 10,240 entries of 23 bytes, the same
// bytes in the GUI's memory and in pkt_vod.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kVodEntries = 10240;
constexpr int kVodRows = 6;

struct __attribute__((packed)) VOD_Entry {
  int16_t fill_count;
  char folder;      // 'a' driving, 'e' event, 'm' motion
  char camera;      // 'D', 'F', 'R', or 'r' for the rear picture of a 'D' file
  char container;   // first letter of the extension
  char stamp[15];   // YYYYMMDD_hhmmss
  uint8_t zero[3];
};
static_assert(sizeof(VOD_Entry) == 23);

struct __attribute__((packed)) VOD_Info {
  int32_t rows_per_screen;
  int32_t entries;
  int32_t folder_entries[3];  // a, e, m
  int32_t folder_screens[3];
  int32_t folder_words[3];
  int32_t folder_rest[3];
  int32_t unused56;
  int32_t rows_drawn;
  int32_t row_used[kVodRows];
  int32_t row_entry[kVodRows];
  VOD_Entry entry[kVodEntries];
};
static_assert(offsetof(VOD_Info, folder_entries) == 8);
static_assert(offsetof(VOD_Info, folder_screens) == 20);
static_assert(offsetof(VOD_Info, folder_rest) == 44);
static_assert(offsetof(VOD_Info, rows_drawn) == 60);
static_assert(offsetof(VOD_Info, row_used) == 64);
static_assert(offsetof(VOD_Info, row_entry) == 88);
static_assert(offsetof(VOD_Info, entry) == 112);
static_assert(sizeof(VOD_Info) == 235632);

// The GUI's clip list (the variable keeps the record's name, C style).
extern struct VOD_Info VOD_Info;
