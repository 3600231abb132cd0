/*
 * Produces the simulated camera's frames and the tools that check them. picture_luma builds the
 * luma plane from a per-column table and a per-row table, and codes the frame number as blocks
 * along the top-left. fill_picture writes that plane, followed by chroma computed per column and
 * per row, into a caller's buffer in one of four 4:2:0 layouts and never writes past len.
 * read_number reads the coded number back from any luma plane, area_scale resizes a plane, and
 * psnr compares two planes.
 */
#include "test_picture.h"

#include <algorithm>
#include <cmath>

namespace lensport::sim {

namespace {

// The four layouts fill_picture writes; with any other fourcc the chroma area stays zeroed. kBlack
// and kWhite are the luma levels of the number blocks.
constexpr uint32_t kNV12 = 0x3231564E, kNV21 = 0x3132564E, kYU12 = 0x32315559, kYV12 = 0x32315659;
constexpr uint8_t kBlack = 16, kWhite = 235;

uint32_t align16(uint32_t v) { return (v + 15u) & ~15u; }
// Side of one number block, a fortieth of the width but at least 8: at width 640 it is 16, so the
// 16 bits span 256 pixels.
uint32_t block_size(uint32_t width) { return std::max<uint32_t>(width / 40, 8); }

uint8_t clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Smooth bars: a slow horizontal wave plus a vertical gradient, moving
// two percent of the width per frame. Every term depends on x or on y
// alone, so a picture costs two small tables and one add per pixel.
std::vector<double> column_terms(uint32_t w, uint32_t n) {
  std::vector<double> t(w);
  for (uint32_t x = 0; x < w; ++x) t[x] = 128 + 56 * std::sin(2 * M_PI * (static_cast<double>(x) / w * 3 + 0.02 * n));
  return t;
}
std::vector<double> row_terms(uint32_t h) {
  std::vector<double> t(h);
  // A ramp from -20 on the top row to just under +20 on the bottom row, added to every column
  // term.
  for (uint32_t y = 0; y < h; ++y) t[y] = 40 * (static_cast<double>(y) / h - 0.5);
  return t;
}
uint8_t u_at(uint32_t x, uint32_t w, uint32_t n) {
  return clamp8(128 + 50 * std::cos(2 * M_PI * (static_cast<double>(x) / w * 2 + 0.01 * n)));
}
uint8_t v_at(uint32_t y, uint32_t h, uint32_t n) {
  return clamp8(128 + 50 * std::sin(2 * M_PI * (static_cast<double>(y) / h * 2 + 0.01 * n)));
}

// Block 0 at the left holds the most significant bit: with b = 16, x = 20 falls in block 1, which
// is bit 14.
bool in_number(uint32_t x, uint32_t y, uint32_t width, uint32_t number, uint8_t* value) {
  const uint32_t b = block_size(width);
  if (y >= b || x >= b * kNumberBits) return false;
  const int bit = kNumberBits - 1 - static_cast<int>(x / b);
  *value = ((number >> bit) & 1) != 0 ? kWhite : kBlack;
  return true;
}

}  // namespace

// For 1920x1080 this is 1920 * 1088 * 3 / 2 = 3133440 bytes.
size_t picture_size(uint32_t width, uint32_t height) {
  return static_cast<size_t>(align16(width)) * align16(height) * 3 / 2;
}

std::vector<uint8_t> picture_luma(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  const std::vector<double> col_d = column_terms(w, n), row_d = row_terms(h);
  std::vector<int> cols(w);
  for (uint32_t x = 0; x < w; ++x) cols[x] = static_cast<int>(std::lround(col_d[x]));
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = p.data() + static_cast<size_t>(y) * w;
    const int r = static_cast<int>(std::lround(row_d[y]));
    for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(std::clamp(cols[x] + r, 0, 255));
    uint8_t v;
    // The condition stops at the first x outside the strip, so the bars stay below the strip and
    // to the right of the 16 blocks.
    for (uint32_t x = 0; x < w && in_number(x, y, w, n, &v); ++x) row[x] = v;
  }
  return p;
}

void fill_picture(uint8_t* buf, size_t len, uint32_t fourcc, uint32_t w, uint32_t h, uint32_t n) {
  const size_t luma_size = static_cast<size_t>(align16(w)) * align16(h);
  // Every chroma write goes through put, which drops offsets at or past len, so a short buffer is
  // filled only as far as it reaches.
  auto put = [&](size_t at, uint8_t value) {
    if (at < len) buf[at] = value;
  };
  const std::vector<uint8_t> luma = picture_luma(w, h, n);
  std::fill(buf, buf + std::min(len, picture_size(w, h)), 0);
  // The loop stops at the first row that starts at or beyond len, and the last row copied is cut
  // off at len.
  for (uint32_t y = 0; y < h && static_cast<size_t>(y) * w < len; ++y) {
    const size_t at = static_cast<size_t>(y) * w;
    std::copy(luma.begin() + static_cast<std::ptrdiff_t>(at),
              luma.begin() + static_cast<std::ptrdiff_t>(at + std::min<size_t>(w, len - at)), buf + at);
  }
  const uint32_t cw = w / 2, ch = h / 2;
  std::vector<uint8_t> us(cw), vs(ch);
  for (uint32_t x = 0; x < cw; ++x) us[x] = u_at(2 * x, w, n);
  for (uint32_t y = 0; y < ch; ++y) vs[y] = v_at(2 * y, h, n);
  const size_t second = static_cast<size_t>(w / 2) * (align16(h) / 2);
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      uint8_t dummy;
      // Chroma under the number strip is set to 128, so the blocks carry no colour.
      const bool block = in_number(2 * x, 2 * y, w, n, &dummy);
      const uint8_t u = block ? 128 : us[x];
      const uint8_t v = block ? 128 : vs[y];
      const size_t il = luma_size + static_cast<size_t>(y) * w + 2 * x;
      const size_t pl = luma_size + static_cast<size_t>(y) * cw + x;
      // NV12 and NV21 differ only in the order within each pair; YU12 and YV12 differ only in
      // which plane comes first.
      switch (fourcc) {
        case kNV12: put(il, u); put(il + 1, v); break;
        case kNV21: put(il, v); put(il + 1, u); break;
        case kYU12: put(pl, u); put(second + pl, v); break;
        case kYV12: put(pl, v); put(second + pl, u); break;
        default: break;
      }
    }
  }
}

// b comes from the width passed in, so a scaled plane is read at its own scale. For each bit, the
// code averages the middle square of its block, from b/4 to 3b/4. A mean above 128 gives a 1, and
// a block wholly outside the plane gives 0. With b = 16, bit 0 samples x and y 4..11.
uint32_t read_number(const uint8_t* luma, uint32_t width, uint32_t height, uint32_t stride) {
  const uint32_t b = block_size(width);
  uint32_t n = 0;
  for (int bit = 0; bit < kNumberBits; ++bit) {
    const uint32_t x0 = static_cast<uint32_t>(bit) * b + b / 4, y0 = b / 4;
    uint32_t sum = 0, count = 0;
    for (uint32_t y = y0; y < y0 + b / 2 && y < height; ++y)
      for (uint32_t x = x0; x < x0 + b / 2 && x < width; ++x, ++count) sum += luma[static_cast<size_t>(y) * stride + x];
    n = (n << 1) | (count != 0 && sum / count > 128 ? 1u : 0u);
  }
  return n;
}

// Each output pixel is the mean of the source pixels its footprint covers, weighted by the
// overlap. Scaling 4 to 3 wide gives fx = 4/3, so output x = 1 covers 1.33..2.67 and takes sources
// 1 and 2 at weight 0.67 each.
std::vector<uint8_t> area_scale(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  if (sw == dw && sh == dh) return src;
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
  const double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  for (uint32_t y = 0; y < dh; ++y) {
    const double y0 = y * fy, y1 = (y + 1) * fy;
    for (uint32_t x = 0; x < dw; ++x) {
      const double x0 = x * fx, x1 = (x + 1) * fx;
      double sum = 0, area = 0;
      for (uint32_t sy = static_cast<uint32_t>(y0); sy < std::min<double>(std::ceil(y1), sh); ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (uint32_t sx = static_cast<uint32_t>(x0); sx < std::min<double>(std::ceil(x1), sw); ++sx) {
          const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
          sum += wx * wy * src[static_cast<size_t>(sy) * sw + sx];
          area += wx * wy;
        }
      }
      out[static_cast<size_t>(y) * dw + x] = clamp8(sum / area);
    }
  }
  return out;
}

// Identical planes, and n = 0, give 99 instead of an infinite value.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

}  // namespace lensport::sim
