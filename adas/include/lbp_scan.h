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

// ---- tracking scans ----

// 1 when the first `budget` stages of model `model` pass at `origin`, else
// minus the first failing stage. The budget is held to the model's stage
// count; an unusable model rejects everything.
int32_t qkLBPRunStageEvaluatorTrack(const LBPContext* context, QkPoint origin, int32_t model,
                                    int32_t budget);
// One scale of the tracking scan with model trackIndex: step 1 in mode 3,
// else the mode itself; accepted windows get label 1.0.
void qkLBPClassifierScanTrack(LBPContext* context, float factor, QkSize window,
                              QkScannerRtl* hits, int32_t mode, int32_t budget,
                              int32_t targetWidth);
// The tracking scan over the context's bound search image: every usable
// scale, with the dense mode and the smaller budgets on the scales whose
// window is nearest `target`.width. A step of 1 or less, or a minimum
// window that cannot fit the image, scans nothing.
void qkLBPTrackScan(LBPContext* context, QkScannerRtl* hits, float step, QkSize minWindow,
                    QkSize searchSize, QkSize target, float unused);

// The engine's simpler tracking scan, which nothing calls: all stages, a
// window counts when more than 15 (model 3: 14) pass.
int32_t qkLBPRunStageEvaluatorTrack(const LBPContext* context, int32_t x, int32_t y,
                                    int32_t model);
void qkLBPClassifierScanTrack(LBPContext* context, float factor, QkSize window,
                              QkScannerRtl* hits);
void qkLBPTrackScan(LBPContext* context, QkScannerRtl* hits, float step, QkSize minWindow,
                    QkSize maxSize);

// Schedule of the tracking scan, exposed for tests: `count` usable scales
// and, per scale, its factor, step mode and stage budget.
struct QkTrackSchedule {
  int32_t count;
  int32_t best;
  const float* factors;
  const int32_t* modes;
  const int32_t* budgets;
};
QkTrackSchedule qkLBPTrackSchedule(LBPContext* context, float step, QkSize minWindow,
                                   QkSize searchSize, int32_t targetWidth);
