// Haar cascade models: the compiled-in table formats, the loaded cascade
// and its fixed-point evaluation form (thresholds and votes x128, feature
// thresholds and rectangle weights x1024).
#pragma once

#include <cstdint>

#include "vision_types.h"

enum : uint32_t { kHaarCascadeTag = 0x42500000u };

// ---- compiled-in tables (little-endian, target layout) ----

struct CascadePara {  // 32 bytes
  int32_t featureCount;
  uint32_t flags;
  int32_t stageCount;
  int32_t windowWidth;
  int32_t windowHeight;
  int32_t realWidth;
  int32_t realHeight;
  float scale;
};

struct StagePara {  // 20 bytes
  int32_t count;
  float threshold;
  int32_t next;
  int32_t child;
  int32_t parent;
};

struct FeaturePara {  // 16 bytes
  float threshold;
  int16_t left;
  int16_t right;
  float alpha0;  // vote when the feature value is below the threshold
  float alpha1;
};

struct HaarRect {  // 6 bytes
  uint8_t x;
  uint8_t y;
  uint8_t width;
  uint8_t height;
  int16_t weight;
};

struct HaarFeature {  // 24 bytes
  int32_t channel;
  HaarRect rect[3];
  uint8_t pad[2];
};

static_assert(sizeof(CascadePara) == 32);
static_assert(sizeof(StagePara) == 20);
static_assert(sizeof(FeaturePara) == 16);
static_assert(sizeof(HaarFeature) == 24);

// ---- evaluation form: one block ----

struct HidHaarFeature {
  uint32_t channel;
  int32_t threshold1024;
  struct {
    uint8_t x, y, width, height;
    int32_t weight;
  } rect[3];
};

struct HidHaarTreeNode {
  struct {
    int32_t* p0;  // top-left, top-right, bottom-left, bottom-right corners
    int32_t* p1;
    int32_t* p2;
    int32_t* p3;
    int32_t weight;
  } rect[3];
  // threshold1024 x windowArea, kept wide so large windows cannot overflow.
  int64_t threshold;
  int32_t left;
  int32_t right;
  int32_t rectCount;
};

struct HidHaarClassifier {
  int32_t count;
  HidHaarTreeNode* nodes;
  int32_t* votes;
};

struct HidHaarStageClassifier {
  int32_t count;
  int32_t threshold;
  HidHaarClassifier* classifiers;
};

struct HidHaarClassifierCascade {
  int32_t count;
  int32_t hasSecondChannel;
  int32_t windowArea;
  HidHaarStageClassifier* stages;
  int32_t* pq0;
  int32_t* pq1;
  int32_t* pq2;
  int32_t* pq3;
  int32_t* p0;
  int32_t* p1;
  int32_t* p2;
  int32_t* p3;
  HidHaarFeature* features;
};

// ---- loaded cascade ----

struct HaarClassifier {
  int32_t count;  // nodes; always 1
  HaarFeature* feature;
  float* threshold;
  int32_t* left;
  int32_t* right;
  float* alpha;
};

struct HaarStageClassifier {
  int32_t count;
  float threshold;
  HaarClassifier* classifiers;
  int32_t next;
  int32_t child;
  int32_t parent;
};

struct HaarClassifierCascade {
  uint32_t flags;
  int32_t count;
  SizeC origWindow;
  SizeC realWindow;
  double scale;
  HaarStageClassifier* stages;
  HidHaarClassifierCascade* hid;
};

struct HaarDetector {
  HaarClassifierCascade* cascade;
  HaarClassifier* classifiers;
  float* alpha;
  int32_t* left;
  int32_t* right;
  float* threshold;
  HaarFeature* features;
};

void LoadCascadeData(HaarDetector*& out, CascadePara para, const StagePara* stages,
                     const FeaturePara* features, const HaarFeature* rects);
HidHaarClassifierCascade* CreateHidHaarClassifierCascade(HaarClassifierCascade* cascade);
void ReleaseHaarDetector(HaarDetector*& detector);
