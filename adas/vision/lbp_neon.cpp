// The vector forms of the resampling and the feature image. Built natively
// for ARM targets with NEON; on other hosts only the tests build them, over
// an emulation of the same instructions, to hold them to the portable forms.
#include <cstring>

#include "lbp_engine.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

namespace {

// One row of one 16-column strip as vectors: lane i is column x0 + i, and
// what lies right of the strip reads as 0.
uint8x16_t Row(const uint8_t* p, int32_t W, int32_t x0, int32_t y) {
  return vld1q_u8(p + static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x0));
}

// Block values of a strip row: the quarters of a 2 x 2 block, summed.
uint8x16_t Blocks(uint8x16_t top, uint8x16_t bottom) {
  const uint8x16_t zero = vdupq_n_u8(0);
  const uint8x16_t t = vshrq_n_u8(top, 2), b = vshrq_n_u8(bottom, 2);
  const uint8x16_t tr = vextq_u8(t, zero, 1), br = vextq_u8(b, zero, 1);
  return vaddq_u8(vaddq_u8(t, tr), vaddq_u8(b, br));
}

// Code of the centre row against its rows above and below, neighbours `d`
// lanes away, in the bit order left, lower left, below, lower right, right,
// upper right, above, upper left.
template <int d>
uint8x16_t Code(uint8x16_t above, uint8x16_t centre, uint8x16_t below) {
  const uint8x16_t zero = vdupq_n_u8(0);
  const uint8x16_t n[8] = {
      vextq_u8(zero, centre, 16 - d), vextq_u8(zero, below, 16 - d), below,
      vextq_u8(below, zero, d),       vextq_u8(centre, zero, d),     vextq_u8(above, zero, d),
      above,                          vextq_u8(zero, above, 16 - d),
  };
  uint8x16_t code = vdupq_n_u8(0);
  for (int k = 0; k < 8; ++k)
    code = vorrq_u8(code, vandq_u8(vcgeq_u8(n[k], centre), vdupq_n_u8(static_cast<uint8_t>(1 << k))));
  return code;
}

}  // namespace

// Strips of 16 columns 11 apart, one row a step: the lanes 2 to 15 give the
// cells x0 + 2 ... x0 + 15 and two zero lanes follow, stored interleaved as
// the portable form writes them.
void qkComputeLBPImgVector(LBPContext* c) {
  const int32_t W = c->scaledWidth, H = c->scaledHeight;
  if (W < 16 || H < 6) return;
  const uint8_t* p = c->resizeDst;
  const uint8x16_t zero = vdupq_n_u8(0);
  for (int32_t x0 = 0; x0 <= W - 16; x0 += 11) {
    for (int32_t y = 2; y <= H - 4; ++y) {
      uint8x16_t r[6];  // rows y - 2 ... y + 3
      for (int i = 0; i < 6; ++i) r[i] = Row(p, W, x0, y - 2 + i);
      const uint8x16_t pixel = Code<1>(r[1], r[2], r[3]);
      const uint8x16_t block = Code<2>(Blocks(r[0], r[1]), Blocks(r[2], r[3]), Blocks(r[4], r[5]));
      uint8x16x2_t cells;
      cells.val[0] = vextq_u8(pixel, zero, 2);
      cells.val[1] = vextq_u8(block, zero, 2);
      vst2q_u8(c->lbpImage + 2 * (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x0) + 2),
               cells);
    }
  }
}

// Eight output pixels a step in 32-bit lanes; the columns left over at the
// right end are rounded as the portable form rounds them.
void qkResizeImageVector(LBPContext* c) {
  const int32_t sw = c->srcWidth, sh = c->srcHeight, dw = c->scaledWidth, dh = c->scaledHeight;
  if (sw == dw && sh == dh) {
    memcpy(c->resizeDst, c->resizeSrc, static_cast<size_t>(sw) * static_cast<size_t>(sh));
    return;
  }
  const QkResizeTap* cols = qkResizeTaps(c);
  if (!cols) return;
  const QkResizeTap* rows = cols + dw;
  const uint8_t* src = c->resizeSrc;
  const int32_t vectorCols = dw / 8 * 8;
  for (int32_t y = 0; y < dh; ++y) {
    const QkResizeTap& ry = rows[y];
    const int32_t y0 = ry.index, y1 = y0 + 1 < sh ? y0 + 1 : y0;
    const uint8_t* r0 = src + static_cast<size_t>(y0) * static_cast<size_t>(sw);
    const uint8_t* r1 = src + static_cast<size_t>(y1) * static_cast<size_t>(sw);
    uint8_t* out = c->resizeDst + static_cast<size_t>(y) * static_cast<size_t>(dw);
    const uint32x4_t wy0 = vdupq_n_u32(static_cast<uint16_t>(ry.w0));
    const uint32x4_t wy1 = vdupq_n_u32(static_cast<uint16_t>(ry.w1));
    for (int32_t x = 0; x < vectorCols; x += 8) {
      // The two source columns of each output pixel, gathered.
      uint16_t a0[8], a1[8], b0[8], b1[8], w0[8], w1[8];
      for (int i = 0; i < 8; ++i) {
        const QkResizeTap& t = cols[x + i];
        const int32_t x1 = t.index + 1 < sw ? t.index + 1 : t.index;
        a0[i] = r0[t.index];
        a1[i] = r0[x1];
        b0[i] = r1[t.index];
        b1[i] = r1[x1];
        w0[i] = static_cast<uint16_t>(t.w0);
        w1[i] = static_cast<uint16_t>(t.w1);
      }
      const uint16x8_t vw0 = vld1q_u16(w0), vw1 = vld1q_u16(w1);
      const uint16x8_t va0 = vld1q_u16(a0), va1 = vld1q_u16(a1);
      const uint16x8_t vb0 = vld1q_u16(b0), vb1 = vld1q_u16(b1);
      uint16x4_t half[2];
      for (int h = 0; h < 2; ++h) {
        const uint16x4_t w0h = h ? vget_high_u16(vw0) : vget_low_u16(vw0);
        const uint16x4_t w1h = h ? vget_high_u16(vw1) : vget_low_u16(vw1);
        uint32x4_t top = vmull_u16(h ? vget_high_u16(va0) : vget_low_u16(va0), w0h);
        top = vmlal_u16(top, h ? vget_high_u16(va1) : vget_low_u16(va1), w1h);
        uint32x4_t bottom = vmull_u16(h ? vget_high_u16(vb0) : vget_low_u16(vb0), w0h);
        bottom = vmlal_u16(bottom, h ? vget_high_u16(vb1) : vget_low_u16(vb1), w1h);
        const uint32x4_t a = vshrq_n_u32(vmulq_u32(wy0, vshrq_n_u32(top, 4)), 16);
        const uint32x4_t b = vshrq_n_u32(vmulq_u32(wy1, vshrq_n_u32(bottom, 4)), 16);
        half[h] = vmovn_u32(vshrq_n_u32(vaddq_u32(a, b), 2));
      }
      vst1_u8(out + x, vmovn_u16(vcombine_u16(half[0], half[1])));
    }
    for (int32_t x = vectorCols; x < dw; ++x) {
      const QkResizeTap& t = cols[x];
      const int32_t x0 = t.index, x1 = x0 + 1 < sw ? x0 + 1 : x0;
      const uint32_t w0 = static_cast<uint16_t>(t.w0), w1 = static_cast<uint16_t>(t.w1);
      const uint32_t top = r0[x0] * w0 + r0[x1] * w1;
      const uint32_t bottom = r1[x0] * w0 + r1[x1] * w1;
      const uint32_t a = (static_cast<uint32_t>(static_cast<uint16_t>(ry.w0)) * (top >> 4)) >> 16;
      const uint32_t b = (static_cast<uint32_t>(static_cast<uint16_t>(ry.w1)) * (bottom >> 4)) >> 16;
      out[x] = static_cast<uint8_t>((a + b + 2) >> 2);
    }
  }
}
