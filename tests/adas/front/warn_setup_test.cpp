/*
 * Checks what record setup at 640x360 fills in the WARN record: the camera model, the zeroed width
 * table, the row stripes, the motion patch, the 20 per-id histories, the result buffers and the
 * lane-side angle sums. It also checks how the view angles from the input become half angles, and
 * that IniWarn leaves the record alone once firstFrame is 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "front_fixture.h"
#include "warn_setup.h"

namespace {

using WarnSetup = FrontFixture;

TEST_F(WarnSetup, CameraModelStripesPatchAndHistoriesAt640x360) {
  in.horzViewAngle = 0;
  in.vertViewAngle = 0;
  Start();
  const WARN& w = warn();

  EXPECT_EQ(w.rows, 360);
  EXPECT_EQ(w.cols, 640);
  EXPECT_FLOAT_EQ(w.hHalfAngle, 0.47996554f);
  EXPECT_FLOAT_EQ(w.vHalfAngle, 0.37524578f);
  // From the focal formula checked below, 180 / tan(0.37524578) gives about 456.96.
  EXPECT_NEAR(w.focal, 456.96f, 0.01f);
  EXPECT_EQ(w.camHeight, 1000);
  EXPECT_EQ(w.carWidths[0], 1500);
  EXPECT_EQ(w.carWidths[3], 2400);
  EXPECT_EQ(w.tableRows, 360);
  EXPECT_EQ(w.tableCols, 4);
  ASSERT_NE(w.widthTable, nullptr);
  for (int i = 0; i < 360 * 4; ++i) ASSERT_EQ(w.widthTable[i], 0) << i;

  // Bands of 9 rows, the bottom band 1.
  ASSERT_NE(w.rowStripes, nullptr);
  // Stripes alternate 1 and 0 in 9-row bands counted up from the bottom row. 360 / 9 = 40 bands,
  // an even count, so the top band is 0.
  for (int r = 351; r <= 359; ++r) EXPECT_EQ(w.rowStripes[r], 1) << r;
  for (int r = 342; r <= 350; ++r) EXPECT_EQ(w.rowStripes[r], 0) << r;
  EXPECT_EQ(w.rowStripes[341], 1);
  EXPECT_EQ(w.rowStripes[0], 0);  // 40 bands: the top one is 0

  // Corners span x 256..384 (128 columns) and y 180..342 (162 rows). Scaled by 0.375 that gives 48
  // columns and 162 * 0.375 = 60.75, kept as 60 rows.
  EXPECT_FLOAT_EQ(w.patchScale, 0.375f);
  EXPECT_EQ(w.patchRows, 60);
  EXPECT_EQ(w.patchCols, 48);
  EXPECT_EQ(w.patchCap, 60 * 48);
  EXPECT_NE(w.patchPrev, nullptr);
  EXPECT_NE(w.patchCur, nullptr);
  EXPECT_FLOAT_EQ(w.patchCorners[0].x, 256);
  EXPECT_FLOAT_EQ(w.patchCorners[0].y, 180);
  EXPECT_FLOAT_EQ(w.patchCorners[3].x, 384);
  EXPECT_FLOAT_EQ(w.patchCorners[3].y, 342);

  ASSERT_EQ(w.ringCount, 20);
  ASSERT_EQ(w.carRings.size(), 20u);
  ASSERT_EQ(w.plateRingCount, 20);
  ASSERT_EQ(w.plateRings.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    // Car and plate histories start alike, and each id equals its index.
    for (const CARDISTTIMG* h : {&w.carRings[i], &w.plateRings[i]}) {
      EXPECT_EQ(h->id, i);
      EXPECT_EQ(h->widthClass, 5);
      EXPECT_EQ(h->ringIdx, -1);
      EXPECT_EQ(h->boxIdx, 0xFF);
      EXPECT_EQ(h->distIdx, 0xFF);
      EXPECT_EQ(h->nearest, 0);
      EXPECT_EQ(h->laneSide, 0);
      EXPECT_EQ(h->ttc, 0.0f);
    }
  }

  EXPECT_EQ(w.resultCap, 20);
  EXPECT_NE(w.results, nullptr);
  EXPECT_EQ(w.plateResultCap, 20);
  EXPECT_NE(w.plateResults, nullptr);
  EXPECT_EQ(w.laneArrCap, 20);
  for (auto* arr : w.laneArr) EXPECT_NE(arr, nullptr);
  for (const LANESIDE* s : {&w.sideL, &w.sideR}) {
    EXPECT_EQ(s->angleCount, 800);
    // 44000 / 800 is 55 per sample, yet angleMean stays 0 after setup.
    EXPECT_FLOAT_EQ(s->angleSum, 44000.0f);
    EXPECT_EQ(s->angleMean, 0.0f);
  }
  EXPECT_FLOAT_EQ(w.score, 100.0f);
  EXPECT_EQ(w.frameCount, 0u);
}

TEST_F(WarnSetup, ViewAnglesBecomeHalfAnglesOrDefaults) {
  struct Case {
    uint8_t horz, vert;
    float hHalf, vHalf;
  };
  // A full angle in degrees becomes a half angle in radians: degrees * pi / 360.
  const float h60 = static_cast<float>(60 * 3.141592653589793 / 360);
  const float v40 = static_cast<float>(40 * 3.141592653589793 / 360);
  // If either angle is 0 or out of range, both half angles fall back to the defaults.
  const Case cases[] = {
      {0, 46, 0.47996554f, 0.37524578f},   // either 0 replaces both
      {70, 0, 0.47996554f, 0.37524578f},
      {60, 40, h60, v40},
      {200, 40, 0.47996554f, 0.37524578f},  // no camera sees 200 degrees
      {60, 255, 0.47996554f, 0.37524578f},
  };
  for (const Case& c : cases) {
    in.horzViewAngle = c.horz;
    in.vertViewAngle = c.vert;
    ASSERT_TRUE(SetUpRecords(in));
    const WARN& w = warn();
    EXPECT_FLOAT_EQ(w.hHalfAngle, c.hHalf) << int(c.horz) << "/" << int(c.vert);
    EXPECT_FLOAT_EQ(w.vHalfAngle, c.vHalf) << int(c.horz) << "/" << int(c.vert);
    EXPECT_FLOAT_EQ(w.focal, 180.0f / tanf(c.vHalf));
    EXPECT_GT(w.focal, 0.0f);
    // Freeing after each case lets the next SetUpRecords start from a fresh record.
    FreeRecords();
  }
}

TEST_F(WarnSetup, DoesNothingOnceTheFirstFrameIsPast) {
  WARN w{};
  // With firstFrame 0, IniWarn allocates nothing and leaves score at 0 instead of 100.
  w.firstFrame = 0;
  IniWarn(w, 360, 640);
  EXPECT_EQ(w.widthTable, nullptr);
  EXPECT_EQ(w.rowStripes, nullptr);
  EXPECT_TRUE(w.carRings.empty());
  EXPECT_EQ(w.score, 0.0f);
}

}  // namespace
