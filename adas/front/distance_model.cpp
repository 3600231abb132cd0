/*
 * Learns, for each image row, the box width expected for each car width class, and turns box
 * widths into distances. UpdateTable writes a box width into the row of its bottom edge, re-sorts
 * that row when an end value moves, and orders each column against the neighbouring rows.
 * DistanceOfCar picks a class from the table row near the box bottom, marks the table dirty when
 * the box and the class disagree, and blends a width-based pinhole distance with a row-based one.
 */
#include "distance_model.h"

#include <cmath>
#include <cstdlib>

#include "target_math.h"

namespace {

constexpr float kPlateWidthMm = 440.0f;
constexpr int32_t kMaxClassJump = 20;  // pixels
constexpr int32_t kRowDistanceWidth = 24;

// Class whose entry in `row` is closest to w; the lowest wins a tie.
int32_t ClosestClass(const uint16_t* row, int32_t cols, int32_t w) {
  // Only a strictly smaller difference replaces best, so ties keep the lower index.
  int32_t best = 0, bestDiff = std::abs(row[0] - w);
  for (int32_t k = 1; k < cols; ++k) {
    const int32_t d = std::abs(row[k] - w);
    if (d < bestDiff) {
      bestDiff = d;
      best = k;
    }
  }
  return best;
}

}  // namespace

// Puts the smaller value in a; equal values are left as they are.
void DescendInt(uint16_t& a, uint16_t& b) {
  if (a > b) {
    const uint16_t t = a;
    a = b;
    b = t;
  }
}

void UpdateTable(WARN& warn, RectC box) {
  uint16_t* t = warn.widthTable;
  const int32_t rows = warn.tableRows, cols = warn.tableCols;
  const int32_t r = box.y + box.height - 1;
  // Boxes ending outside the table teach nothing.
  if (!t || cols < 3 || r < 0 || r >= rows) return;
  uint16_t* row = t + r * cols;
  const uint16_t first = row[0], last = row[cols - 1];
  const int32_t w = box.width;
  int32_t k = ClosestClass(row, cols, w);
  // If a higher row holds this class but a smaller width for the next class, the box is taken as
  // the next class; the limit k <= cols-3 keeps k+1 inside the row after the step.
  if (k <= cols - 3) {
    for (int32_t up = r - 1; up >= 0; --up) {
      const uint16_t* above = t + up * cols;
      if (above[k + 1] < row[k + 1] && above[k] != 0) {
        row[k] = above[k];
        k += 1;
        break;
      }
    }
  }
  // Both bounds scale w by class width ratios: a box 80 wide in a class twice as wide as class 0
  // gives low = 40.
  const int32_t low = w * warn.carWidths[0] / warn.carWidths[k];
  const int32_t high = warn.carWidths[cols - 1] * w / warn.carWidths[k];
  row[k] = static_cast<uint16_t>(w);
  bool changed = false;
  if (first < low) {
    row[0] = static_cast<uint16_t>(low);
    changed = true;
  }
  if (high < last) {
    row[cols - 1] = static_cast<uint16_t>(high);
    changed = true;
  }
  if (changed)
    for (int32_t i = 0; i < cols - 1; ++i)
      for (int32_t j = i + 1; j < cols; ++j) DescendInt(row[i], row[j]);
  // Each column rises with the row over r-1, r, r+1 (the rows that exist).
  for (int32_t c = 0; c < cols; ++c) {
    uint16_t& mid = row[c];
    if (r > 0 && r + 1 < rows) {
      uint16_t& up = t[(r - 1) * cols + c];
      uint16_t& down = t[(r + 1) * cols + c];
      DescendInt(up, down);
      DescendInt(up, mid);
      DescendInt(mid, down);
    } else if (r > 0) {
      DescendInt(t[(r - 1) * cols + c], mid);
    } else if (r + 1 < rows) {
      DescendInt(mid, t[(r + 1) * cols + c]);
    }
  }
}

float DistanceOfCar(WARN& warn, RectC box, uint8_t& widthClass) {
  const uint16_t* t = warn.widthTable;
  if (!t || warn.tableRows < 1 || box.width <= 0) return 0.0f;
  const int32_t cols = warn.tableCols;
  const int32_t half = warn.rows / 2;
  int32_t b = box.y + box.height;
  // A box reaching the last image row reads the last table row.
  if (b > warn.tableRows - 1) b = warn.tableRows - 1;
  if (b < 0) b = 0;
  const uint16_t* row = t + b * cols;
  const int32_t w = box.width;
  const int32_t k = ClosestClass(row, cols, w);
  // A widthClass above 4 asks for the table's class; classes from 4 up read the width of class 3.
  if (widthClass > 4) widthClass = static_cast<uint8_t>(k);
  const float fw = static_cast<float>(w);
  const float e = static_cast<float>(row[k]);
  if (e / fw < 0.7f || e / fw > 1.3f || std::abs(row[k] - w) > kMaxClassJump) warn.tableDirty = 0xFF;

  const float focal = warn.focal, cam = static_cast<float>(warn.camHeight);
  const float classWidth = static_cast<float>(warn.carWidths[widthClass < 4 ? widthClass : 3]);
  const float dW = focal * classWidth / fw;
  const int32_t dy = b - half;
  const int32_t m10 = TargetToInt32(cam * focal / 10000.0f);
  // Offsets below m10 use m10 instead, which caps dRow near 10000 in camHeight units.
  const int32_t offset = dy < m10 ? m10 : std::abs(dy);
  const float dRow = cam * focal / static_cast<float>(offset);
  const float x = focal * classWidth / static_cast<float>(kRowDistanceWidth);
  // x is the distance at which a car of this class is 24 pixels wide; the row estimate's weight
  // falls from 0.5 at zero distance to 0 at x, e.g. 0.25 when dW = x/2.
  float weight = 0.5f - 0.5f * dW / x;
  if (weight < 0.0f) weight = 0.0f;
  if (weight > 0.5f) weight = 0.5f;
  if (b < TargetToInt32(cam * focal / 10000.0f + static_cast<float>(half))) weight = 0.0f;
  return static_cast<float>(static_cast<double>(weight * dRow + (1.0f - weight) * dW) / 1000.0);
}

float DistanceOfPlate(WARN& warn, RectC box, uint8_t) {
  if (box.width <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(warn.focal * kPlateWidthMm / static_cast<float>(box.width)) /
                            1000.0);
}
