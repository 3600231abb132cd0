#include "lbp_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // The taps, the column weights in pairs (w0, w1), then two rows of
  // horizontal sums for the row pass.
  const int64_t bytes = (int64_t{dw} + dh) * static_cast<int64_t>(sizeof(QkResizeTap)) +
                        (2 * int64_t{dw} + 2 * (int64_t{dw} + 8)) * static_cast<int64_t>(sizeof(uint16_t));
  const uint8_t* before = c->resizeTables;
  if (bytes > INT32_MAX ||
      !qkGrowScratch(c->resizeTables, c->resizeTablesBytes, static_cast<int32_t>(bytes)))
    return nullptr;
  auto* cols = reinterpret_cast<QkResizeTap*>(c->resizeTables);
  const int32_t sizes[4] = {c->srcWidth, c->srcHeight, dw, dh};
  if (c->resizeTables != before || memcmp(sizes, c->resizeFor, sizeof sizes) != 0) {
    Taps(cols, dw, static_cast<double>(c->srcWidth) / dw);
    Taps(cols + dw, dh, static_cast<double>(c->srcHeight) / dh);
    int16_t* pairs = reinterpret_cast<int16_t*>(cols + dw + dh);
    for (int32_t x = 0; x < dw; ++x) {
      pairs[2 * x] = cols[x].w0;
      pairs[2 * x + 1] = cols[x].w1;
    }
    memcpy(c->resizeFor, sizes, sizeof sizes);
  }
  return cols;
}

namespace {

// Horizontal pass of one source row: (p(ix) w0 + p(ix + 1) w1) >> 4 per
// output column, which fits 16 bits (255 x 2049 >> 4). A column whose right
// neighbour lies outside the row reads its own pixel with both weights.
void ResizeRow(const uint8_t* row, int32_t sw, const QkResizeTap* cols, const int16_t* pairs,
               int32_t dw, uint16_t* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  // Each pair of neighbours is loaded as one 16-bit word and weighed by
  // madd, while the pair lies inside the row.
  const __m128i zero = _mm_setzero_si128();
  auto word = [&](int32_t i) {
    uint16_t v;
    memcpy(&v, row + cols[i].index, 2);
    return static_cast<int>(v);
  };
  while (x + 8 <= dw && cols[x + 7].index + 1 < sw) {
    __m128i bytes = _mm_cvtsi32_si128(word(x));
    bytes = _mm_insert_epi16(bytes, word(x + 1), 1);
    bytes = _mm_insert_epi16(bytes, word(x + 2), 2);
    bytes = _mm_insert_epi16(bytes, word(x + 3), 3);
    bytes = _mm_insert_epi16(bytes, word(x + 4), 4);
    bytes = _mm_insert_epi16(bytes, word(x + 5), 5);
    bytes = _mm_insert_epi16(bytes, word(x + 6), 6);
    bytes = _mm_insert_epi16(bytes, word(x + 7), 7);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x)));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packs_epi32(_mm_srli_epi32(lo, 4), _mm_srli_epi32(hi, 4)));
    x += 8;
  }
#else
  (void)pairs;
#endif
  for (; x < dw; ++x) {
    const QkResizeTap& t = cols[x];
    const int32_t x1 = t.index + 1 < sw ? t.index + 1 : t.index;
    const uint32_t w0 = static_cast<uint16_t>(t.w0), w1 = static_cast<uint16_t>(t.w1);
    out[x] = static_cast<uint16_t>((row[t.index] * w0 + row[x1] * w1) >> 4);
  }
}

// Vertical pass of one output row: ((wy0 h0) >> 16) + ((wy1 h1) >> 16),
// rounded down on the columns of whole groups of eight and to nearest on
// the rest; the low eight bits are stored.
void ResizeColumns(const uint16_t* h0, const uint16_t* h1, uint32_t wy0, uint32_t wy1, int32_t dw,
                   uint8_t* out) {
  const int32_t vectorCols = dw / 8 * 8;
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i v0 = _mm_set1_epi16(static_cast<int16_t>(wy0));
  const __m128i v1 = _mm_set1_epi16(static_cast<int16_t>(wy1));
  const __m128i low8 = _mm_set1_epi16(0xFF);
  for (; x < vectorCols; x += 8) {
    const __m128i a = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + x)), v0);
    const __m128i b = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + x)), v1);
    const __m128i v = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(a, b), 2), low8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
  }
#endif
  for (; x < dw; ++x) {
    const uint32_t a = (wy0 * h0[x]) >> 16, b = (wy1 * h1[x]) >> 16;
    out[x] = static_cast<uint8_t>(x < vectorCols ? (a + b) >> 2 : (a + b + 2) >> 2);
  }
}

}  // namespace

void qkResizeImageScalar(LBPContext* c) {
  const int32_t sw = c->srcWidth, sh = c->srcHeight, dw = c->scaledWidth, dh = c->scaledHeight;
  if (sw == dw && sh == dh) {
    memcpy(c->resizeDst, c->resizeSrc, static_cast<size_t>(sw) * static_cast<size_t>(sh));
    return;
  }
  QkResizeTap* cols = qkResizeTaps(c);
  if (!cols) return;
  const QkResizeTap* rows = cols + dw;
  // Each source row is weighed across once, into one of two row buffers:
  // consecutive output rows share their source rows.
  const int16_t* pairs = reinterpret_cast<const int16_t*>(cols + dw + dh);
  uint16_t* sums[2];
  sums[0] = reinterpret_cast<uint16_t*>(cols + dw + dh) + 2 * dw;
  sums[1] = sums[0] + dw + 8;
  int32_t held[2] = {-1, -1};
  const uint8_t* src = c->resizeSrc;
  auto rowSums = [&](int32_t r, int32_t keep) -> const uint16_t* {
    for (int k = 0; k < 2; ++k)
      if (held[k] == r) return sums[k];
    // Never overwrite the row the same output row still needs.
    const int k = held[0] == keep ? 1 : 0;
    ResizeRow(src + static_cast<size_t>(r) * static_cast<size_t>(sw), sw, cols, pairs, dw, sums[k]);
    held[k] = r;
    return sums[k];
  };
  for (int32_t y = 0; y < dh; ++y) {
    const QkResizeTap& ry = rows[y];
    const int32_t y0 = ry.index, y1 = y0 + 1 < sh ? y0 + 1 : y0;
    const uint16_t* h0 = rowSums(y0, -1);
    const uint16_t* h1 = rowSums(y1, y0);
    ResizeColumns(h0, h1, static_cast<uint16_t>(ry.w0), static_cast<uint16_t>(ry.w1), dw,
                  c->resizeDst + static_cast<size_t>(y) * static_cast<size_t>(dw));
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
