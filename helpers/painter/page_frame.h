// What the page painters share: the frame of a page (name, clear, popup,
// present), images of the PNG table and text lines.
#pragma once
#include <cstdint>

#include "page_packet.h"

namespace pframe {

constexpr uint8_t kWhite = 245;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kTextWhite{kWhite, kWhite, kWhite};

inline int language_of(const _PageInfo_d1* pg) { return pg->slot[0].value; }

// A position worked out from packet values, in 64 bits: one far off the
// screen stays off it, within a screen's width, so no sum of it overflows.
constexpr int kScreenWidth = 480;
constexpr int screen_x(int64_t x) {
  return x < -kScreenWidth ? -kScreenWidth : x > 2 * kScreenWidth ? 2 * kScreenWidth : static_cast<int>(x);
}

// Names the frame (for the PNG switch) and clears the canvas.
void begin_frame(const _PageInfo_d1* pg);
// The popup of the packet (1..40) over the page, then present.
void end_frame(const _PageInfo_d1* pg);
// Popup over the page (when any) without presenting.
void popup(const _PageInfo_d1* pg);
void present();
void name_frame(const _PageInfo_d1* pg);
void clear_canvas();

// An image of the table, from the folder of its own group, at its place
// or at (x, y).
void image(int rec, int language);
void image_at(int rec, int language, int x, int y);

// A text line in the title font or in Courier (fixed columns).
void text(int x, int y, int size, Rgb c, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
void cour(int x, int y, int size, Rgb c, const char* fmt, ...) __attribute__((format(printf, 5, 6)));

}  // namespace pframe
