// MEVListItem: one recorded file as the notification channel carries it
// (112 bytes, little-endian), the payload of the file notifications.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kMevNameSize = 64;
constexpr int kMevKeySize = 32;

struct MEVListItem {
  char name[kMevNameSize];  // zero-terminated; a notification may carry a path
  char key[kMevKeySize];    // YYYYMMDD_hhmmss
  int64_t size;
  int32_t nRecType;  // 0 always, 1 event, 2 motion
  int32_t pad;
};
static_assert(sizeof(MEVListItem) == 112);
static_assert(offsetof(MEVListItem, key) == 64);
static_assert(offsetof(MEVListItem, size) == 96);
static_assert(offsetof(MEVListItem, nRecType) == 104);
