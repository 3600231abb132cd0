// The driver-assistance library's boundary: the records that cross between
// the host and the library, and the exported entry points.
//
// The records are wire formats for 4-byte pointers (32-bit ARM layout,
// little-endian). On a 64-bit build host and library share the natural
// layout of the same declarations; the byte offsets are checked only where
// pointers are 4 bytes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "geometry_types.h"

// Set-up record, host to library (three fields written back).
struct ADASIN {
  char* versionText;          // out: library version text
  uint8_t flags[4];           // only flags[1] is read: use extStill
  uint8_t reserved8[4];
  int32_t frameRate;          // expected fps; its low byte seeds the rate
  int32_t width;              // processed luma size
  int32_t height;
  int32_t fullWidth;          // full-frame luma size
  int32_t fullHeight;
  uint8_t horzViewAngle;      // degrees; 0 selects the defaults
  uint8_t vertViewAngle;
  uint8_t reserved34[4];
  uint16_t savedVanishRow;
  uint8_t savedVanishValid;
  uint8_t pad41[3];
  uint16_t* savedWidthTable;  // height rows of 4 u16, or null
  uint8_t reserved48[12];
  int32_t leftGuide[4];       // out: x1, y1, x2, y2
  int32_t rightGuide[4];      // out
};

// One frame, filled in place by the host inside callbackIn.
struct FRAMEIN {
  int32_t detectHold;         // non-zero idles vehicle detection
  uint8_t* image;             // processed luma plane, or null
  int32_t width;
  int32_t height;
  uint8_t* fullImage;         // full-frame luma plane, may be null
  uint8_t reserved20[8];
  int32_t speedValid;
  float speed;                // m/s
  uint8_t extStill;
  uint8_t pad37[3];
  int32_t spare1;
  int32_t spare2;
  uint8_t reserved48[4];
  int32_t carSens;
  int32_t laneSens;
  int32_t lightLevel;
};

// One car of the result list.
struct CARRESULT {
  uint8_t warn;               // 0xFF: this car raises the collision warning
  uint8_t state;              // 0 other, 1 nearest in lane, 2 nearest and warning
  uint8_t pad2[2];
  RectC box;
  float dist;                 // metres
  float ttc;                  // seconds, 0..60
};

// One result, valid only during the callbackOut call.
struct ADASOUT {
  uint8_t laneValid;
  uint8_t leftWarn;
  uint8_t rightWarn;
  uint8_t pad3;
  int32_t leftLine[4];        // upper x, y, lower x, y
  int32_t rightLine[4];
  int32_t laneRowCount;
  uint8_t stripeAtLane;
  uint8_t pad41[3];
  uint16_t* laneRows;
  uint16_t* laneLeftX;
  uint16_t* laneMidX;
  uint16_t* laneRightX;
  int32_t carCount;
  CARRESULT* cars;
  int32_t plateCount;
  void* plates;
  int32_t plateCloser;
  int32_t plateActive;
  uint8_t saveRequest;
  uint8_t pad85;
  uint16_t saveVanishRow;
  uint8_t saveVanishValid;
  uint8_t pad89[3];
  uint16_t* saveWidthTable;
  int32_t saveTableCols;
  int32_t saveTableRows;
  int32_t score;
};

using AdasInCallback = void (*)(FRAMEIN&, void*);
using AdasOutCallback = void (*)(ADASOUT&, void*);

// Entry points. The host binds them by name: the two functions carry C++
// linkage names, the variables plain names.
void InitialAdas(ADASIN& in, void** user);
void ReleaseAdas();
extern AdasInCallback callbackIn;
extern AdasOutCallback callbackOut;
extern const char* version;

// Pacing cap that the host may change at any time.
extern std::atomic<int32_t> maxFastFps;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ADASIN) == 92);
static_assert(offsetof(ADASIN, versionText) == 0);
static_assert(offsetof(ADASIN, flags) == 4);
static_assert(offsetof(ADASIN, frameRate) == 12);
static_assert(offsetof(ADASIN, width) == 16);
static_assert(offsetof(ADASIN, height) == 20);
static_assert(offsetof(ADASIN, fullWidth) == 24);
static_assert(offsetof(ADASIN, fullHeight) == 28);
static_assert(offsetof(ADASIN, horzViewAngle) == 32);
static_assert(offsetof(ADASIN, vertViewAngle) == 33);
static_assert(offsetof(ADASIN, savedVanishRow) == 38);
static_assert(offsetof(ADASIN, savedVanishValid) == 40);
static_assert(offsetof(ADASIN, savedWidthTable) == 44);
static_assert(offsetof(ADASIN, leftGuide) == 60);
static_assert(offsetof(ADASIN, rightGuide) == 76);

static_assert(sizeof(FRAMEIN) == 64);
static_assert(offsetof(FRAMEIN, detectHold) == 0);
static_assert(offsetof(FRAMEIN, image) == 4);
static_assert(offsetof(FRAMEIN, width) == 8);
static_assert(offsetof(FRAMEIN, height) == 12);
static_assert(offsetof(FRAMEIN, fullImage) == 16);
static_assert(offsetof(FRAMEIN, speedValid) == 28);
static_assert(offsetof(FRAMEIN, speed) == 32);
static_assert(offsetof(FRAMEIN, extStill) == 36);
static_assert(offsetof(FRAMEIN, spare1) == 40);
static_assert(offsetof(FRAMEIN, spare2) == 44);
static_assert(offsetof(FRAMEIN, carSens) == 52);
static_assert(offsetof(FRAMEIN, laneSens) == 56);
static_assert(offsetof(FRAMEIN, lightLevel) == 60);

static_assert(sizeof(CARRESULT) == 28);
static_assert(offsetof(CARRESULT, box) == 4);
static_assert(offsetof(CARRESULT, dist) == 20);
static_assert(offsetof(CARRESULT, ttc) == 24);

static_assert(sizeof(ADASOUT) == 108);
static_assert(offsetof(ADASOUT, leftWarn) == 1);
static_assert(offsetof(ADASOUT, rightWarn) == 2);
static_assert(offsetof(ADASOUT, leftLine) == 4);
static_assert(offsetof(ADASOUT, rightLine) == 20);
static_assert(offsetof(ADASOUT, laneRowCount) == 36);
static_assert(offsetof(ADASOUT, stripeAtLane) == 40);
static_assert(offsetof(ADASOUT, laneRows) == 44);
static_assert(offsetof(ADASOUT, laneLeftX) == 48);
static_assert(offsetof(ADASOUT, laneMidX) == 52);
static_assert(offsetof(ADASOUT, laneRightX) == 56);
static_assert(offsetof(ADASOUT, carCount) == 60);
static_assert(offsetof(ADASOUT, cars) == 64);
static_assert(offsetof(ADASOUT, plateCount) == 68);
static_assert(offsetof(ADASOUT, plates) == 72);
static_assert(offsetof(ADASOUT, plateCloser) == 76);
static_assert(offsetof(ADASOUT, plateActive) == 80);
static_assert(offsetof(ADASOUT, saveRequest) == 84);
static_assert(offsetof(ADASOUT, saveVanishRow) == 86);
static_assert(offsetof(ADASOUT, saveVanishValid) == 88);
static_assert(offsetof(ADASOUT, saveWidthTable) == 92);
static_assert(offsetof(ADASOUT, saveTableCols) == 96);
static_assert(offsetof(ADASOUT, saveTableRows) == 100);
static_assert(offsetof(ADASOUT, score) == 104);
#endif
