/*
 * Judges from image change whether the own vehicle stands still. A patch around the lane ahead is
 * placed from the vanishing row and the lane middle, resampled every third frame and compared with
 * the previous sample. Each comparison gives a change score, kept in a ring of 30. Mostly low
 * scores set the stop state, mostly high scores under stable brightness mark moving again, and
 * timeouts end either state. Evaluation runs only while a car has been seen recently.
 */
#include "stand_still.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "lane_detect.h"
#include "geometry.h"
#include "target_math.h"

namespace {

constexpr int32_t kReplaceFrames = 1800;
// Frames that one car sighting keeps evaluation going; the count drops by 3 per evaluation.
constexpr int32_t kArmedFrames = 18000;
constexpr int32_t kStopTimeout = 1800, kMovingFrames = 900;
// A vote needs more than 15 of the 30 ring scores.
constexpr int kRing = 30, kVotes = 15;
constexpr float kLowScore = 2.0f, kHighScore = 3.0f, kClearScore = 5.0f;
constexpr float kDarkMean = 10.0f, kStableMean = 6.0f, kMaxRange = 100.0f;

void PlacePatch(WARN& w) {
  // The patch spans from a fifteenth of the height above the vanishing row down to the lane
  // bottom, and 10% of the width on each side of the lane middle. With 720 by 1280, vpRow 360 and
  // middle 640, this gives top 312, left 512 and right 768.
  const int32_t top = std::max(0, w.vpRow - w.rows / 15);
  const int32_t bottom = w.laneBottomRow;
  const int32_t left = std::max(0, w.laneMidCol - w.cols * 10 / 100);
  const int32_t right = std::min(w.cols - 1, w.laneMidCol + w.cols * 10 / 100);
  // A patch outside the image, or not over 30 pixels in each direction, leaves the old patch and
  // moveFrame unchanged, so placement is tried again on each later frame.
  if (!(top <= w.rows - 1 && bottom >= 0 && bottom <= w.rows - 1 && top + 30 < bottom &&
        left <= w.cols - 1 && right >= 0 && left + 30 < right))
    return;
  w.patchCorners[0] = {static_cast<float>(left), static_cast<float>(top)};
  w.patchCorners[1] = {static_cast<float>(left), static_cast<float>(bottom)};
  w.patchCorners[2] = {static_cast<float>(right), static_cast<float>(top)};
  w.patchCorners[3] = {static_cast<float>(right), static_cast<float>(bottom)};
  // The sampled size is the patch times patchScale. The buffers are regrown only for a larger
  // size, and a failed allocation leaves both null with capacity 0.
  w.patchRows = TargetToInt32(w.patchScale * static_cast<float>(bottom - top));
  w.patchCols = TargetToInt32(w.patchScale * static_cast<float>(right - left));
  const int32_t need = w.patchRows * w.patchCols;
  if (w.patchCap < need) {
    FreeNull(w.patchPrev);
    FreeNull(w.patchCur);
    w.patchPrev = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need)));
    w.patchCur = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need)));
    w.patchCap = need;
    if (!w.patchPrev || !w.patchCur) {
      FreeNull(w.patchPrev);
      FreeNull(w.patchCur);
      w.patchCap = 0;
    }
  }
  // Restarting the count makes the next call take a fresh reference sample.
  w.moveFrame = 0;
}

bool Sample(WARN& w, uint8_t* into) {
  // Returns false for a missing target, no image, an empty patch or buffers smaller than the
  // patch.
  if (!into || !w.image || w.patchRows < 1 || w.patchCols < 1 ||
      w.patchCap < w.patchRows * w.patchCols)
    return false;
  if (!GrowLaneBuffer(w.colTable, w.colTableCap, w.patchCols)) return false;
  const float s = w.patchScale;
  const RectC rect{TargetToInt32(w.patchCorners[0].x * s), TargetToInt32(w.patchCorners[0].y * s),
                   w.patchCols, w.patchRows};
  GetRoiImg(into, w.image, w.rows, w.cols, rect, s, w.colTable);
  return true;
}

int CountIf(const float* ring, bool below, float limit) {
  int n = 0;
  for (int i = 0; i < kRing; ++i) n += below ? ring[i] < limit : ring[i] > limit;
  return n;
}

}  // namespace

void MoveDetect(WARN& w) {
  w.moveFrame += 1;
  // After 1800 frames the patch is placed again when the vanishing point is valid; a successful
  // placement skips evaluation on this call.
  if (w.moveFrame > kReplaceFrames && w.vpValid) PlacePatch(w);
  if (w.moveFrame == 1) {
    Sample(w, w.patchPrev);
    return;
  }
  // Evaluation runs only on every third frame, so all the ages below advance by 3.
  if (w.moveFrame <= 1 || w.moveFrame % 3 != 0) return;

  if (!w.carBoxes.empty())
    w.carSeenHold = kArmedFrames;
  else
    w.carSeenHold = std::max(0, w.carSeenHold - 3);
  // Once no car has been seen for 18000 frames, stopped is cleared and nothing is evaluated.
  if (w.carSeenHold == 0) {
    w.stopped = 0;
    return;
  }

  // A patch without pixels has nothing to compare: no evaluation.
  const int32_t n = w.patchRows * w.patchCols;
  if (n <= 0) return;
  uint32_t d = 0, s = 0;
  int32_t mx = 0, mn = 10000;
  // Without a fresh sample the sums stay zero, so the score and the mean are both 0.
  if (w.patchPrev && Sample(w, w.patchCur)) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = w.patchCur[i];
      d += static_cast<uint32_t>(std::abs(w.patchPrev[i] - v));
      s += static_cast<uint32_t>(v);
      mx = std::max(mx, v);
      mn = std::min(mn, v);
    }
    // The new sample becomes the reference for the next evaluation.
    std::swap(w.patchPrev, w.patchCur);
  }
  const float fn = static_cast<float>(n);
  const float diff = static_cast<float>(d) / fn, mean = static_cast<float>(s) / fn;
  const float range = std::min(static_cast<float>(mx - mn), kMaxRange);
  // Diff 1, mean 80 and range 100 give about 1.43, a low score; diff 4 gives about 5.7, which is
  // above kClearScore.
  const float score = diff * 200.0f / (mean / 2.0f + range + 0.0001f);

  w.changeRing[w.changeIdx] = score;
  w.changeIdx += 1;
  if (w.changeIdx > kRing - 1) {
    w.changeIdx = 0;
    w.changeFull = 0xFF;
  }
  // Decisions start only after the ring has wrapped once.
  if (w.changeFull) {
    if (!w.stopState) {
      int low = 0;
      // Patches with a mean of 10 or less give no stop votes. One clearly changed frame fills the
      // ring with 3.0, which wipes out earlier low votes.
      if (mean > kDarkMean) {
        if (score > kClearScore)
          std::fill(std::begin(w.changeRing), std::end(w.changeRing), kHighScore);
        else
          low = CountIf(w.changeRing, true, kLowScore);
      }
      if (low > kVotes) {
        w.stopState = w.stopped = 0xFF;
        w.stopAge = w.moveAge = 0;
        w.moving = 0;
      }
    } else {
      w.stopAge += 3;
      // A stop lasts at most 1800 frames, and the rest of this branch still runs on this
      // evaluation.
      if (w.stopAge > kStopTimeout) {
        w.stopState = w.stopped = 0;
        w.stopAge = 0;
      }
      int high = 0;
      // Moving needs stable brightness and more than 15 scores strictly above 3.0, so a ring just
      // filled with 3.0 casts no moving vote.
      if (std::fabs(w.patchMean - mean) < kStableMean) high = CountIf(w.changeRing, false, kHighScore);
      if (high > kVotes) {
        w.moving = 0xFF;
        w.stopAge = 0;
      }
      // While moving, stopped stays clear but stopState holds for 900 frames, so no new stop is
      // detected until that ends.
      if (w.moving) {
        w.stopped = 0;
        w.moveAge += 3;
        if (w.moveAge > kMovingFrames) {
          w.moveAge = 0;
          w.moving = 0;
          w.stopState = 0;
        }
      }
    }
  }
  // Kept for the brightness check on the next evaluation.
  w.patchMean = mean;
}
