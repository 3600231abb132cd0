// single_player's body in a child on a device tree, keys through a pty;
// clips are files with the stand-in's clip header.
#include <gtest/gtest.h>

#include "corva_sim.h"
#include "single_player.h"
#include "tool_process.h"

namespace {

using tooltest::countOf;
using tooltest::has;
using tooltest::ToolProcess;
using tooltest::ToolResult;

class SinglePlayerTest : public ::testing::Test {
 protected:
  void writeClip(const std::string& path, uint32_t tracks) {
    corva::sim::ClipHeader h;
    h.video_tracks = tracks;
    h.fps = 30;
    h.duration_us = 600000000;
    h.length = corva::sim::kClipHeaderSize;
    uint8_t raw[corva::sim::kClipHeaderSize];
    corva::sim::encodeClipHeader(h, raw);
    tree_.write(path, std::string(reinterpret_cast<char*>(raw), sizeof raw));
  }

  // Runs the tool on `args` with `keys`, one per menu.
  ToolResult run(std::vector<std::string> args, const std::string& keys,
                 const std::vector<std::string>& controls = {}) {
    ToolProcess tool(tree_);
    // Control lines go to start with the body, so they are in place before the tool runs.
    tool.start(
        [args]() mutable {
          static TTYRaw tty;
          std::vector<char*> argv{const_cast<char*>("single_player")};
          for (auto& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          // With no arguments argv is {"single_player", nullptr} and argc is 1, which gives the
          // usage.
          return single_player::run(static_cast<int>(argv.size()) - 1, argv.data(), tty);
        },
        controls);
    for (char k : keys) EXPECT_TRUE(tool.key(k)) << k;
    return tool.finish();
  }

  // The arguments of each journal line of `call`, in order.
  static std::vector<std::string> argsOf(const std::vector<std::string>& journal, const std::string& call) {
    std::vector<std::string> out;
    for (const auto& l : journal)
      if (l.find(call + " #") != std::string::npos) out.push_back(l.substr(l.rfind(' ') + 1));
    return out;
  }

  testsupport::DeviceTree tree_;
};

TEST_F(SinglePlayerTest, WithoutAPathItEndsAfterTheUsage) {
  ToolResult r = run({}, "");
  EXPECT_EQ(255, r.code);
  // Compared whole, so the usage line must be the only output.
  EXPECT_EQ("USAGE: player <mp4 or avi file-path[/TrackID=[0...9]]> [rotation, default 90]\n", r.out);
  EXPECT_FALSE(has(r.journal, "initialize"));
}

TEST_F(SinglePlayerTest, OneTrackClipHasNoSwapAndLogsEveryKey) {
  writeClip("/mnt/extsd/one.mp4", 1);
  // The echoed key codes are the ASCII values of 'w', '?' and 'X': 119, 63 and 88.
  ToolResult r = run({"/mnt/extsd/one.mp4"}, "w?X");
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(has(r.journal, "ui::createPlayer screen=0 map={rotation=90,"));
  EXPECT_TRUE(has(r.journal, "ui::setup {hide-unmanaged-ui-layer=11, isp-camera-id=0, lcd-dpi-x=166.013071, "
                             "lcd-dpi-y=166.013071, system-font-path=/system/share/fonts/cour.ttf, "
                             "system-font-size=8}"));
  EXPECT_NE(std::string::npos, r.out.find("video track count 1"));
  // A one-track clip's menu has no swap entry and 'w' makes no swap call.
  EXPECT_EQ(0u, countOf(r.out, "w: swap preview surfaces"));
  EXPECT_TRUE(argsOf(r.journal, "ui::playerSwapVideoSurfaces").empty());
  for (const char* k : {"key: 119\n", "key: 63\n", "key: 88\n"}) EXPECT_NE(std::string::npos, r.out.find(k)) << k;
  EXPECT_TRUE(has(r.journal, "ui::playerStop"));
}

TEST_F(SinglePlayerTest, SwapAndAlignKeysCycleThroughTheirTables) {
  writeClip("/mnt/extsd/two.mp4", 2);
  ToolResult r = run({"/mnt/extsd/two.mp4", "270"}, "wwwwwtttttx");
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(has(r.journal, "map={rotation=270,"));
  EXPECT_NE(std::string::npos, r.out.find("    w: swap preview surfaces\n"));
  // Five presses give five calls and the fifth equals the first, so the swap table wraps after
  // four entries.
  EXPECT_EQ((std::vector<std::string>{"1,0", "0,-1", "1,-1", "0,1", "1,0"}),
            argsOf(r.journal, "ui::playerSwapVideoSurfaces"));
  for (const char* seq : {"seq#0: main surface track 1, pip surface track 0",
                          "seq#3: main surface track 0, pip surface track 1"})
    EXPECT_NE(std::string::npos, r.out.find(seq)) << seq;
  // seq#0 is printed twice because the fifth 'w' wraps back to it.
  EXPECT_EQ(2u, countOf(r.out, "seq#0:"));
  EXPECT_EQ((std::vector<std::string>{"1,2", "1,3", "0,3", "0,2", "1,2"}),
            argsOf(r.journal, "ui::playerAlignPIPSurface"));
}

TEST_F(SinglePlayerTest, JumpPauseAndPictureInPictureKeys) {
  writeClip("/mnt/extsd/two.mp4", 2);
  // 'b' seeks backward from the start, 'a' forward, "pp" pauses and resumes, "qq" hides and shows
  // the picture-in-picture, which the control line makes visible at start.
  ToolResult r = run({"/mnt/extsd/two.mp4"}, "bappqqx", {"pip visible"});
  EXPECT_EQ(0, r.code);
  // "b" at the start asks for a position before the clip's start.
  std::vector<std::string> seeks = argsOf(r.journal, "ui::playerSeek");
  ASSERT_EQ(2u, seeks.size());
  // Backward from position 0 asks for a negative position.
  EXPECT_LT(std::stoll(seeks[0]), 0);
  EXPECT_GE(std::stoll(seeks[1]), 5000000);
  EXPECT_NE(std::string::npos, r.out.find("play backward "));
  EXPECT_NE(std::string::npos, r.out.find("play foward "));
  EXPECT_NE(std::string::npos, r.out.find("paused\n"));
  EXPECT_NE(std::string::npos, r.out.find("resumed\n"));
  size_t hidden = r.out.find("pip surface invisible.\n");
  ASSERT_NE(std::string::npos, hidden);
  EXPECT_NE(std::string::npos, r.out.find("pip surface visible.\n", hidden));
  // Visible at start: shown once more before the clip starts.
  EXPECT_EQ((std::vector<std::string>{"show", "hide", "show"}), argsOf(r.journal, "ui::playerShowPIPSurface"));
}

}  // namespace
