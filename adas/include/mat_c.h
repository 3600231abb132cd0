// Matrix headers over reference-counted, 16-byte aligned pixel blocks, and
// the integral images the Haar engine evaluates its features on.
#pragma once

#include <cstdint>

#include "vision_types.h"

enum : uint32_t {
  kMatMagic = 0x42420000u,      // kind tag in the upper 16 bits
  kMatMagicMask = 0xFFFF0000u,
  kMatContinuous = 0x4000u,     // rows follow each other without gaps
  kMatTypeMask = 0x0FFFu,       // element type code
};

enum : int32_t {
  kMat8U = 0,   // 8-bit unsigned
  kMat32S = 4,  // 32-bit signed
  kMat64F = 6,  // 64-bit float
};

struct MatC {
  uint32_t type;        // kind tag | continuous flag | element type code
  int32_t step;         // bytes from one row to the next
  int32_t* refcount;    // counter at the head of the owned block, or null
  int32_t hdrRefcount;  // 1
  uint8_t* data;        // first element of row 0
  int32_t rows;
  int32_t cols;
};

// Element size in bytes of a type code.
int32_t MatElemSizeC(int32_t type);

MatC* CreateMatHeaderC(int32_t rows, int32_t cols, int32_t type);
// Fills a header that the caller holds (no data, no reference count), as
// CreateMatHeaderC fills the one it allocates.
void InitMatHeaderC(MatC* mat, int32_t rows, int32_t cols, int32_t type);
MatC* CreateMatC(int32_t rows, int32_t cols, int32_t type);
void CreateDataC(MatC* mat);
void ChangeMatHeaderC(MatC* mat, int32_t rows, int32_t cols, int32_t type);
void CheckHugeC(MatC* mat);
void ReleaseMatC(MatC** mat);
void DecRefDataC(MatC* mat);

void* AllocC(uint32_t size);
void* FastMallocC(uint32_t size);
void FastFreeC(void* ptr);
void* AlignPtrC(const void* ptr, int32_t n);
void* alignPtr(const void* ptr, int32_t n);

// Returns the squared-sum shift of the 32-bit variant, 0 otherwise.
int32_t IntegralC(const MatC* src, MatC* sum, MatC* sqsum, MatC* tilted);
int32_t Integral32S(const uint8_t* src, uint32_t srcStep, SizeC size, int32_t* sum,
                    uint32_t sumStep, int32_t* sqsum, uint32_t sqsumStep, int32_t* tilted,
                    uint32_t tiltedStep);
int32_t Integral64F(const uint8_t* src, uint32_t srcStep, SizeC size, int32_t* sum,
                    uint32_t sumStep, double* sqsum, uint32_t sqsumStep, int32_t* tilted,
                    uint32_t tiltedStep);
