// The plate stage on records built in the test: the search region and its
// cut, the two detection stages and the tracking with its ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "adas_alloc.h"
#include "adas_records.h"
#include "haar_models.h"
#include "haar_scan.h"
#include "haar_templates.h"
#include "plate_detect.h"
#include "plate_regions.h"
#include "plate_track.h"
#include "test_cascades.h"

namespace {

// The full frame is three times the 640x360 processed frame, so fullScale is 3 and boxes in the
// processed frame scale by 3.
constexpr int kFullW = 1920, kFullH = 1080;

// Fields come in the order top, bottom, left, right. The defaulted == and the << below let
// EXPECT_EQ compare regions and print them.
struct Region {
  int32_t top, bottom, left, right;
  bool operator==(const Region&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Region& r) {
  return os << "rows " << r.top << ".." << r.bottom << " cols " << r.left << ".." << r.right;
}
Region DetRegion(const PLATEDETECTOR& p) { return Region{p.detTop, p.detBottom, p.detLeft, p.detRight}; }

// RectC is compared field by field.
bool SameRect(const RectC& a, const RectC& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Frees the six matrices of every ROCPS in a scan memory and clears its work record. TearDown
// applies this to the two global scan memories, so one test's buffers do not reach the next.
void ReleaseScanMemory(HAARMEM& mem) {
  for (ROCPS& s : mem.rocps)
    for (MatC** m : {&s.chan0Sum, &s.chan1Sum, &s.graySqSum, &s.graySum, &s.chan0Img, &s.chan1Img})
      ReleaseMatC(m);
  mem.work = ROCPS{};
}

// Plate-window cascades that fire on every textured window or on none.
TestCascade& PlateFires() {
  // Function-local statics are built on first use and shared by every test that asks for them.
  static TestCascade c(true, 46, 15);
  return c;
}
TestCascade& PlateNever() {
  static TestCascade c(false, 46, 15);
  return c;
}

// Frees every buffer the stage allocates into a plate record, including both column tables.
void FreePlateBuffers(PLATEDETECTOR& p) {
  for (uint8_t** b : {&p.detImage, &p.trackImage, &p.roiBuf, &p.trackRoiBuf, &p.matchFlags, &p.idUsed})
    FreeNull(*b);
  FreeNull(p.colTable);
  FreeNull(p.trackColTable);
}

// A plate record of its own whose buffers go with it.
struct OwnedPlate {
  // A record with no history from earlier DefineRoi calls. Its destructor frees the buffers even
  // when an assertion returns early.
  PLATEDETECTOR p{};
  OwnedPlate(int w, int h) {
    p.fullWidth = w;
    p.fullHeight = h;
    p.fps = 30;
    p.firstFrame = 0xFF;
  }
  ~OwnedPlate() { FreePlateBuffers(p); }
};

class PlateStage : public ::testing::Test {
 protected:
  PLATEDETECTOR p{};
  std::vector<uint8_t> full;

  void SetUp() override { Frame(kFullW, kFullH); }
  void Frame(int w, int h) {
    p.fullWidth = w;
    p.fullHeight = h;
    p.width = 640;
    p.height = 360;
    // For a 1080-row frame the scale is 1080 / 360 = 3.
    p.fullScale = static_cast<float>(h) / 360.0f;
    p.fullScaled = 1;
    p.fps = 30;
    p.firstFrame = 0xFF;
    // Fixed seed: every run sees the same textured frame, with values from 60 to 199.
    std::mt19937 rng(3);
    full.resize(static_cast<size_t>(w) * h);
    for (uint8_t& v : full) v = static_cast<uint8_t>(60 + rng() % 140);
    p.fullImage = full.data();
  }
  void TearDown() override {
    // The allocation hook is cleared first, so a test that stopped before clearing it cannot make
    // the frees or later tests fail.
    AdasAllocFails = nullptr;
    FreePlateBuffers(p);
    ReleaseScanMemory(plateHaarMemD);
    ReleaseScanMemory(plateHaarMemT);
  }
  // A car ahead in the own lane at this distance.
  void CarAhead(RectC box, float dist) {
    // One car, marked as the nearest, at the given distance.
    p.carBoxes = {box};
    p.carDists = {dist};
    p.carNearest = {0xFF};
  }
};

// ---- search region and cut ----

TEST_F(PlateStage, WithoutCarsOrPlatesEveryCallGivesTheDefaultBand) {
  // Three calls give the same band: with nothing to follow, the region does not drift.
  for (int i = 0; i < 3; ++i) {
    DefineRoi(p);
    // Rows 540 to 702 and columns 768 to 1152 are inclusive, so detRows is 702 - 540 + 1 = 163 and
    // detCols is 1152 - 768 + 1 = 385.
    EXPECT_EQ(DetRegion(p), (Region{540, 702, 768, 1152})) << DetRegion(p);
    EXPECT_EQ(p.detRows, 163);
    EXPECT_EQ(p.detCols, 385);
    EXPECT_EQ(p.detOn, 0xFF);
    EXPECT_EQ(p.trackOn, 0);
    EXPECT_EQ(p.sweepTop, 540);
  }
}

TEST_F(PlateStage, ACarAheadCloserThan10mMovesTheBandToItsRows) {
  struct Case {
    float dist;
    Region expect;
  };
  // Sample 750 - 200 * 4 / 5 = 590; the band is 1080 * 30 / 540 rows high.
  const Case cases[] = {{9.9f, {590, 650, 768, 1152}}, {10.0f, {540, 702, 768, 1152}}};
  // At 9.9 m the band moves to the car; at exactly 10.0 m it keeps the default, so the distance
  // limit is strict.
  for (const Case& c : cases) {
    // Each case gets a fresh record, so the first case's band is not the previous region of the
    // second.
    OwnedPlate owned(kFullW, kFullH);
    PLATEDETECTOR& fresh = owned.p;
    fresh.carBoxes = {{800, 600, 200, 150}};
    fresh.carDists = {c.dist};
    fresh.carNearest = {0xFF};
    DefineRoi(fresh);
    EXPECT_EQ(DetRegion(fresh), c.expect) << c.dist;
  }
}

TEST_F(PlateStage, RegionsTooThinOrTooNarrowFallBackToThePreviousOne) {
  struct Case {
    const char* what;
    int w, h;
    RectC car;
    bool close;  // near car: the region comes from the car box alone
    Region expect;
  };
  // A close car 68 wide gives 954 - 913 = 41 columns and is kept. At 67 wide the region would have
  // 40 columns, so it falls back to the previous region, which for a fresh record is the default
  // band. The frames of 270 and 288 rows show the same for the rows: a car band of 15 rows falls
  // back, one of 16 rows is kept.
  const Case cases[] = {
      {"close car 68 wide: 41 columns", kFullW, kFullH, {900, 500, 68, 60}, true, {509, 549, 913, 954}},
      {"close car 67 wide: 40 columns", kFullW, kFullH, {900, 500, 67, 60}, true, {540, 702, 768, 1152}},
      // A frame of 270 rows makes the car band 15 rows high, one of 288 16.
      {"car band of 15 rows", 480, 270, {200, 150, 50, 40}, false, {135, 175, 192, 288}},
      {"car band of 16 rows", 480, 288, {200, 150, 50, 40}, false, {150, 166, 192, 288}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedPlate owned(c.w, c.h);
    PLATEDETECTOR& fresh = owned.p;
    // A close car takes its region from nearBox alone; otherwise the car comes from the car lists
    // at 9 m, under the 10 m limit.
    if (c.close) {
      fresh.nearClose = fresh.nearCloseCopy = 0xFF;
      fresh.nearBox = c.car;
    } else {
      fresh.carBoxes = {c.car};
      fresh.carDists = {9.0f};
      fresh.carNearest = {0xFF};
    }
    DefineRoi(fresh);
    EXPECT_EQ(DetRegion(fresh), c.expect) << DetRegion(fresh);
  }
}

TEST_F(PlateStage, TrackedPlatesHoldTheBandEightCyclesOfNineThenRunOut) {
  // At 3 fps the plate hold is 2 x 3 = 6 cycles.
  p.fps = 3;
  p.plateBoxes = {{900, 600, 100, 30}};
  p.plateNearest = {0xFF};
  // Plate rows 600 - 30 .. 630 + 30, columns 950 -/+ 4 x 30.
  const Region plateBand{570, 660, 830, 1070};
  // The scan band keeps the plate columns but goes back to the default rows.
  const Region scanBand{540, 702, 830, 1070};
  std::string modes;
  // Over 19 calls the plate band is held for eight calls, and every ninth call returns to the scan
  // band.
  for (int i = 0; i < 19; ++i) {
    DefineRoi(p);
    modes += DetRegion(p) == plateBand ? 'p' : DetRegion(p) == scanBand ? 's' : '?';
  }
  EXPECT_EQ(modes, "ppppppppsppppppppsp");

  // The hold of 2 x fps cycles runs out: the lane-centre columns come back.
  p.plateBoxes.clear();
  p.plateNearest.clear();
  // The plate columns stay for five calls after the plates are gone, and the sixth call, 2 x fps,
  // gives back 768.
  for (int i = 1; i <= 6; ++i) {
    DefineRoi(p);
    EXPECT_EQ(p.detLeft, i < 6 ? 830 : 768) << i;
  }
  for (int i = 0; i < 3; ++i) DefineRoi(p);
  // After three more calls the hold counter rests at -1.
  EXPECT_EQ(p.plateHold, -1);
}

TEST_F(PlateStage, RowCountsAreRescaledOnlyAtExactlyTenTimesFps) {
  // At 1 fps the rescale point is 10 x 1 = 10 calls. Nine calls add nine samples at row 590, and
  // the tenth shrinks the sums to a single sample.
  p.fps = 1;
  CarAhead({800, 600, 200, 150}, 5.0f);
  for (int i = 1; i <= 9; ++i) DefineRoi(p);
  EXPECT_EQ(p.rowCount, 9u);
  EXPECT_EQ(p.rowSum, 9u * 590u);
  DefineRoi(p);
  EXPECT_EQ(p.rowCount, 1u);
  EXPECT_EQ(p.rowSum, 590u);
  // A count that never equals 10 x fps again is not rescaled: the sums grow on.
  p.fps = 0;
  for (int i = 0; i < 20; ++i) DefineRoi(p);
  // The count reaches 1 + 20 = 21. The mean row stays 590 because every sample is 590.
  EXPECT_EQ(p.rowCount, 21u);
  EXPECT_EQ(p.rowTop, 590u);
}

TEST_F(PlateStage, TheRegionIsCutAtFullResolutionAndRegionZeroNever) {
  DefineRoi(p);
  // Region 0 leaves the tracking image unallocated and its size at zero.
  GetPlateDetectFrame(full.data(), p, 0);
  EXPECT_EQ(p.trackImage, nullptr);
  EXPECT_EQ(p.trackImageSize, 0);

  GetPlateDetectFrame(full.data(), p, 1);
  ASSERT_NE(p.detImage, nullptr);
  // Region 1 cuts the detection band at full resolution: 385 columns by 163 rows.
  EXPECT_EQ(p.detImageSize, 385 * 163);
  // The first, middle and last rows match the full frame from row 540 + r and column 768.
  for (int r : {0, 80, 162})
    EXPECT_EQ(memcmp(p.detImage + r * 385, full.data() + (540 + r) * kFullW + 768, 385), 0) << r;

  // Region 2 only has to return without touching anything that is checked.
  GetPlateDetectFrame(full.data(), p, 2);  // selects nothing
}

TEST_F(PlateStage, AFailedAllocationSkipsTheCutUntilTheNextCycle) {
  DefineRoi(p);
  // Every allocation fails: the cut is skipped, both sizes stay zero, and the next call with the
  // hook cleared allocates normally. The column table then has one entry per region column, 385.
  AdasAllocFails = [](size_t) { return true; };
  GetPlateDetectFrame(full.data(), p, 1);
  EXPECT_EQ(p.detImage, nullptr);
  EXPECT_EQ(p.detImageSize, 0);
  EXPECT_EQ(p.colTableSize, 0);
  AdasAllocFails = nullptr;
  GetPlateDetectFrame(full.data(), p, 1);
  EXPECT_NE(p.detImage, nullptr);
  EXPECT_EQ(p.colTableSize, 385);
}

// InitialPlateDetector multiplies processed-frame inputs by the scale 1080 / 360 = 3. For example,
// the car box (100, 60, 40, 12) becomes (300, 180, 120, 36), roiBottom 300 becomes 900, a guide x
// of 320.5 becomes 961.5, and nearBox (1, 2, 3, 4) becomes (3, 6, 9, 12).
TEST_F(PlateStage, InputsAreMirroredInFullFramePixels) {
  LINEPAIR lane{};
  CARDETECTOR cars{};
  WARN warn{};
  lane.roiBottom = 300;
  cars.nearCloseCopy = 0xFF;
  warn.fps = 25;
  warn.nearClose = 0xFF;
  warn.carBoxes = {{100, 60, 40, 12}, {10, 10, 10, 10}};
  warn.carIds = {2, 7};  // id 7 has no history record
  warn.carDists = {8.0f, 20.0f};
  warn.carRings.resize(3);
  warn.carRings[2].nearest = 0xFF;
  warn.plateBoxes = {{50, 50, 10, 4}};
  warn.plateIds = {0};
  warn.plateRings.resize(1);
  warn.plateTypes = {2};
  warn.nearBox = {1, 2, 3, 4};
  warn.guideL[0] = PointfC{320.5f, 150.0f};
  warn.guideL[1] = PointfC{100.0f, 359.0f};
  warn.guideR[1] = PointfC{540.0f, 359.0f};
  uint8_t image = 0;
  InitialPlateDetector(p, lane, cars, warn, &image);
  EXPECT_EQ(p.fps, 25);
  EXPECT_EQ(p.nearClose, 0xFF);
  EXPECT_EQ(p.nearCloseCopy, 0xFF);
  EXPECT_EQ(p.fullImage, &image);
  EXPECT_TRUE(SameRect(p.carBoxes[0], RectC{300, 180, 120, 36}));
  // Car id 2 has a ring marked nearest, so it gives 0xFF. Id 7 lies past the three rings, so it
  // gives 0.
  EXPECT_EQ(p.carNearest, (std::vector<uint8_t>{0xFF, 0}));
  EXPECT_EQ(p.plateNearest, (std::vector<uint8_t>{0}));
  EXPECT_TRUE(SameRect(p.plateBoxes[0], RectC{150, 150, 30, 12}));
  EXPECT_TRUE(SameRect(p.nearBox, RectC{3, 6, 9, 12}));
  EXPECT_EQ(p.roiBottom, 900);
  EXPECT_FLOAT_EQ(p.guideVanish.x, 961.5f);
  EXPECT_FLOAT_EQ(p.guideRight.x, 1620.0f);
  EXPECT_EQ(p.plateTypes, (std::vector<uint8_t>{2}));
}

TEST_F(PlateStage, TheLaneCentreMovesTheColumnsWhenTheBandCanSlide) {
  p.roiBottom = 900;
  p.guideVanish = PointfC{1100.0f, 500.0f};
  p.guideLeft = PointfC{700.0f, 1079.0f};
  p.guideRight = PointfC{1500.0f, 1079.0f};
  // b = 2200 / 2 = 1100, cx = 2200 / 2 = 1100.
  DefineRoi(p);
  // The lane centre of 1100 is used, with the default half width of 192 columns on each side.
  EXPECT_EQ(p.detLeft, 1100 - 192);
  EXPECT_EQ(p.detRight, 1100 + 192);
  // The band slides a quarter of its 100 rows per scan cycle.
  const int32_t first = p.detTop;
  // The second call moves the band 25 rows down.
  DefineRoi(p);
  EXPECT_EQ(p.detTop, first + 25);
  // A centre in the outer quarter gives the frame centre.
  p.guideVanish.x = 1700.0f;
  p.guideLeft.x = 1500.0f;
  DefineRoi(p);
  EXPECT_EQ(p.detLeft, 960 - 192);
}

}  // namespace

namespace {

// Each of the three built-in Haar models is loaded twice, one copy for the detection cascades and
// one for the tracking cascades, and the copies are released before the base class frees the
// record.
class PlateModels : public PlateStage {
 protected:
  HaarDetector* d[3] = {};
  HaarDetector* t[3] = {};
  void SetUp() override {
    PlateStage::SetUp();
    for (int m = 0; m < 3; ++m) {
      LoadHaarModel(d[m], haarModels[m]);
      LoadHaarModel(t[m], haarModels[m]);
      p.cascades[m] = d[m]->cascade;
      p.trackCascades[m] = t[m]->cascade;
    }
  }
  void TearDown() override {
    for (int m = 0; m < 3; ++m) {
      ReleaseHaarDetector(d[m]);
      ReleaseHaarDetector(t[m]);
    }
    PlateStage::TearDown();
  }
  // The model's pattern resized by `scale` (nearest pixel) at (x, y).
  void Paste(int model, int x, int y, float scale) {
    const HaarTemplate& tp = haarTemplates[model];
    const int w = static_cast<int>(static_cast<double>(tp.width * scale) + 0.5);
    const int h = static_cast<int>(static_cast<double>(tp.height * scale) + 0.5);
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        const int sy = std::min(tp.height - 1, static_cast<int>(static_cast<float>(yy) / scale));
        const int sx = std::min(tp.width - 1, static_cast<int>(static_cast<float>(xx) / scale));
        full[(y + yy) * p.fullWidth + x + xx] = tp.pixels[sy * tp.width + sx];
      }
  }
  // Filling the frame with the model's background leaves the pasted pattern as the only structure
  // in it.
  void Background(int model) { std::fill(full.begin(), full.end(), haarTemplates[model].background); }
};

TEST_F(PlateModels, APlateBelowANearCarIsFoundVerifiedAndTrackedWithAStableId) {
  // The close car's plate band: rows 462..612, columns 850..1000.
  const RectC car{800, 420, 250, 230};
  for (int model = 0; model < 3; ++model) {
    SCOPED_TRACE(model);
    // The model's pattern at 1.2, where the verification's scan grid meets it.
    const HaarTemplate& tp = haarTemplates[model];
    const RectC plate{901, 560, static_cast<int>(tp.width * 1.2 + 0.5),
                      static_cast<int>(tp.height * 1.2 + 0.5)};
    OwnedPlate owned(kFullW, kFullH);
    PLATEDETECTOR& fresh = owned.p;
    fresh.fullScale = 3.0f;
    fresh.fullScaled = 1;
    fresh.fps = 30;
    fresh.firstFrame = 0xFF;
    for (int m = 0; m < 3; ++m) fresh.cascades[m] = d[m]->cascade;
    fresh.nearClose = fresh.nearCloseCopy = 0xFF;
    fresh.nearBox = car;
    // cascadeIndex selects the first-stage model, so every candidate flag must equal this model.
    fresh.cascadeIndex = model;
    Background(model);
    Paste(model, plate.x, plate.y, 1.2f);

    DefineRoi(fresh);
    EXPECT_EQ(DetRegion(fresh), (Region{462, 612, 850, 1000}));
    GetPlateDetectFrame(full.data(), fresh, 1);
    PlateDetectorImport(fresh);
    ASSERT_EQ(fresh.candFlags, std::vector<uint8_t>(fresh.candBoxes.size(), model));
    ASSERT_EQ(fresh.detBoxes.size(), 1u);
    EXPECT_EQ(fresh.detFlags[0], model);
    const RectC found = fresh.detBoxes[0];
    EXPECT_LE(std::abs(found.x - plate.x), 3);
    EXPECT_LE(std::abs(found.y - plate.y), 3);

    // Handed to the fast instance as the data-out step does, then tracked.
    p.detBoxes = fresh.detBoxes;
    p.detFlags = fresh.detFlags;
    p.trackedPlates.clear();
    p.fullScale = 3.0f;
    WARN warn{};
    for (int cycle = 0; cycle < 4; ++cycle) {
      PlateTrackImport(p, warn);
      ASSERT_EQ(p.trackedPlates.size(), 1u) << cycle;
      EXPECT_EQ(p.trackedTypes[0], model);
      const RectC& n = p.trackedPlates[0];
      EXPECT_LE(std::abs(n.x - plate.x), 4);
      EXPECT_LE(std::abs(n.y - plate.y), 4);
      EXPECT_LE(std::abs(n.width - plate.width), 4);
      // A lone fresh plate takes 1 and 0 on alternate starts, then keeps it.
      ASSERT_EQ(warn.plateIds.size(), 1u);
      // p is shared across the three models, so the lone-plate alternation runs on between them: 1
      // for model 0, 0 for model 1, 1 for model 2.
      EXPECT_EQ(warn.plateIds[0], model == 1 ? 0 : 1);
      EXPECT_EQ(warn.maxPlateId, warn.plateIds[0]);
      // The warning record gets processed-frame boxes.
      EXPECT_EQ(warn.plateBoxes[0].x, static_cast<int>(static_cast<float>(n.x) / 3.0f));
      EXPECT_EQ(warn.plateCarBoxes[0].width,
                static_cast<int>(static_cast<float>(p.trackedCarBoxes[0].width) / 3.0f));
      // The vehicle box is the plate width scaled by 1600 / 440, in integer arithmetic.
      EXPECT_EQ(p.trackedCarBoxes[0].width, n.width * 1600 / 440);
    }
  }
}

}  // namespace

namespace {

// ---- detection stages with cascades that fire everywhere or nowhere ----

class PlateDetection : public PlateStage {
 protected:
  void SetUp() override {
    PlateStage::SetUp();
    // Black but for a small bright block at (895, 598): the always-firing
    // cascade fires only on small windows over it (the scan skips windows
    // darker than a mean of 6), which keeps the grouping quick.
    std::mt19937 rng(5);
    std::fill(full.begin(), full.end(), 0);
    // Ten columns by six rows of random values from 150 to 249 are the only bright pixels in the
    // frame.
    for (int y = 598; y < 604; ++y)
      for (int x = 895; x < 905; ++x) full[y * kFullW + x] = static_cast<uint8_t>(150 + rng() % 100);
    DefineRoi(p);  // the default band: rows 540..702, columns 768..1152
    GetPlateDetectFrame(full.data(), p, 1);
    // The close flags are set after the cut; the scan needs both of them.
    p.nearClose = p.nearCloseCopy = 0xFF;
  }
  // Sets each detection cascade to the shared cascade that always fires or the one that never
  // fires.
  void Models(bool m0, bool m1, bool m2) {
    const bool fires[3] = {m0, m1, m2};
    for (int m = 0; m < 3; ++m) p.cascades[m] = (fires[m] ? PlateFires() : PlateNever()).cascade();
  }
};

TEST_F(PlateDetection, NothingIsScannedWithoutACloseCarAhead) {
  Models(true, true, true);
  // Either flag at zero suppresses the scan, and the stale candidate and detection lists are
  // emptied rather than left in place.
  for (auto [a, b] : {std::pair{0, 0xFF}, std::pair{0xFF, 0}}) {
    p.nearClose = static_cast<uint8_t>(a);
    p.nearCloseCopy = static_cast<uint8_t>(b);
    p.candBoxes = {{1, 1, 1, 1}};
    p.detBoxes = {{1, 1, 1, 1}};
    PlateDetectorImport(p);
    EXPECT_TRUE(p.candBoxes.empty());
    EXPECT_TRUE(p.detBoxes.empty());
  }
}

TEST_F(PlateDetection, TheFirstStageTakesTheModelsInTurnUnlessOnePlateIsTracked) {
  Models(true, true, true);
  std::vector<int> used;
  // Without tracked plates, successive calls use the models in turn: 0, 1, 2 and back to 0.
  for (int i = 0; i < 4; ++i) {
    FirstPlateDetect(p);
    ASSERT_FALSE(p.candBoxes.empty());
    ASSERT_EQ(p.candFlags.size(), p.candBoxes.size());
    used.push_back(p.candFlags[0]);
  }
  EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 0}));
  // A single tracked plate of type 2 pins the first stage to model 2.
  p.plateBoxes = {{900, 600, 50, 16}};
  p.plateTypes = {2};
  for (int i = 0; i < 3; ++i) {
    FirstPlateDetect(p);
    EXPECT_EQ(p.candFlags[0], 2);
  }
  // Candidates lie in the region, in full-frame pixels.
  for (const RectC& r : p.candBoxes) {
    EXPECT_GE(r.x, 768);
    EXPECT_GE(r.y, 540);
  }
}

TEST_F(PlateDetection, CandidatesOutsideTheRegionOrWithTooSmallPatchesAreNotCut) {
  Models(false, false, false);
  struct Case {
    const char* what;
    RectC cand;
    bool cut;
  };
  const Case cases[] = {
      {"inside", {900, 600, 60, 20}, true},
      // 11 of 40 rows inside the region passes; 10 of 40 (a quarter) does not.
      {"overlap 0.275", {900, 511, 60, 40}, true},
      {"overlap 0.25", {900, 510, 60, 40}, false},
      // Patch width w + 2 x max(w / 4, 3): 28 -> 42 columns, 27 -> 39.
      {"patch of 42 columns", {900, 600, 28, 20}, true},
      {"patch of 39 columns", {900, 600, 27, 20}, false},
      // Patch height h + 2 x max(h / 3, 3): 9 -> 15 rows, 8 -> 14.
      {"patch of 15 rows", {900, 600, 60, 9}, true},
      {"patch of 14 rows", {900, 600, 60, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The patch buffer is freed and its size reset for each case, so a non-zero size shows this
    // case's cut alone.
    FreeNull(p.roiBuf);
    p.roiBufSize = 0;
    p.candBoxes = {c.cand};
    p.candFlags = {0};
    SecondPlateDetect(p);
    EXPECT_EQ(p.roiBufSize != 0, c.cut);
    // The cascades never fire here, so only whether the patch was cut is checked.
    EXPECT_TRUE(p.detBoxes.empty());
  }
}

TEST_F(PlateDetection, VerificationStopsAtTheFirstModelOfTheOrderThatFinds) {
  struct Case {
    uint8_t candModel;
    bool fires[3];
    int found;  // model of the found plates, -1 for none
  };
  // The candidate's own model is tried first, then the others from 0 upward, stopping at the first
  // that finds. A flag of 7 tries model 0 alone, so with model 0 silent nothing is found.
  const Case cases[] = {
      {1, {true, true, true}, 1},   {1, {true, false, true}, 0}, {1, {false, false, true}, 2},
      {2, {false, true, false}, 1}, {0, {false, false, false}, -1}, {7, {true, true, true}, 0},
      {7, {false, true, true}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.candModel} << " " << c.fires[0] << c.fires[1] << c.fires[2]);
    Models(c.fires[0], c.fires[1], c.fires[2]);
    p.candBoxes = {{900, 600, 60, 20}};
    p.candFlags = {c.candModel};
    SecondPlateDetect(p);
    if (c.found < 0) {
      EXPECT_TRUE(p.detBoxes.empty());
      continue;
    }
    ASSERT_FALSE(p.detBoxes.empty());
    EXPECT_EQ(p.detFlags, std::vector<uint8_t>(p.detBoxes.size(), c.found));
    // Found boxes stay within the frame width, and no more than 6 rows above the band top of 540.
    for (const RectC& r : p.detBoxes) {
      EXPECT_LE(r.x + r.width, kFullW);
      EXPECT_GE(r.y, 540 - 6);
    }
  }
}

TEST(PlateRatio, BringsTallPlatesToAbout25Rows) {
  // Heights up to 25 keep a ratio of 1. Taller plates are shrunk, for example 30 x 0.9 = 27 rows,
  // 50 x 0.5 = 25 and 100 x 0.25 = 25.
  const std::pair<int32_t, float> cases[] = {{15, 1.0f}, {20, 1.0f}, {25, 1.0f}, {30, 0.9f},
                                             {50, 0.5f}, {100, 0.25f}};
  for (const auto& [h, r] : cases) EXPECT_FLOAT_EQ(PlateRatio(h), r) << h;
}

TEST_F(PlateDetection, AFailedPatchAllocationSkipsTheCandidateThisCycle) {
  Models(true, true, true);
  p.candBoxes = {{900, 600, 60, 20}};
  p.candFlags = {0};
  // With the patch allocation failing the candidate gives no plate and roiBufSize stays zero; the
  // next call finds it.
  AdasAllocFails = [](size_t) { return true; };
  SecondPlateDetect(p);
  EXPECT_TRUE(p.detBoxes.empty());
  EXPECT_EQ(p.roiBufSize, 0);
  AdasAllocFails = nullptr;
  SecondPlateDetect(p);
  EXPECT_FALSE(p.detBoxes.empty());
}

// ---- tracking ----

class PlateTracking : public PlateStage {
 protected:
  WARN warn{};
  void SetUp() override {
    PlateStage::SetUp();
    Tracking(true);
  }
  void Tracking(bool fires) {
    for (auto& c : p.trackCascades) c = (fires ? PlateFires() : PlateNever()).cascade();
  }
  // Installs tracks of type 0 with the given ids and sets the tracked maximum id to the largest of
  // them.
  void Tracks(std::vector<RectC> boxes, std::vector<uint16_t> ids) {
    p.trackedPlates = boxes;
    p.trackedIds = ids;
    p.trackedTypes.assign(boxes.size(), 0);
    p.trackedMaxId = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
  }
  // Installs detections, all flagged as model 1.
  void Found(std::vector<RectC> boxes) {
    p.detBoxes = boxes;
    p.detFlags.assign(boxes.size(), 1);
  }
};

TEST_F(PlateTracking, FreshPlatesAreNumberedFromZeroAndALonePlateAlternates) {
  Found({{100, 100, 40, 12}, {300, 100, 40, 12}, {500, 100, 40, 12}});
  UpdateBeforePlateTrack(p);
  // With no tracks, fresh plates are numbered 0, 1 and 2 in input order.
  EXPECT_EQ(p.detIds, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(p.detMaxId, 2);
  // A lone plate then alternates between 1 and 0, carrying on from the call before.
  for (uint16_t expect : {1, 0, 1}) {
    Found({{100, 100, 40, 12}});
    UpdateBeforePlateTrack(p);
    EXPECT_EQ(p.detIds, (std::vector<uint16_t>{expect}));
    EXPECT_EQ(p.detMaxId, expect);
  }
}

TEST_F(PlateTracking, NewPlatesTakeTheLowestAndHighestFreeIdsAndUnclaimedTracksGoOn) {
  Tracks({{100, 100, 40, 12}, {900, 100, 40, 12}}, {0, 2});
  Found({{400, 400, 40, 12}, {1400, 400, 40, 12}});
  UpdateBeforePlateTrack(p);
  // Pool of 2 + 2 + 1 ids: 1 is the lowest free, 4 the highest.
  EXPECT_EQ(p.detIds, (std::vector<uint16_t>{1, 4, 0, 2}));
  // The two unclaimed tracks follow the new plates with ids 0 and 2 and their own boxes.
  EXPECT_EQ(p.detMaxId, 4);
  ASSERT_EQ(p.detBoxes.size(), 4u);
  EXPECT_TRUE(SameRect(p.detBoxes[2], RectC{100, 100, 40, 12}));
}

TEST_F(PlateTracking, AMatchedPlateKeepsTheTrackIdAndIsBlendedTowardsIt) {
  Tracks({{100, 100, 40, 12}}, {5});
  p.trackedTypes = {2};
  Found({{110, 102, 40, 12}});
  UpdateBeforePlateTrack(p);
  // The track's id 5 and its type 2 replace the detection's.
  EXPECT_EQ(p.detIds, (std::vector<uint16_t>{5}));
  EXPECT_EQ(p.detFlags, (std::vector<uint8_t>{2}));
  ASSERT_EQ(p.detBoxes.size(), 1u);
  // The box moves towards the track: x 110 against the track's 100 becomes 102, and y 102 becomes
  // 100.
  EXPECT_TRUE(SameRect(p.detBoxes[0], RectC{102, 100, 40, 12}));
}

TEST_F(PlateTracking, ACentreHitWithSmallOverlapGetsANewIdAndEndsTheTrack) {
  Tracks({{100, 100, 40, 12}}, {3});
  // Centres inside each other, but the overlap is under half of the larger box.
  Found({{90, 96, 80, 20}});
  // The overlap is 40 x 12 = 480 pixels, under half of the 80 x 20 = 1600-pixel box. The plate
  // gets id 0, and the track is not carried on.
  UpdateBeforePlateTrack(p);
  EXPECT_EQ(p.detIds, (std::vector<uint16_t>{0}));
  EXPECT_EQ(p.detBoxes.size(), 1u);
}

TEST_F(PlateTracking, WithoutAssociationBuffersFoundPlatesGetFreshIdsInOrder) {
  Tracks({{100, 100, 40, 12}}, {3});
  Found({{100, 100, 40, 12}, {600, 100, 40, 12}});
  AdasAllocFails = [](size_t) { return true; };
  // With association buffers failing, ids continue past the tracked maximum of 3, and the
  // unmatched track is not appended.
  UpdateBeforePlateTrack(p);
  EXPECT_EQ(p.detIds, (std::vector<uint16_t>{4, 5}));
  EXPECT_EQ(p.detMaxId, 5);
  EXPECT_EQ(p.detBoxes.size(), 2u);
  AdasAllocFails = nullptr;
}

TEST_F(PlateTracking, NoPlatesLeaveTheWarningListsEmpty) {
  warn.plateBoxes = {{1, 1, 1, 1}};
  warn.plateIds = {1};
  // Stale warning lists are emptied and the maximum id goes back to 0.
  PlateTrackImport(p, warn);
  EXPECT_TRUE(warn.plateBoxes.empty());
  EXPECT_TRUE(warn.plateIds.empty());
  EXPECT_TRUE(warn.plateCarBoxes.empty());
  EXPECT_EQ(warn.maxPlateId, 0);
}

TEST_F(PlateTracking, PlatesCarriedByTheSameCarAreKeptOnce) {
  // 44 pixels wide: vehicle boxes 160 wide.
  Found({{900, 600, 44, 14}, {910, 602, 44, 14}, {1300, 600, 44, 14}});
  // The plates at 900 and 910 overlap, so one is dropped. The kept plates hold ids 0 and 2, and id
  // 1 goes with the dropped plate.
  PlateTrackImport(p, warn);
  ASSERT_EQ(p.trackedPlates.size(), 2u);
  EXPECT_EQ(p.trackedIds, (std::vector<uint16_t>{0, 2}));
  EXPECT_EQ(p.trackedMaxId, 2);
  for (size_t i = 0; i < 2; ++i) {
    const RectC& n = p.trackedPlates[i];
    const RectC& c = p.trackedCarBoxes[i];
    // 44 x 1600 / 440 = 160.
    EXPECT_EQ(c.width, n.width * 1600 / 440);
    // The plate sits in the lower part of its vehicle's box.
    EXPECT_LT(c.y, n.y);
    EXPECT_GT(c.y + c.height, n.y + n.height);
  }
  EXPECT_EQ(p.trackedShow, (std::vector<uint8_t>{0xFF, 0xFF}));
  // The tracked plates are the next call's input.
  EXPECT_EQ(p.detIds, p.trackedIds);
  // The warning record gets them in processed-frame pixels (scale 3).
  ASSERT_EQ(warn.plateBoxes.size(), 2u);
  // The scale is 3 from SetUp, so the boxes are divided by 3 and truncated.
  EXPECT_EQ(warn.plateBoxes[1].x, static_cast<int>(static_cast<float>(p.trackedPlates[1].x) / 3.0f));
  EXPECT_EQ(warn.plateBoxes[1].width,
            static_cast<int>(static_cast<float>(p.trackedPlates[1].width) / 3.0f));
}

TEST_F(PlateTracking, AScaleOfTwoHalvesTheBoxesOfTheWarningRecord) {
  p.fullScale = 2.0f;
  Found({{100, 60, 40, 12}});
  PlateTrackImport(p, warn);
  ASSERT_EQ(warn.plateBoxes.size(), 1u);
  const RectC& n = p.trackedPlates[0];
  EXPECT_TRUE(SameRect(warn.plateBoxes[0], RectC{n.x / 2, n.y / 2, n.width / 2, n.height / 2}));
  // With fullScaled at zero, the warning boxes are the tracked boxes unchanged.
  p.fullScaled = 0;
  PlateTrackImport(p, warn);
  EXPECT_TRUE(SameRect(warn.plateBoxes[0], p.trackedPlates[0]));
}

TEST_F(PlateTracking, APlateNotFoundAgainIsDroppedAndAFailedWindowIsRetried) {
  Found({{900, 600, 44, 14}});
  // A failed tracking window drops the plate this cycle and leaves trackRoiBufSize at zero. The
  // next call retries and keeps the plate. Cascades that never fire then drop it and also empty
  // detBoxes.
  AdasAllocFails = [](size_t) { return true; };
  PlateTrackImport(p, warn);
  EXPECT_TRUE(p.trackedPlates.empty());
  EXPECT_EQ(p.trackRoiBufSize, 0);
  AdasAllocFails = nullptr;
  Found({{900, 600, 44, 14}});
  PlateTrackImport(p, warn);
  EXPECT_EQ(p.trackedPlates.size(), 1u);
  Tracking(false);
  PlateTrackImport(p, warn);
  EXPECT_TRUE(p.trackedPlates.empty());
  EXPECT_TRUE(p.detBoxes.empty());
}

}  // namespace
