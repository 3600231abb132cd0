// The LBP engine: its context (buffers, the four night models, the models
// in use), the resampling and the two-channel feature image the stage
// evaluators read.
#pragma once

#include <cstdint>

#include "lbp_model.h"

struct QkSize {
  int32_t width, height;
};
struct QkPoint {
  int32_t x, y;
};
struct QkRect {
  int32_t x, y, width, height;
};

struct LBPContext {
  uint8_t* image;  // the gray image to scan, row stride = width; the caller's
  int32_t width, height;
  int32_t srcWidth, srcHeight;
  uint8_t* scaledImage;
  int32_t scaledWidth, scaledHeight;
  uint8_t* lbpImage;  // 2 bytes a cell: pixel code, block code
  int32_t detectorCount;
  int32_t detectIndex;
  int32_t trackIndex;
  LBPCascadeClassifiers* detectors;  // copies of the built-in headers
  uint8_t* resizeSrc;
  uint8_t* resizeDst;
  // Kept from call to call and only grown, so that a steady scene
  // allocates nothing: the resampler's index and weight tables and the
  // tracking scan's schedule (factor, mode, budget per scale).
  uint8_t* resizeTables;
  int32_t resizeTablesBytes;
  uint8_t* schedule;
  int32_t scheduleBytes;
  // Cells scaledImage and lbpImage were allocated for; width x height is
  // only the image bound last, so binding images of changing sizes in turn
  // (tracked cars) reuses the buffers instead of reallocating them.
  int64_t imageCells;
  // Source and destination sizes the resampler's tables in resizeTables
  // were made for: a scan resamples to the same few sizes frame after frame.
  int32_t resizeFor[4];
};

// Halves away from zero.
int32_t qkRound(double v);
// Truncates toward zero.
int32_t qkFloor(float v);
QkSize qkSize(int32_t width, int32_t height);
QkPoint qkPoint(int32_t x, int32_t y);
QkRect qkRect(int32_t x, int32_t y, int32_t width, int32_t height);

// Both create a context whose buffers fit width x height images and which
// holds the four built-in models; null when memory runs out.
LBPContext* qkInitialLBPContext(int32_t width, int32_t height, char (*names)[128], int32_t count);
LBPContext* qkInitialLBPContextTrack(int32_t width, int32_t height, char (*names)[128],
                                     int32_t count);
void qkReleaseLBPContext(LBPContext* context);

// Binds a cols x rows image to the context for a scan: zero-fills
// scaledImage and lbpImage, grown when they are smaller, when the image has
// more cells than the last bound one, then sets image, width, height and the
// scaled size. False, with the context unchanged, when the buffers cannot
// grow.
bool qkBindImage(LBPContext* context, uint8_t* image, int32_t cols, int32_t rows);

// Grows one of the kept scratch blocks to `bytes`; false when memory runs
// out (the block is then missing).
bool qkGrowScratch(uint8_t*& block, int32_t& capacity, int32_t bytes);

// resizeSrc (srcWidth x srcHeight) into resizeDst (scaledWidth x
// scaledHeight), never larger than the source.
void qkResizeImage(LBPContext* context);
// The feature image of resizeDst into lbpImage.
void qkComputeLBPImgNeon(LBPContext* context);
// Pixel codes only, one byte a cell; nothing calls it.
void qkComputeLBPImg(LBPContext* context);

// The portable forms and the vector forms (NEON, 16 columns a step for
// the feature image, 8 output pixels a step for the resampling), which must
// give the same bytes. The library takes the vector forms on ARM targets
// with NEON and the portable ones elsewhere.
void qkResizeImageScalar(LBPContext* context);
void qkComputeLBPImgScalar(LBPContext* context);
void qkResizeImageVector(LBPContext* context);
void qkComputeLBPImgVector(LBPContext* context);

// Source index and 11-bit weights of one output column or row.
struct QkResizeTap {
  int32_t index;
  int16_t w0, w1;
};
// The resampler's tables for the context's current sizes, columns then
// rows, kept in the context; null when they cannot grow.
QkResizeTap* qkResizeTaps(LBPContext* context);
