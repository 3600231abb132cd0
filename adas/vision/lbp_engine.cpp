#include "lbp_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <climits>

#include "lbp_models.h"

int32_t qkRound(double v) {
  return v >= 0 ? static_cast<int32_t>(v + 0.5) : static_cast<int32_t>(v - 0.5);
}
int32_t qkFloor(float v) { return static_cast<int32_t>(v); }
QkSize qkSize(int32_t width, int32_t height) { return QkSize{width, height}; }
QkPoint qkPoint(int32_t x, int32_t y) { return QkPoint{x, y}; }
QkRect qkRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  return QkRect{x, y, width, height};
}

LBPContext* qkInitialLBPContext(int32_t width, int32_t height, char (*)[128], int32_t count) {
  auto* c = static_cast<LBPContext*>(calloc(1, sizeof(LBPContext)));
  if (!c) return nullptr;
  c->width = c->scaledWidth = width;
  c->height = c->scaledHeight = height;
  const size_t cells = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0);
  c->scaledImage = static_cast<uint8_t*>(calloc(cells + 1, 1));
  c->lbpImage = static_cast<uint8_t*>(calloc(2 * cells + 2, 1));
  c->detectorCount = count;
  c->detectors = static_cast<LBPCascadeClassifiers*>(
      calloc(kLbpModelCount, sizeof(LBPCascadeClassifiers)));
  if (!c->scaledImage || !c->lbpImage || !c->detectors) {
    qkReleaseLBPContext(c);
    return nullptr;
  }
  c->imageCells = static_cast<int64_t>(cells);
  for (int i = 0; i < kLbpModelCount; ++i) c->detectors[i] = *lbpModels[i];
  c->detectIndex = 0;
  return c;
}

LBPContext* qkInitialLBPContextTrack(int32_t width, int32_t height, char (*names)[128],
                                     int32_t count) {
  return qkInitialLBPContext(width, height, names, count);
}

void qkReleaseLBPContext(LBPContext* context) {
  if (!context) return;
  free(context->resizeTables);
  free(context->schedule);
  free(context->detectors);
  free(context->lbpImage);
  free(context->scaledImage);
  free(context);
}

bool qkGrowScratch(uint8_t*& block, int32_t& capacity, int32_t bytes) {
  if (bytes <= capacity && block) return true;
  free(block);
  block = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes > 0 ? bytes : 1)));
  capacity = block ? bytes : 0;
  return block != nullptr;
}

bool qkBindImage(LBPContext* c, uint8_t* image, int32_t cols, int32_t rows) {
  if (cols < 0 || rows < 0) return false;
  const int64_t cells = int64_t{cols} * rows;
  if (cells > int64_t{c->width} * c->height) {
    // One extra cell: the feature image's last strip writes its two zero
    // cells just past the last row.
    if (cells <= c->imageCells) {
      // Buffers that already hold this many cells are cleared as fresh ones
      // would be: the same bytes without an allocation per tracked car.
      memset(c->scaledImage, 0, static_cast<size_t>(cells) + 1);
      memset(c->lbpImage, 0, 2 * static_cast<size_t>(cells) + 2);
    } else {
      auto* scaled = static_cast<uint8_t*>(calloc(static_cast<size_t>(cells) + 1, 1));
      auto* lbp = static_cast<uint8_t*>(calloc(2 * static_cast<size_t>(cells) + 2, 1));
      if (!scaled || !lbp) {
        free(scaled);
        free(lbp);
        return false;
      }
      free(c->scaledImage);
      free(c->lbpImage);
      c->scaledImage = scaled;
      c->lbpImage = lbp;
      c->imageCells = cells;
    }
  }
  c->width = c->scaledWidth = cols;
  c->height = c->scaledHeight = rows;
  c->image = image;
  return true;
}

namespace {

void Taps(QkResizeTap* taps, int32_t dst, double scale) {
  for (int32_t x = 0; x < dst; ++x) {
    const float f = static_cast<float>((x + 0.5) * scale - 0.5);
    const int32_t i = static_cast<int32_t>(f);
    const float a = f - static_cast<float>(i);
    taps[x] = QkResizeTap{i, static_cast<int16_t>(qkRound(static_cast<double>((1.0f - a) * 2048.0f))),
                          static_cast<int16_t>(qkRound(static_cast<double>(a * 2048.0f)))};
  }
}

}  // namespace

QkResizeTap* qkResizeTaps(LBPContext* c) {
  const int32_t dw = c->scaledWidth, dh = c->scaledHeight;
  const int64_t bytes = (int64_t{dw} + dh) * static_cast<int64_t>(sizeof(QkResizeTap));
  if (bytes > INT32_MAX ||
      !qkGrowScratch(c->resizeTables, c->resizeTablesBytes, static_cast<int32_t>(bytes)))
    return nullptr;
  auto* cols = reinterpret_cast<QkResizeTap*>(c->resizeTables);
  Taps(cols, dw, static_cast<double>(c->srcWidth) / dw);
  Taps(cols + dw, dh, static_cast<double>(c->srcHeight) / dh);
  return cols;
}

void qkResizeImageScalar(LBPContext* c) {
  const int32_t sw = c->srcWidth, sh = c->srcHeight, dw = c->scaledWidth, dh = c->scaledHeight;
  if (sw == dw && sh == dh) {
    memcpy(c->resizeDst, c->resizeSrc, static_cast<size_t>(sw) * static_cast<size_t>(sh));
    return;
  }
  const QkResizeTap* cols = qkResizeTaps(c);
  if (!cols) return;
  const QkResizeTap* rows = cols + dw;
  const uint8_t* src = c->resizeSrc;
  // Columns in whole groups of eight take the vector path's rounding.
  const int32_t vectorCols = dw / 8 * 8;
  for (int32_t y = 0; y < dh; ++y) {
    const QkResizeTap& ry = rows[y];
    const int32_t y0 = ry.index, y1 = y0 + 1 < sh ? y0 + 1 : y0;
    const uint8_t* r0 = src + static_cast<size_t>(y0) * static_cast<size_t>(sw);
    const uint8_t* r1 = src + static_cast<size_t>(y1) * static_cast<size_t>(sw);
    uint8_t* out = c->resizeDst + static_cast<size_t>(y) * static_cast<size_t>(dw);
    for (int32_t x = 0; x < dw; ++x) {
      const QkResizeTap& cx = cols[x];
      const int32_t x0 = cx.index, x1 = x0 + 1 < sw ? x0 + 1 : x0;
      const uint32_t w0 = static_cast<uint16_t>(cx.w0), w1 = static_cast<uint16_t>(cx.w1);
      const uint32_t top = r0[x0] * w0 + r0[x1] * w1;
      const uint32_t bottom = r1[x0] * w0 + r1[x1] * w1;
      const uint32_t a = (static_cast<uint32_t>(static_cast<uint16_t>(ry.w0)) * (top >> 4)) >> 16;
      const uint32_t b = (static_cast<uint32_t>(static_cast<uint16_t>(ry.w1)) * (bottom >> 4)) >> 16;
      out[x] = static_cast<uint8_t>(x < vectorCols ? (a + b) >> 2 : (a + b + 2) >> 2);
    }
  }
}

namespace {

constexpr int kDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

}  // namespace

namespace {

constexpr int32_t kBlockRing = 5;    // block rows y - 2 .. y + 2 of a cell row y
constexpr int32_t kBlockChunk = 128; // cell columns per pass over the rows

// Block value of the 2x2 pixels at (u, v), each pixel divided by 4 first.
inline uint8_t BlockAt(const uint8_t* r0, const uint8_t* r1, int32_t u) {
  return static_cast<uint8_t>((r0[u] >> 2) + (r0[u + 1] >> 2) + (r1[u] >> 2) + (r1[u + 1] >> 2));
}

// True codes of the cells [cs, ce) of every row: all the pixels they read
// lie inside the image. The block rows needed are kept in a small ring.
void TrueCodes(const uint8_t* p, uint8_t* out, int32_t W, int32_t H, int32_t cs, int32_t ce) {
  uint8_t ring[kBlockRing][kBlockChunk + 4];
  const int32_t u0 = cs - 2, bw = ce - cs + 4;  // block columns u0 .. u0 + bw - 1
  auto blockRow = [&](int32_t v) {
    const uint8_t* r0 = p + static_cast<size_t>(v) * static_cast<size_t>(W) + u0;
    uint8_t* b = ring[v % kBlockRing];
    for (int32_t i = 0; i < bw; ++i) b[i] = BlockAt(r0, r0 + W, i);
  };
  for (int32_t v = 0; v < 4; ++v) blockRow(v);
  for (int32_t y = 2; y <= H - 4; ++y) {
    blockRow(y + 2);
    const uint8_t* bu = ring[(y - 2) % kBlockRing];
    const uint8_t* bm = ring[y % kBlockRing];
    const uint8_t* bd = ring[(y + 2) % kBlockRing];
    const uint8_t* mid = p + static_cast<size_t>(y) * static_cast<size_t>(W);
    const uint8_t* up = mid - W;
    const uint8_t* dn = mid + W;
    uint8_t* row = out + 2 * (static_cast<size_t>(y) * static_cast<size_t>(W));
    for (int32_t x = cs; x < ce; ++x) {
      const int32_t i = x - u0;
      const uint8_t c = mid[x], b = bm[i];
      // Bits 0 to 7: left, lower left, below, lower right, right, upper
      // right, above, upper left.
      const int32_t pc = (mid[x - 1] >= c) | (dn[x - 1] >= c) << 1 | (dn[x] >= c) << 2 |
                         (dn[x + 1] >= c) << 3 | (mid[x + 1] >= c) << 4 | (up[x + 1] >= c) << 5 |
                         (up[x] >= c) << 6 | (up[x - 1] >= c) << 7;
      const int32_t bc = (bm[i - 2] >= b) | (bd[i - 2] >= b) << 1 | (bd[i] >= b) << 2 |
                         (bd[i + 2] >= b) << 3 | (bm[i + 2] >= b) << 4 | (bu[i + 2] >= b) << 5 |
                         (bu[i] >= b) << 6 | (bu[i - 2] >= b) << 7;
      row[2 * x] = static_cast<uint8_t>(pc);
      row[2 * x + 1] = static_cast<uint8_t>(bc);
    }
  }
}

}  // namespace

// As the vector form walks it: strips of 16 source columns 11 apart, the
// last three computed cells of a strip seeing zeros right of its 16 columns
// and two zero cells following; cells no strip reaches keep their bytes.
// Each strip but the last has its last five cells overwritten by the next
// one with true codes, so the result is: true codes up to the last strip's
// twelfth column, that strip's three padded cells, its two zero cells.
void qkComputeLBPImgScalar(LBPContext* c) {
  const int32_t W = c->scaledWidth, H = c->scaledHeight;
  if (W < 16 || H < 6) return;
  const uint8_t* p = c->resizeDst;
  uint8_t* out = c->lbpImage;
  const int32_t x0 = (W - 16) / 11 * 11;  // the last strip
  for (int32_t cs = 2; cs <= x0 + 12; cs += kBlockChunk)
    TrueCodes(p, out, W, H, cs, std::min(x0 + 13, cs + kBlockChunk));

  // Pixel of the last strip, zero right of its 16 columns.
  auto px = [&](int32_t x, int32_t y) -> int32_t {
    return x > x0 + 15 ? 0 : p[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
  };
  auto block = [&](int32_t x, int32_t y) {
    return (px(x, y) >> 2) + (px(x + 1, y) >> 2) + (px(x, y + 1) >> 2) + (px(x + 1, y + 1) >> 2);
  };
  for (int32_t y = 2; y <= H - 4; ++y) {
    uint8_t* row = out + 2 * (static_cast<size_t>(y) * static_cast<size_t>(W));
    for (int32_t x = x0 + 13; x <= x0 + 15; ++x) {
      const int32_t centre = px(x, y), b = block(x, y);
      int32_t pc = 0, bc = 0;
      for (int k = 0; k < 8; ++k) {
        if (px(x + kDx[k], y + kDy[k]) >= centre) pc |= 1 << k;
        if (block(x + 2 * kDx[k], y + 2 * kDy[k]) >= b) bc |= 1 << k;
      }
      row[2 * x] = static_cast<uint8_t>(pc);
      row[2 * x + 1] = static_cast<uint8_t>(bc);
    }
    // The two zero cells follow in memory, into the next row where the
    // strip ends at the right edge.
    memset(row + 2 * (x0 + 16), 0, 4);
  }
}

void qkComputeLBPImg(LBPContext* c) {
  const int32_t W = c->scaledWidth, H = c->scaledHeight;
  if (W < 8 || H < 3) return;
  const uint8_t* p = c->resizeDst;
  for (int32_t x0 = 0; x0 <= W - 8; x0 += 6) {
    auto px = [&](int32_t x, int32_t y) -> int32_t {
      return x > x0 + 7 ? 0 : p[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
    };
    for (int32_t y = 1; y <= H - 2; ++y) {
      uint8_t* row = c->lbpImage + static_cast<size_t>(y) * static_cast<size_t>(W);
      for (int32_t x = x0 + 1; x <= x0 + 7; ++x) {
        int32_t code = 0;
        for (int k = 0; k < 8; ++k)
          if (px(x + kDx[k], y + kDy[k]) >= px(x, y)) code |= 1 << k;
        row[x] = static_cast<uint8_t>(code);
      }
      row[x0 + 8] = 0;
    }
  }
}

#if defined(__ARM_NEON)
void qkResizeImage(LBPContext* c) { qkResizeImageVector(c); }
void qkComputeLBPImgNeon(LBPContext* c) { qkComputeLBPImgVector(c); }
#else
void qkResizeImage(LBPContext* c) { qkResizeImageScalar(c); }
void qkComputeLBPImgNeon(LBPContext* c) { qkComputeLBPImgScalar(c); }
#endif
