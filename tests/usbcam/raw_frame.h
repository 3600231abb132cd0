// Raw 4:2:0 pictures in the capture layout the encoder reads: luma with
// stride = width, chroma at align16(w) x align16(h); NV12/NV21 interleaved,
// YU12/YV12 planar with the second plane after (w/2) x (align16(h)/2).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace rawframe {

constexpr uint32_t kNV12 = 0x3231564E, kNV21 = 0x3132564E, kYU12 = 0x32315559, kYV12 = 0x32315659;

inline uint32_t align16(uint32_t v) { return (v + 15u) & ~15u; }

struct Yuv {
  uint8_t y, u, v;
};

// pixel(x, y) gives the colour; chroma is taken at the even pixel of each
// 2x2 block.
inline std::vector<uint8_t> make(uint32_t fourcc, uint32_t w, uint32_t h,
                                 const std::function<Yuv(uint32_t, uint32_t)>& pixel) {
  const size_t luma = static_cast<size_t>(align16(w)) * align16(h);
  std::vector<uint8_t> buf(luma * 3 / 2, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) buf[static_cast<size_t>(y) * w + x] = pixel(x, y).y;
  uint8_t* c = buf.data() + luma;
  const uint32_t cw = w / 2, ch = h / 2;
  const size_t second = static_cast<size_t>(w / 2) * (align16(h) / 2);
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      const Yuv p = pixel(2 * x, 2 * y);
      switch (fourcc) {
        case kNV12:
          c[static_cast<size_t>(y) * w + 2 * x] = p.u;
          c[static_cast<size_t>(y) * w + 2 * x + 1] = p.v;
          break;
        case kNV21:
          c[static_cast<size_t>(y) * w + 2 * x] = p.v;
          c[static_cast<size_t>(y) * w + 2 * x + 1] = p.u;
          break;
        case kYU12:
          c[static_cast<size_t>(y) * cw + x] = p.u;
          c[second + static_cast<size_t>(y) * cw + x] = p.v;
          break;
        case kYV12:
          c[static_cast<size_t>(y) * cw + x] = p.v;
          c[second + static_cast<size_t>(y) * cw + x] = p.u;
          break;
      }
    }
  }
  return buf;
}

}  // namespace rawframe
