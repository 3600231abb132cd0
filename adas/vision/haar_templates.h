// The synthetic pattern each generated Haar model is fitted to, for tests
// that paste them into frames. Not part of the library.
#pragma once

#include <cstdint>

#include "haar_models.h"

struct HaarTemplate {
  const char* name;
  int32_t width;   // the model's window
  int32_t height;
  const uint8_t* pixels;  // width * height, row after row
  uint8_t background;     // the gray the model was fitted against
};

// Same order as haarModels.
extern const HaarTemplate haarTemplates[kHaarModelCount];
