// The .qkl model file: the loader's round trip, the stage references, and
// files that must leave the model unusable.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lbp_model.h"
#include "device_tree.h"

namespace {

// A .qkl writer: header, stage records (the reference slot zero), features.
struct QklFile {
  // Width and height are the first two header fields; 24 is used unless a test sets them.
  int32_t width = 24, height = 24;
  std::vector<std::pair<uint16_t, uint16_t>> counts;  // weakCount, featureCount per stage
  std::vector<int32_t> thresholds;
  std::vector<LBPFeature> features;
  // Any value other than INT32_MIN is written as the announced feature count, so a count can
  // disagree with the records that follow it.
  int32_t announcedFeatures = INT32_MIN;  // INT32_MIN: features.size()
  // Applied after every record is written, so a cut truncates from the last feature backwards.
  size_t cut = 0;                  // bytes dropped from the end

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    // Writes the low n bytes of v, least significant first: v = 0x0102 with n = 2 gives bytes 02
    // 01.
    auto put = [&b](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(width, 4);
    put(height, 4);
    // The header is four 4-byte fields: width, height, stage count, feature count, 16 bytes in
    // all.
    put(static_cast<uint32_t>(counts.size()), 4);
    put(static_cast<uint32_t>(announcedFeatures != INT32_MIN ? announcedFeatures
                                                             : static_cast<int32_t>(features.size())),
        4);
    // Each stage record is 12 bytes: two 2-byte counts, a 4-byte threshold and a 4-byte reference
    // slot.
    for (size_t k = 0; k < counts.size(); ++k) {
      put(counts[k].first, 2);
      put(counts[k].second, 2);
      put(static_cast<uint32_t>(thresholds[k]), 4);
      // The slot is written as zero; the test below expects the loaded stages to point into the
      // feature array at running offsets.
      put(0, 4);
    }
    // Each feature record is 2 + 2 + 8 * 4 + 2 + 2 = 40 bytes.
    for (const LBPFeature& f : features) {
      put(f.location, 2);
      put(f.reserved, 2);
      for (uint32_t w : f.subset) put(w, 4);
      put(static_cast<uint16_t>(f.valueIfSet), 2);
      put(static_cast<uint16_t>(f.valueIfClear), 2);
    }
    b.resize(b.size() - cut);
    return b;
  }
};

class QklLoad : public ::testing::Test {
 protected:
  testsupport::DeviceTree tree;  // a temporary folder for the files
  std::string Write(const std::vector<uint8_t>& bytes) {
    const std::string path = tree.root() + "/model.qkl";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  LBPCascadeClassifiers model{};
  // model starts zeroed, so this frees a null pointer when nothing was loaded.
  void TearDown() override { free(const_cast<LBPStageDetector*>(model.stages)); }
};

LBPFeature Feature(int x, int y, int channel, int16_t set, int16_t clear) {
  LBPFeature f{};
  // y sits in the low byte, x from bit 8 and the channel at bit 15: x 2, y 3, channel 0 gives
  // 0x0203.
  f.location = static_cast<uint16_t>(y | x << 8 | channel << 15);
  // Each byte of word w is w + x, e.g. word 7 at x 2 is 0x09090909, so records of different x
  // differ in their subsets.
  for (int w = 0; w < 8; ++w) f.subset[w] = 0x01010101u * static_cast<uint32_t>(w + x);
  f.valueIfSet = set;
  f.valueIfClear = clear;
  return f;
}

TEST_F(QklLoad, RecordsRoundTripAndStagesReferTheirFeaturesInOrder) {
  QklFile q;
  q.width = 24;
  q.height = 36;
  // Feature counts 2, 3 and 1 put the stages at offsets 0, 2 and 5 of the six features.
  q.counts = {{2, 2}, {3, 3}, {1, 1}};
  q.thresholds = {-1021, -1500, -887};
  for (int i = 0; i < 6; ++i) q.features.push_back(Feature(2 + i, 3 + i, i % 2, -819, 679));
  qkLoadData(Write(q.Bytes()).c_str(), model);
  ASSERT_TRUE(LbpModelUsable(model));
  EXPECT_EQ(model.width, 24);
  EXPECT_EQ(model.height, 36);
  EXPECT_EQ(model.stageCount, 3);
  EXPECT_EQ(model.featureCount, 6);
  const LBPFeature* first = model.stages[0].features;
  EXPECT_EQ(model.stages[1].features, first + 2);
  EXPECT_EQ(model.stages[2].features, first + 5);
  EXPECT_EQ(model.stages[1].threshold, -1500);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(first[i].location, q.features[i].location);
    EXPECT_EQ(first[i].valueIfSet, -819);
    EXPECT_EQ(first[i].valueIfClear, 679);
    EXPECT_EQ(first[i].subset[7], q.features[i].subset[7]);
  }
}

TEST_F(QklLoad, TheSecondCountOfAStageDecidesItsFeatures) {
  QklFile q;
  // weakCount 9 with featureCount 2 still puts stage 1 two features on, and the 2 + 1 features
  // match the three records.
  q.counts = {{9, 2}, {0, 1}};
  q.thresholds = {-1, -2};
  for (int i = 0; i < 3; ++i) q.features.push_back(Feature(1, 1, 0, 1, 2));
  qkLoadData(Write(q.Bytes()).c_str(), model);
  ASSERT_TRUE(LbpModelUsable(model));
  EXPECT_EQ(model.stages[0].weakCount, 9);
  EXPECT_EQ(model.stages[1].features, model.stages[0].features + 2);
}

// No stages and no features: the file is the 16-byte header alone.
TEST_F(QklLoad, AFileWithoutStagesIsAUsableModel) {
  QklFile q;
  qkLoadData(Write(q.Bytes()).c_str(), model);
  EXPECT_TRUE(LbpModelUsable(model));
  EXPECT_EQ(model.stageCount, 0);
}

TEST_F(QklLoad, BadFilesLeaveTheModelUnusable) {
  struct Case {
    const char* what;
    QklFile file;
    bool missing = false;
  };
  QklFile good;
  good.counts = {{2, 2}};
  good.thresholds = {-5};
  good.features = {Feature(1, 1, 0, 1, 2), Feature(2, 2, 1, 1, 2)};
  std::vector<Case> cases;
  cases.push_back({"missing file", good, true});
  cases.push_back({"short header", good});
  // The good file is 16 + 12 + 2 * 40 = 108 bytes; cutting 98 leaves 10, less than the header.
  cases.back().file.cut = good.Bytes().size() - 10;
  cases.push_back({"one feature short", good});
  cases.back().file.cut = 1;
  cases.push_back({"negative feature count", good});
  cases.back().file.announcedFeatures = -5;
  // Stages own 2 features, the file announces (and holds) only 1.
  cases.push_back({"stages owning more than the file holds", good});
  // The stage still claims 2 features while the file announces and holds 1.
  cases.back().file.announcedFeatures = 1;
  cases.back().file.features.pop_back();
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.missing ? tree.root() + "/none.qkl" : Write(c.file.Bytes());
    qkLoadData(path.c_str(), model);
    EXPECT_FALSE(LbpModelUsable(model));
    EXPECT_EQ(model.stages, nullptr);
    // Resetting after the free leaves TearDown and the next case nothing to free twice.
    free(const_cast<LBPStageDetector*>(model.stages));
    model.stages = nullptr;
  }
}

}  // namespace
