// LBP cascade models of the night vehicle detector: one header, its stage
// records and its feature records, and the loader of the .qkl model file.
#pragma once

#include <cstdint>

struct LBPFeature {
  uint16_t location;  // bits 0-7 row, 8-13 column, 15 channel of the feature image
  uint16_t reserved;
  uint32_t subset[8];  // code c is in the set when bit c % 32 of word c / 32 is 1
  int16_t valueIfSet;
  int16_t valueIfClear;
};

struct LBPStageDetector {
  uint16_t weakCount;     // not read by the evaluators
  uint16_t featureCount;  // decides how many features the stage owns
  int32_t threshold;      // the stage passes with a sum >= threshold
  const LBPFeature* features;
};

struct LBPCascadeClassifiers {
  int32_t width;
  int32_t height;
  int32_t stageCount;  // -1 with null stages: the model is unusable
  int32_t featureCount;
  const LBPStageDetector* stages;
};

static_assert(sizeof(LBPFeature) == 40);
#if UINTPTR_MAX == 0xFFFFFFFFu
// The stored form counts a 4-byte reference; it is the native one only on
// 32-bit targets.
static_assert(sizeof(LBPStageDetector) == 12);
static_assert(sizeof(LBPCascadeClassifiers) == 20);
#endif

// Sizes of the stored records in a .qkl file.
constexpr int32_t kQklHeaderBytes = 16;
constexpr int32_t kQklStageBytes = 12;
constexpr int32_t kQklFeatureBytes = 40;

// A model every window is rejected by.
inline bool LbpModelUsable(const LBPCascadeClassifiers& m) {
  return m.stageCount >= 0 && (m.stageCount == 0 || m.stages != nullptr);
}

// Reads a .qkl file into `model`. The stages and features live in one
// block owned by the record (free(model.stages) gives it back). A file that
// cannot be opened, is shorter than it announces, or announces negative or
// inconsistent counts leaves the model unusable.
void qkLoadData(const char* path, LBPCascadeClassifiers& model);
