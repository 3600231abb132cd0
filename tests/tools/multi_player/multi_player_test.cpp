// multi_player's body in a child on a device tree, keys through a pty;
// clips are files with the stand-in's clip header.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "command_queue.h"
#include "corva_sim.h"
#include "multi_player.h"
#include "tool_process.h"

namespace {

using tooltest::countOf;
using tooltest::has;
using tooltest::ToolProcess;
using tooltest::ToolResult;

// The menu prompt handed to ToolProcess::start with every run.
const char kMenu[] = "Press x to exit this test...";

class MultiPlayerTest : public ::testing::Test {
 protected:
  // A clip of the stand-in: `tracks` video tracks, ten minutes long.
  void writeClip(const std::string& path, uint32_t tracks) {
    // The clip file is only its encoded header, since length equals the header size: the given
    // track count, 30 fps and a 600000000 µs duration.
    corva::sim::ClipHeader h;
    h.video_tracks = tracks;
    h.fps = 30;
    h.duration_us = 600000000;
    h.length = corva::sim::kClipHeaderSize;
    uint8_t raw[corva::sim::kClipHeaderSize];
    corva::sim::encodeClipHeader(h, raw);
    tree_.write(path, std::string(reinterpret_cast<char*>(raw), sizeof raw));
  }

  void start(ToolProcess& tool, std::vector<std::string> args, const std::vector<std::string>& controls = {}) {
    tool.start(
        [args]() mutable {
          // Function-local statics, built the first time the lambda runs in the child and alive
          // for the whole of run.
          static TTYRaw tty;
          static CommandQueue queue;
          std::vector<char*> argv{const_cast<char*>("multi_player")};
          for (auto& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          return multi_player::run(static_cast<int>(argv.size()) - 1, argv.data(), tty, queue);
        },
        controls, kMenu);
  }

  testsupport::DeviceTree tree_;
};

TEST_F(MultiPlayerTest, StartWithoutAPlayableQueueFails) {
  // Writing and then unlinking .keep leaves an empty folder.
  tree_.write("/mnt/extsd/empty/.keep", "");
  unlink(tree_.path("/mnt/extsd/empty/.keep").c_str());
  const char kUsage[] = "USAGE: player <mp4 or avi file-path or directory-path> [rotation]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, kUsage},
      {{"/mnt/extsd/empty"}, kUsage},
      {{"/mnt/extsd/none"}, "\"/mnt/extsd/none\" not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no path" : c.args[0]);
    ToolProcess tool(tree_);
    start(tool, c.args);
    ToolResult r = tool.finish();
    // All three cases exit 255 before initialize reaches the journal.
    EXPECT_EQ(255, r.code);
    EXPECT_EQ(c.err, r.err);
    EXPECT_FALSE(has(r.journal, "initialize"));
  }
}

// A folder with a two-track clip, a text file and a sub-folder: two files
// are queued, the text file is reported and skipped.
TEST_F(MultiPlayerTest, FolderQueueSkipsFilesThatDoNotPlayAndDrivesTheClip) {
  writeClip("/mnt/extsd/clips/a.mp4", 2);
  tree_.write("/mnt/extsd/clips/b.txt", "not a clip");
  tree_.write("/mnt/extsd/clips/sub/c.mp4", "");
  // Two files are queued, a.mp4 and b.txt, so the sub-folder's c.mp4 is never queued.
  ToolProcess tool(tree_);
  start(tool, {"/mnt/extsd/clips", "270"});
  ASSERT_TRUE(tool.waitOut("video track count 2"));
  // waitOut's count is the total number of matches seen so far, so press i + 1 waits for the (i +
  // 1)-th swap report.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(tool.key('\t'));
    ASSERT_TRUE(tool.waitOut("got kPlaySwapSurfaces", i + 1));
  }
  ASSERT_TRUE(tool.key('s'));
  ASSERT_TRUE(tool.waitOut("paused\n"));
  ASSERT_TRUE(tool.key('S'));
  ASSERT_TRUE(tool.waitOut("resumed\n"));
  // Whichever came first, b.txt fails on the way to a.mp4 again.
  ASSERT_TRUE(tool.key('n'));
  // A second track-count line shows that a.mp4 started again after 'n'.
  ASSERT_TRUE(tool.waitOut("video track count 2", 2));
  ASSERT_TRUE(tool.key('x'));
  ToolResult r = tool.finish();
  EXPECT_EQ(0, r.code);
  EXPECT_NE(std::string::npos, r.out.find("total 2 files queued\n"));
  EXPECT_NE(std::string::npos, r.out.find("/mnt/extsd/clips/a.mp4\n"));
  EXPECT_NE(std::string::npos, r.err.find("\"/mnt/extsd/clips/b.txt\" failed to play, check next one!\n"));
  EXPECT_TRUE(has(r.journal, "ui::createPlayer screen=0 map={rotation=270, text-back-argb=128, 0,0,0, "
                             "text-font-size=21, text-fore-argb=255,255,255}"));
  // Keeps the last space-separated field of each swap call, which is the main and pip track pair.
  std::vector<std::string> swaps;
  for (const auto& l : r.journal)
    if (l.find("playerSwapVideoSurfaces") != std::string::npos) swaps.push_back(l.substr(l.rfind(' ') + 1));
  ASSERT_GE(swaps.size(), 5u);
  // The first five pairs cycle through four layouts and return to 0,1.
  EXPECT_EQ((std::vector<std::string>{"0,1", "1,0", "0,-1", "1,-1", "0,1"}),
            std::vector<std::string>(swaps.begin(), swaps.begin() + 5));
  for (const char* pair : {"main surface track 1, pip surface track 0", "main surface track 0, pip surface track -1",
                           "main surface track 1, pip surface track -1", "main surface track 0, pip surface track 1"})
    EXPECT_NE(std::string::npos, r.out.find(pair)) << pair;
  EXPECT_TRUE(has(r.journal, "ui::playerPause"));
  EXPECT_TRUE(has(r.journal, "ui::playerResume"));
}

// Both text files fail once each, and then the queue stops trying; TAB then finds no player.
TEST_F(MultiPlayerTest, FolderWhereNothingPlaysTriesEachFileOnceThenWaits) {
  tree_.write("/mnt/extsd/notes/a.txt", "a");
  tree_.write("/mnt/extsd/notes/b.txt", "b");
  ToolProcess tool(tree_);
  start(tool, {"/mnt/extsd/notes"});
  ASSERT_TRUE(tool.key('\t'));
  ASSERT_TRUE(tool.waitOut("got kPlaySwapSurfaces"));
  ASSERT_TRUE(tool.key('x'));
  ToolResult r = tool.finish();
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(2u, countOf(r.err, "failed to play, check next one!"));
  // playerStart is journaled once per attempt, so neither file was retried.
  EXPECT_EQ(2u, countOf(r.journal, "ui::playerStart #"));
  // The pair table was never filled.
  EXPECT_NE(std::string::npos, r.out.find("main surface track -1, pip surface track -1"));
  EXPECT_NE(std::string::npos, r.err.find("not playing state\n"));
}

// Next and previous wrap around the queue; a clip's end with reason 200 and
// an error while the player runs advance it.
TEST_F(MultiPlayerTest, QueueWrapsAndAdvancesOnTheEndReasonAndOnErrors) {
  writeClip("/mnt/extsd/two/a.avi", 1);
  writeClip("/mnt/extsd/two/b.avi", 1);
  ToolProcess tool(tree_);
  // The control sets the reason that a later player_end reports, here 200.
  start(tool, {"/mnt/extsd/two"}, {"player_end_reason 200"});
  ASSERT_TRUE(tool.waitOut("video track count 1"));
  ASSERT_TRUE(tool.key('p'));
  // 'p' on the first file wraps to the last one, index 1.
  ASSERT_TRUE(tool.waitOut("got kPlayPrevFile. cur=1, "));
  ASSERT_TRUE(tool.key('n'));
  // Counts include earlier matching lines, so this waits for a second "cur=0" report.
  ASSERT_TRUE(tool.waitOut("got kPlayNextFile. cur=0, ", 2));
  tool.control("player_end");
  ASSERT_TRUE(tool.waitOut("Playing stopped, reason: 200"));
  // The end with reason 200 moves the queue from index 0 to 1.
  ASSERT_TRUE(tool.waitOut("got kPlayNextFile. cur=1, "));
  tool.control("player_error 101");
  ASSERT_TRUE(tool.waitOut("Playing error, reason: 101"));
  // The error moves the queue from index 1 back to 0, which is the third "cur=0" report.
  ASSERT_TRUE(tool.waitOut("got kPlayNextFile. cur=0, ", 3));
  ASSERT_TRUE(tool.key('x'));
  ToolResult r = tool.finish();
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(has(r.journal, "ui::playerIsRunning"));
}

// One file queued: next starts it again; TAB with one track only reports.
// Ctrl-C is ignored, "x" ends the tool.
TEST_F(MultiPlayerTest, OneFileQueueRestartsItAndIgnoresInterrupts) {
  writeClip("/mnt/extsd/one.mp4", 1);
  ToolProcess tool(tree_);
  start(tool, {"/mnt/extsd/one.mp4"});
  ASSERT_TRUE(tool.waitOut("video track count 1"));
  ASSERT_TRUE(tool.key('n'));
  // With a single file, next starts index 0 again.
  ASSERT_TRUE(tool.waitOut("got kPlayNextFile. cur=0, /mnt/extsd/one.mp4", 2));
  ASSERT_TRUE(tool.key('\t'));
  // A single-track clip leaves the pair table empty, so TAB only reports -1,-1 and prints the
  // two-track requirement on stderr.
  ASSERT_TRUE(tool.waitOut("got kPlaySwapSurfaces: main surface track -1, pip surface track -1"));
  // SIGINT must not end the tool; the following 'x' still gets through and the exit code is 0.
  tool.signal(SIGINT);
  ASSERT_TRUE(tool.key('x'));
  ToolResult r = tool.finish();
  EXPECT_EQ(0, r.code);
  EXPECT_NE(std::string::npos, r.err.find("video tracks must be >= 2\n"));
  EXPECT_NE(std::string::npos, r.out.find("got kPlayerExitNow\n"));
  EXPECT_TRUE(has(r.journal, "ui::playerStop"));
  EXPECT_TRUE(has(r.journal, "finalize"));
}

}  // namespace
