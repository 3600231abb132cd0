// Multi-scale fixed-point Haar scan over an 8-bit gray region, with the
// feature channels kept per region in a scan memory of three slots.
#pragma once

#include <cstdint>
#include <vector>

#include "haar_cascade.h"
#include "mat_c.h"
#include "vision_types.h"

// Feature images of one region.
struct ROCPS {
  uint8_t ready;       // 0 until the buffers exist
  int32_t capacity;    // rows * cols the buffers were made for; 0 after a failed re-creation
  MatC* spare[2];      // never created by the scan
  MatC* chan0Sum;      // (rows + 1) x (cols + 1), 32-bit
  MatC* chan1Sum;      // only for cascades with second-channel features
  MatC* graySqSum;
  MatC* graySum;
  MatC* chan0Img;      // rows x cols, 8-bit (modes 0 and 1)
  MatC* chan1Img;      // rows x cols, 8-bit (modes 0 and 2)
  int32_t sqShift;
  int32_t sumStep;     // in int32 elements
  int32_t sqSumStep;
  // Elements each integral buffer holds. With `capacity` it only grows, so
  // that regions of changing shapes in turn (tracked cars) reshape the
  // buffers instead of re-creating them every call.
  int64_t sumCapacity;
};

// Zero-filled before first use. Selector 0 uses slot 2, 1 slot 1, 2 slot 0;
// the working copy shares the handles of the slot it was copied from.
struct HAARMEM {
  ROCPS rocps[3];
  ROCPS work;
};

// Scan memories of the car detection and tracking threads and of the plate
// stage.
extern HAARMEM carHaarMemD;
extern HAARMEM carHaarMemT;
extern HAARMEM plateHaarMemD;
extern HAARMEM plateHaarMemT;

// SV[v] = floor(sqrt(v)), v = 0 .. 65025.
extern const uint8_t* const SV;

void HaarDetectObjectsForROC(std::vector<RectC>& out, void* image, HAARMEM& memory,
                             HaarClassifierCascade* cascade, float scaleFactor, SizeC minSize,
                             SizeC maxSize, int32_t reserved, int32_t selector,
                             int32_t computeFeatures, int32_t mode, int32_t maxStages);
void GetFeature(MatC* image, ROCPS& slot, int32_t needChannel1, int32_t mode);
void SetImagesForHaarClassifierCascade(HaarClassifierCascade* cascade, const MatC* chan0Sum,
                                       const MatC* graySqSum, const MatC* chan1Sum,
                                       const MatC* graySum, float scale);
void HaarDetectObject_ScaleCascade_Invoker(ROCPS slot, RangeC rows,
                                           const HaarClassifierCascade* cascade, SizeC window,
                                           const RangeC& columns, float ystep, uint32_t sumStep,
                                           const int32_t** p, const int32_t** pq,
                                           std::vector<RectC>& out, int32_t reserved, SizeC a,
                                           SizeC b);
int32_t RunHaarClassifierCascadeSum(ROCPS slot, const HaarClassifierCascade* cascade, PointC origin,
                                    int32_t& stageSum, int32_t startStage, int32_t sumOffset,
                                    int32_t sqSumOffset, std::vector<RectC>& out, RectC window);
