// plixperf: the segment picks and the writer in-process, the program in a
// child with set write durations, and on a plix.fuse card.
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "corva.h"
#include "corva_sim.h"
#include "card_mount.h"
#include "plixperf.h"
#include "tool_process.h"

namespace {

using tooltest::countOf;
using tooltest::has;
using tooltest::ToolProcess;
using tooltest::ToolResult;

constexpr int64_t kMiB = 1048576;

TEST(PlixperfSegments, FreshFilesTakeTheLeastWornSegmentsInOrder) {
  auto segments = std::make_unique<plixperf::Segments>();
  std::vector<int64_t> normal, event, next;
  // Normal files take 48 segments of 4 MiB starting at segment 6, so they span segments 6 to 53;
  // the event file then takes 54 to 65.
  ASSERT_EQ(48, plixperf::allocSegments(*segments, 48, normal));
  ASSERT_EQ(12, plixperf::allocSegments(*segments, 12, event));
  EXPECT_EQ(6 * 4 * kMiB, normal.front());  // 0x1800000
  EXPECT_EQ(53 * 4 * kMiB, normal.back());
  EXPECT_EQ(54 * 4 * kMiB, event.front());  // 0xd800000
  EXPECT_EQ(65 * 4 * kMiB, event.back());
  // The next file goes on with the unworn segments.
  ASSERT_EQ(12, plixperf::allocSegments(*segments, 12, next));
  EXPECT_EQ(66 * 4 * kMiB, next.front());
  // Each picked segment gains one wear level. Segment 5 lies below the first candidate and stays
  // at 0.
  EXPECT_EQ(1, segments->wear_levels[6]);
  EXPECT_EQ(0, segments->wear_levels[5]);
}

TEST(PlixperfSegments, LevelsAndDurationTexts) {
  struct Case {
    int64_t us;
    uint32_t level;
    const char* text;
  };
  // A duration of 1 s or more gives level 16, from 0.5 s level 8, from 0.1 s level 4, and anything
  // shorter 0x80000. The text is a space followed by seconds with six decimals.
  const Case cases[] = {
      {1250000, 16, " 1.250000"}, {1000000, 16, " 1.000000"}, {999999, 8, " 0.999999"},   {500000, 8, " 0.500000"},
      {499999, 4, " 0.499999"},   {100000, 4, " 0.100000"},   {99999, 0x80000, " 0.099999"}, {0, 0x80000, " 0.000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, plixperf::levelOf(c.us)) << c.us;
    EXPECT_EQ(c.text, plixperf::durationText(c.us)) << c.us;
  }
}

// The writer never writes from a missing buffer nor into a file list that
// came back short; a pick that finds no candidate counts no wear.
TEST(PlixperfSegments, WriterEndsWithoutWritingWhenItHasNothingToWriteInto) {
  std::atomic<bool> running{true};
  corva::sim::reset();
  auto segments = std::make_unique<plixperf::Segments>();
  // With an allocator that returns null, writer returns even though running stays true, and no
  // segment is picked.
  plixperf::writer(*segments, running, [](size_t) -> void* { return nullptr; });
  EXPECT_EQ(0, segments->wear_levels[6]) << "picked a file without a buffer";

  // Fifteen candidates for a file of 48.
  segments->first = 6;
  segments->last = 20;
  plixperf::writer(*segments, running);
  // Each of the fifteen candidates gains one wear, segment 21 past last gains none, and no disk
  // write reaches the journal.
  for (int n = 6; n <= 20; ++n) EXPECT_EQ(1, segments->wear_levels[n]) << n;
  EXPECT_EQ(0, segments->wear_levels[21]);
  for (const auto& l : corva::sim::journal()) EXPECT_EQ(std::string::npos, l.find("plixDiskWrite")) << l;
}

class PlixperfRun : public ::testing::Test {
 protected:
  void start(ToolProcess& tool, const std::vector<std::string>& controls) {
    tool.start(
        [] {
          static TTYRaw tty;
          char name[] = "plixperf";
          char* argv[] = {name, nullptr};
          // argc is 1, so the program runs with no arguments.
          return plixperf::run(1, argv, tty);
        },
        controls, "[Menu]");
  }

  // Write lines "N @ <offset>  <duration>" in order.
  static std::vector<std::string> writeLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      // Lines may carry a prefix; only the part from "N @" or "E @" on is kept.
      size_t at = l.find("N @");
      if (at == std::string::npos) at = l.find("E @");
      if (at != std::string::npos) lines.push_back(l.substr(at));
    }
    return lines;
  }

  testsupport::DeviceTree tree_;
};

TEST_F(PlixperfRun, WritesAlternateFilesChunkByChunkWithTheirDurations) {
  ToolProcess tool(tree_);
  // The control feeds these ten durations, in microseconds, to successive disk writes in order.
  start(tool, {"disk durations 1250000,1000000,999999,500000,499999,100000,99999,1,2,3"});
  ASSERT_TRUE(tool.waitJournal("fs::plixDiskWrite offset=", 10));
  ASSERT_TRUE(tool.key('x'));
  ToolResult r = tool.finish();
  EXPECT_EQ(0, r.code);
  // 0x1800000 is segment 6 and 0xd800000 is segment 54, the same as the segment picks above.
  EXPECT_NE(std::string::npos, r.out.find("new file @ x1800000\n"));
  EXPECT_NE(std::string::npos, r.out.find("new file @ xd800000\n"));
  std::vector<std::string> lines = writeLines(r.out);
  ASSERT_GE(lines.size(), 10u);
  // Writes alternate between the normal and event files. Each file's first write lands 4 MiB into
  // its first segment (0x1c00000 and 0xdc00000), later ones step by 1 MiB, and each shows the
  // duration it was fed, so 1 µs prints as 0.000001.
  const std::vector<std::string> want = {
      "N @         1c00000     1.250000", "E @         dc00000     1.000000", "N @         1d00000     0.999999",
      "E @         dd00000     0.500000", "N @         1e00000     0.499999", "E @         de00000     0.100000",
      "N @         1f00000     0.099999", "E @         df00000     0.000001", "N @         2000000     0.000002",
      "E @         e000000     0.000003"};
  EXPECT_EQ(want, std::vector<std::string>(lines.begin(), lines.begin() + 10));
  // The pass in progress ends with both of its writes.
  EXPECT_EQ(0u, lines.size() % 2);
  EXPECT_TRUE(has(r.journal, "initialize {media-cache-size=8192, plix-cache-size=1024, plix-overwrite-if-exist=1, "
                             "plix-qsize-max=8192, plix-write-alignemnt=524288}"));
  // 29360128 is 0x1c00000, the first normal write.
  EXPECT_TRUE(has(r.journal, "fs::plixDiskWrite offset=29360128 size=1048576 flags=0"));
  EXPECT_TRUE(has(r.journal, "finalize"));
}

TEST_F(PlixperfRun, FailedInitializeEndsAtOnce) {
  ToolProcess tool(tree_);
  start(tool, {"fail initialize"});
  ToolResult r = tool.finish();
  EXPECT_EQ(255, r.code);
  EXPECT_NE(std::string::npos, r.out.find("Corva init failed"));
  EXPECT_FALSE(has(r.journal, "plixDiskWrite"));
}

// On a card served by plix.fuse the writes land at their card sectors, and
// the daemon's time inside a slow card sets the line's level.
TEST_F(PlixperfRun, RawWritesLandOnTheCardThroughTheDaemon) {
  if (std::string why = testsupport::CardMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
  testsupport::CardMount card(tree_, MKFS_PLIX, PLIX_FUSE);
  ASSERT_EQ("", card.format("2G"));
  struct Case {
    const char* controls;
    bool slow;
  };
  // The second pass asks the card for latency=600000, which the check below expects to make every
  // write take at least 0.5 s.
  for (const Case& c : {Case{"", false}, Case{";latency=600000", true}}) {
    SCOPED_TRACE(c.controls);
    std::string trace = tree_.path("/tmp/trace.txt");
    // Removing the trace means each pass reads only the sectors it wrote itself.
    unlink(trace.c_str());
    bool refused = false;
    // The control string reaches the mount as CARDDRV_CONTROL, naming the trace file and appending
    // any latency.
    std::string why = card.mount(&refused, std::string("CARDDRV_CONTROL='trace=") + trace + c.controls + "'");
    if (refused) GTEST_SKIP() << "FUSE cannot mount here: " << why;
    ASSERT_EQ("", why);
    ToolProcess tool(tree_);
    start(tool, {});
    // Waits for two completed writes, one to each file, as the sector checks below expect.
    EXPECT_TRUE(tool.waitJournal("fs::plixDiskWrite -> ", 2));
    EXPECT_TRUE(tool.key('x'));
    ToolResult r = tool.finish();
    card.unmount();
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(has(r.journal, "fs::plixDiskWrite -> 1048576 duration="));
    std::ifstream in(trace);
    std::string sectors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 28 MiB and 220 MiB in 512-byte sectors.
    EXPECT_NE(std::string::npos, sectors.find("W 57344 ")) << sectors.substr(0, 400);
    EXPECT_NE(std::string::npos, sectors.find("W 450560 ")) << sectors.substr(0, 400);
    if (c.slow) {
      // Each write took the card's latency or more: level 8 or 16.
      std::vector<std::string> lines = writeLines(r.out);
      ASSERT_FALSE(lines.empty());
      for (const auto& l : lines) {
        double seconds = std::stod(l.substr(l.rfind(' ') + 1));
        // 0.5 s is the lowest duration that gets level 8.
        EXPECT_GE(seconds, 0.5) << l;
      }
    }
  }
}

}  // namespace
