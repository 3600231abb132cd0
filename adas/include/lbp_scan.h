// The LBP detection scan: stage evaluation, one scale, the multi-scale scan,
// the two rectangle predicates and the engine's own hit grouping.
#pragma once

#include <cstdint>

#include "lbp_engine.h"

enum : int32_t { kQkMaxHits = 1000 };

struct QkScannerRtl {
  QkRect rects[kQkMaxHits];
  float labels[kQkMaxHits];
  int32_t count;  // set to 0 by the caller before a scan
};

// 1 when the window at cell (x, y) passes every stage of model `model`,
// else minus the first failing stage. An unusable model rejects everything.
int32_t qkLBPRunStageEvaluatorS(const LBPContext* context, int32_t x, int32_t y, int32_t model);
void qkLBPClassifierScanS(LBPContext* context, float factor, QkSize window, QkScannerRtl* hits,
                          int32_t model);
// Scans `image` with model detectIndex. A step of 1 or less, or a minimum
// window that cannot fit the image, scans nothing.
void qkLBPScan(LBPContext* context, QkScannerRtl* hits, float step, QkSize minWindow, int32_t unused);

bool qkSimilarRects(QkRect a, QkRect b, double eps);
bool qkSmallRectsInLarge(QkRect a, QkRect b, double eps);
void qkFlterOverlapWindow(QkScannerRtl* hits, int32_t minGroup);
