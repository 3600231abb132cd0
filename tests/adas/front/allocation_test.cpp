/*
 * Makes the library's allocations fail through the AdasAllocFails hook, either for one byte count
 * or for every request, and checks what SetUpRecords, InitialAdas and GetResult leave behind.
 * TearDown clears the hook before the fixture's own teardown, so later tests allocate normally.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "adas_alloc.h"
#include "front_fixture.h"
#include "result_assembly.h"

namespace {

// Allocations of exactly this many bytes fail.
size_t failingSize = 0;
bool FailsAtSize(size_t bytes) { return bytes == failingSize; }

class AllocationFailure : public FrontFixture {
 protected:
  void TearDown() override {
    AdasAllocFails = nullptr;
    FrontFixture::TearDown();
  }
  void FailAllocationsOf(size_t bytes) {
    failingSize = bytes;
    AdasAllocFails = FailsAtSize;
  }
};

TEST_F(AllocationFailure, WithoutSlowImageOrSaveCopyTheLibraryDoesNotStart) {
  // The slow image of 640 x 360 bytes and the save table of 360 x 4 halfwords (2880 bytes); either
  // one failing must leave all records unset.
  const size_t sizes[] = {640 * 360, 360 * 4 * sizeof(uint16_t)};
  for (size_t bytes : sizes) {
    FailAllocationsOf(bytes);
    EXPECT_FALSE(SetUpRecords(in)) << bytes;
    EXPECT_EQ(thd.slow.data.image, nullptr);
    EXPECT_EQ(thd.fast.data.saveTable, nullptr);
    EXPECT_EQ(warn().widthTable, nullptr);
    EXPECT_EQ(warn().rowStripes, nullptr);
    EXPECT_EQ(warn().results, nullptr);

    int calls = 0;
    // A lambda without captures converts to the callback's function pointer type, so the counter
    // is reached through a static.
    static int* seen;
    seen = &calls;
    callbackOut = [](ADASOUT&, void*) { ++*seen; };
    InitialAdas(in, nullptr);
    EXPECT_FALSE(AdasRunning());
    ReleaseAdas();  // nothing to release
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(AllocationFailure, LaneArraysAllOrNone) {
  // 40 bytes: the lane arrays fail together, while the result array of another size is still made.
  FailAllocationsOf(20 * sizeof(uint16_t));
  ASSERT_TRUE(SetUpRecords(in));
  EXPECT_EQ(warn().laneArrCap, 0);
  for (auto* arr : warn().laneArr) EXPECT_EQ(arr, nullptr);
  EXPECT_NE(warn().results, nullptr);
}

TEST_F(AllocationFailure, ResultPartsStayEmptyWhenTheirBuffersCannotGrow) {
  Start();
  WARN& w = warn();
  // A lane whose overlay needs more than the 20 rows set up.
  w.bothLines = 0xFF;
  w.sideL.ends[0] = {100, 0};
  w.sideL.ends[1] = {300, 359};
  w.sideL.line = {1, 0, -100, 0, 0};
  w.sideR.line = {1, 0, -500, 0, 0};
  w.laneWarnOn = 0xFF;
  w.laneIgnore = 0xFF;
  // More shown cars than the 20 results set up.
  for (uint16_t i = 0; i < 21; ++i) {
    w.carBoxes.push_back({i, 10, 10, 10});
    w.carIds.push_back(i % 20);
    w.carShow.push_back(0xFF);
    w.carDists.push_back(i);
  }
  // Every growth now fails: the lane part is dropped, no cars are reported, and out.cars still
  // points at the existing result array.
  AdasAllocFails = [](size_t) { return true; };
  ADASOUT out;
  memset(&out, 0, sizeof out);
  GetResult(out);
  EXPECT_EQ(out.laneValid, 0);
  EXPECT_EQ(w.laneArrCap, 0);
  for (auto* arr : w.laneArr) EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(w.laneWarnOn, 0xFF);  // not cleared in a cycle without lane part
  EXPECT_EQ(out.carCount, 0);
  EXPECT_EQ(out.cars, w.results);

  // The next cycle tries again.
  AdasAllocFails = nullptr;
  // With the hook cleared the buffers grow, giving 21 lane rows and all 21 cars.
  memset(&out, 0, sizeof out);
  GetResult(out);
  EXPECT_EQ(out.laneValid, 0xFF);
  EXPECT_EQ(out.laneRowCount, 21);
  EXPECT_EQ(out.carCount, 21);
}

}  // namespace
