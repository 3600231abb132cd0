/*
 * Checks setting up and releasing the fast and slow thread records. InitialAdjustLane's guide
 * lines are checked for two image sizes. SetUpRecords is checked for the sizes, flags, rate, class
 * groups, reserved capacities and buffers it leaves, for the full-frame scale, and for restoring a
 * saved vanishing row and width table. FreeRecords is checked for releasing owned buffers and
 * nulling the pointers. Tests that call SetUpRecords more than once call FreeRecords after each
 * case, so every case starts from fresh records.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "front_fixture.h"

namespace {

using SetUpTest = FrontFixture;

// Both guide lines start at the centre column and end at row height - 2; for 640x400 the run of
// 254 columns over 178 rows is about 55 degrees from the vertical, and the right line mirrors the
// left.
TEST(GuideLines, StartFromTheCentreAt55Degrees) {
  struct Case {
    int width, height;
    int32_t left[4], right[4];
  };
  const Case cases[] = {
      {640, 400, {320, 220, 66, 398}, {320, 220, 574, 398}},
      {1280, 720, {640, 396, 181, 718}, {640, 396, 1099, 718}},
  };
  for (const Case& c : cases) {
    ADASIN in{};
    in.width = c.width;
    in.height = c.height;
    InitialAdjustLane(in);
    // Each guide holds the upper end's x, y and then the lower end's x, y.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(in.leftGuide[i], c.left[i]) << c.width << "x" << c.height << " left " << i;
      EXPECT_EQ(in.rightGuide[i], c.right[i]) << c.width << "x" << c.height << " right " << i;
    }
  }
}

TEST_F(SetUpTest, RecordsTakeSizesFlagsScheduleAndRate) {
  in.flags[1] = 7;
  in.frameRate = 0x11E;  // only the low byte (30) seeds the rate
  Start();
  FASTTHREADDATA& f = thd.fast.data;
  SLOWTHREADDATA& s = thd.slow.data;

  // Every stage record has firstFrame set, and all take the fixture's 640x360 image size.
  EXPECT_EQ(f.lane.firstFrame, 0xFF);
  EXPECT_EQ(f.track.firstFrame, 0xFF);
  EXPECT_EQ(s.detect.firstFrame, 0xFF);
  EXPECT_EQ(f.plate.firstFrame, 0xFF);
  EXPECT_EQ(s.plate.firstFrame, 0xFF);
  EXPECT_EQ(f.warn.firstFrame, 0xFF);
  EXPECT_EQ(f.lane.width, 640);
  EXPECT_EQ(f.lane.height, 360);
  EXPECT_EQ(s.detect.width, 640);
  EXPECT_EQ(f.plate.height, 360);
  EXPECT_EQ(f.warn.useExtStill, 7);
  EXPECT_EQ(f.warn.fps, 30);
  EXPECT_EQ(f.warn.frameCount, 0u);

  // Ten class groups with their sizes; only the first sizes[g] entries of each row are compared.
  const int32_t groups[10][5] = {{0, 1},          {4, 5},        {9, 10, 11, 12, 14},
                                 {18, 2, 3},      {6, 7, 8},     {13, 15, 16, 17},
                                 {19, 23, 30},    {20, 21, 22},  {24, 25, 29},
                                 {26, 27, 28}};
  const int32_t sizes[10] = {2, 2, 5, 3, 3, 4, 3, 3, 3, 3};
  for (int g = 0; g < 10; ++g) {
    EXPECT_EQ(s.detect.groupSize[g], sizes[g]) << g;
    for (int k = 0; k < sizes[g]; ++k) EXPECT_EQ(s.detect.classGroups[g][k], groups[g][k]) << g;
  }
  EXPECT_EQ(s.detect.classSet, 0);
  EXPECT_EQ(f.track.classSet, 0);
  // Cascade slots from kCarClasses up stay null in both the detector and the tracker.
  for (int k = kCarClasses; k < kCascadeSlots; ++k) {
    EXPECT_EQ(s.detect.cascades[k], nullptr);
    EXPECT_EQ(f.track.trackCascades[k], nullptr);
  }

  // Only capacities are checked; the containers may still be empty.
  EXPECT_GE(s.detect.candBoxes.capacity(), 100u);
  EXPECT_GE(s.detect.rawHits.capacity(), 100u);
  EXPECT_GE(f.plate.trackHits.capacity(), 100u);
  EXPECT_GE(f.warn.carRings.capacity(), 100u);
  EXPECT_GE(f.track.detBoxes.capacity(), 30u);
  EXPECT_GE(f.lane.runSign.capacity(), 30u);
  EXPECT_GE(f.warn.laneRows.capacity(), 30u);

  EXPECT_NE(f.saveTable, nullptr);
  ASSERT_NE(s.image, nullptr);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 360);
}

TEST_F(SetUpTest, FullFrameScale) {
  struct Case {
    int fullWidth, fullHeight;
    float scale;
    uint8_t scaled;
  };
  // A full frame smaller than the processed one is accepted.
  const Case cases[] = {
      {1920, 1080, 3.0f, 1}, {640, 360, 1.0f, 0}, {960, 540, 1.5f, 0}, {320, 180, 0.5f, 1}};
  for (const Case& c : cases) {
    in.fullWidth = c.fullWidth;
    in.fullHeight = c.fullHeight;
    ASSERT_TRUE(SetUpRecords(in));
    for (const PLATEDETECTOR* p : {&thd.fast.data.plate, &thd.slow.data.plate}) {
      EXPECT_EQ(p->fullWidth, c.fullWidth);
      EXPECT_EQ(p->fullHeight, c.fullHeight);
      EXPECT_FLOAT_EQ(p->fullScale, c.scale) << c.fullHeight;
      EXPECT_EQ(p->fullScaled, c.scaled) << c.fullHeight;
    }
    EXPECT_FLOAT_EQ(thd.fast.data.track.fullScale, c.scale);
    EXPECT_EQ(thd.fast.data.track.fullScaled, c.scaled);
    FreeRecords();
  }
}

TEST_F(SetUpTest, SavedVanishingRowIsRestoredOnlyWhenValidAndInsideTheImage) {
  struct Case {
    uint8_t valid;
    uint16_t row;
    bool restored;
  };
  // A row is restored when valid is nonzero and the row is below 360; row 0 counts, and 359 passes
  // while 360 is rejected.
  const Case cases[] = {{1, 150, true}, {0xFF, 0, true}, {0, 150, false}, {1, 360, false},
                        {1, 359, true}};
  for (const Case& c : cases) {
    in.savedVanishValid = c.valid;
    in.savedVanishRow = c.row;
    ASSERT_TRUE(SetUpRecords(in));
    for (const CARDETECTOR* d : {&thd.fast.data.track, &thd.slow.data.detect}) {
      SCOPED_TRACE(testing::Message() << "valid " << int(c.valid) << " row " << c.row);
      if (c.restored) {
        EXPECT_EQ(d->vanishLearned, c.valid);
        EXPECT_EQ(d->vanishRow, c.row);
        // vanishSum is 15 times the row, matching a ring whose entries all hold that row.
        EXPECT_EQ(d->vanishSum, 15 * c.row);
        EXPECT_EQ(d->vanishIdx, 0);
        for (int v : d->vanishRing) EXPECT_EQ(v, c.row);
      } else {
        EXPECT_EQ(d->vanishLearned, 0);
        EXPECT_EQ(d->vanishSum, 0);
      }
    }
    // The lane stage's reference vanishing point takes the same row, or 0 when nothing is
    // restored.
    EXPECT_FLOAT_EQ(thd.fast.data.lane.refVanish.y, c.restored ? c.row : 0.0f);
    FreeRecords();
  }
}

TEST_F(SetUpTest, SavedWidthTableIsCopiedWhenGiven) {
  std::vector<uint16_t> saved(360 * 4);
  for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<uint16_t>(i * 7 + 1);
  in.savedWidthTable = saved.data();
  ASSERT_TRUE(SetUpRecords(in));
  EXPECT_EQ(memcmp(warn().widthTable, saved.data(), saved.size() * 2), 0);
  FreeRecords();

  // Without a saved table, the width table starts as zeros.
  in.savedWidthTable = nullptr;
  ASSERT_TRUE(SetUpRecords(in));
  for (int i = 0; i < 360 * 4; ++i) ASSERT_EQ(warn().widthTable[i], 0);
}

// Zeroed arrays of n elements from calloc, handed to the records to be released.
template <typename T>
T* Block(size_t n) {
  return static_cast<T*>(calloc(n, sizeof(T)));
}

TEST_F(SetUpTest, ReleaseFreesEveryOwnedBufferAndNullsIt) {
  Start();
  FASTTHREADDATA& f = thd.fast.data;
  SLOWTHREADDATA& s = thd.slow.data;
  // What the stages would have grown while running.
  LINEPAIR& l = f.lane;
  l.acc = Block<uint16_t>(64);
  l.laneImg = Block<uint8_t>(64);
  l.leftLine.rhoMask = Block<uint8_t>(8);
  l.rightLine.rhoMask = Block<uint8_t>(8);
  l.scratchA = Block<uint16_t>(8);
  l.rampRight = Block<uint8_t>(8);
  // The row and cluster counts match the inner blocks allocated below, giving the release the
  // number of nested pointers behind angleDiff and clusters.
  l.angleDiffRows = 3;
  l.angleDiff = Block<uint16_t*>(3);
  for (int i = 0; i < 3; ++i) l.angleDiff[i] = Block<uint16_t>(3);
  l.clusterCount = 2;
  l.clusters = Block<LineCluster*>(2);
  for (int i = 0; i < 2; ++i) {
    l.clusters[i] = Block<LineCluster>(1);
    l.clusters[i]->members = Block<int>(4);
  }
  s.detect.level1.buffer = Block<uint8_t>(32);
  s.detect.roiBuf = Block<uint8_t>(32);
  s.detect.colTable = Block<uint16_t>(32);
  f.track.rowScores = Block<int32_t>(32);
  f.track.idUsed = Block<uint8_t>(32);
  s.plate.detImage = Block<uint8_t>(32);
  f.plate.trackRoiBuf = Block<uint8_t>(32);
  f.warn.buckets[1].items = Block<CARRESULT>(2);
  f.warn.colTable = Block<uint16_t>(2);

  FreeRecords();

  EXPECT_EQ(l.acc, nullptr);
  EXPECT_EQ(l.laneImg, nullptr);
  EXPECT_EQ(l.leftLine.rhoMask, nullptr);
  EXPECT_EQ(l.rightLine.rhoMask, nullptr);
  EXPECT_EQ(l.scratchA, nullptr);
  EXPECT_EQ(l.rampRight, nullptr);
  EXPECT_EQ(l.angleDiff, nullptr);
  EXPECT_EQ(l.clusters, nullptr);
  EXPECT_EQ(s.detect.level1.buffer, nullptr);
  EXPECT_EQ(s.detect.roiBuf, nullptr);
  EXPECT_EQ(s.detect.colTable, nullptr);
  EXPECT_EQ(f.track.rowScores, nullptr);
  EXPECT_EQ(f.track.idUsed, nullptr);
  EXPECT_EQ(s.plate.detImage, nullptr);
  EXPECT_EQ(f.plate.trackRoiBuf, nullptr);
  const WARN& w = f.warn;
  // Buffers that setup allocated itself, such as results, widthTable and the lane arrays, are
  // nulled as well as the ones added above.
  EXPECT_EQ(w.results, nullptr);
  EXPECT_EQ(w.widthTable, nullptr);
  EXPECT_EQ(w.rowStripes, nullptr);
  for (auto* arr : w.laneArr) EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(w.patchPrev, nullptr);
  EXPECT_EQ(w.patchCur, nullptr);
  EXPECT_EQ(w.plateResults, nullptr);
  EXPECT_EQ(w.colTable, nullptr);
  EXPECT_EQ(w.buckets[1].items, nullptr);
  EXPECT_EQ(f.saveTable, nullptr);
  EXPECT_EQ(s.image, nullptr);

  // A second release frees nothing twice.
  FreeRecords();
}

}  // namespace
