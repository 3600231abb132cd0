// previewer's body in a child on a device tree, keys through a pty.
#include <gtest/gtest.h>

#include "previewer.h"
#include "tool_process.h"

namespace {

using tooltest::countOf;
using tooltest::has;
using tooltest::lineOf;
using tooltest::ToolProcess;
using tooltest::ToolResult;

class PreviewerTest : public ::testing::Test {
 protected:
  // Starts the tool with `args`; `keys` are sent one per menu.
  ToolResult run(std::vector<std::string> args, const std::string& keys,
                 const std::function<void(ToolProcess&, char)>& after_key = nullptr) {
    ToolProcess tool(tree_);
    tool.start([args]() mutable {
      static TTYRaw tty;
      std::vector<char*> argv{const_cast<char*>("previewer")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      return previewer::run(static_cast<int>(argv.size()) - 1, argv.data(), tty);
    });
    for (char k : keys) {
      EXPECT_TRUE(tool.key(k)) << k;
      if (after_key) after_key(tool, k);
    }
    return tool.finish();
  }

  testsupport::DeviceTree tree_;
};

// The calls on the preview's position and picture-in-picture, in order,
// without time stamps and handles.
std::vector<std::string> layoutCalls(const std::vector<std::string>& journal) {
  std::vector<std::string> calls;
  for (const auto& l : journal) {
    for (const char* call : {"ui::setPos", "ui::setSize", "ui::previewSetPIPSize", "ui::previewSetPIPPos"}) {
      size_t at = l.find(call);
      if (at == std::string::npos) continue;
      size_t hash = l.find(" #", at);
      size_t args = l.find(' ', hash + 2);
      calls.push_back(std::string(call) + l.substr(args));
    }
  }
  return calls;
}

TEST_F(PreviewerTest, ArgumentsGiveExitCodeMessagesAndMaps) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // in the standard output
    std::string err;
    std::vector<std::string> present;  // journal texts
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {{"4", "0", "1", "90"}, 255, "USAGE: previewer <front+rear format>", "", {}, {"initialize"}},
      {{"0", "1", "90"}, 255, "previewer 1 0 -1 270 for FHD+FHD", "", {}, {"initialize"}},
      {{"0", "1", "1", "90"}, 255, "", "Enter the different cameras.\r\n", {}, {"initialize"}},
      {{"0", "0", "1", "90"},
       0,
       "Front+Rear combination: FHD+HD, rear:ON, rotation 90",
       "",
       {"initialize {media-cache-size=4096, plix-cache-size=1024, plix-event-qsize=10, plix-normal-qsize=10}",
        "ui::setup {display-rotation=90, hide-unmanaged-ui-layer=11, isp-camera-id=0, lcd-dpi-x=166.013071, "
        "lcd-dpi-y=166.013071, system-font-path=/data/consola.ttf, system-font-size=9}",
        "configCameras {front-camera-id=0, front-capture-buffers=4, front-capture-resolution=1080p, front-fps=30, "
        "front-subchannel-rotation=90, rear-camera-id=1, rear-capture-buffers=4, rear-capture-resolution=720p, "
        "rear-fps=30}",
        "ui::createPreview camera=0 map={enable-adas=0, enable-motion-detect=0, front-camera-id=0, "
        "motion-sensitivity-level=5, rear-camera-id=1, rotation=90}",
        "ui::createWindow name=Live1", "finalize"},
       {}},
      {{"1", "0", "-1", "270"},
       0,
       "Front+Rear combination: FHD+FHD, rear:OFF, rotation 270",
       "",
       {"configCameras {front-camera-id=0, front-capture-buffers=4, front-capture-resolution=1080p, front-fps=30, "
        "front-subchannel-rotation=270}",
        "rear-camera-id=-1, rotation=270}"},
       {}},
      {{"3", "1", "0", "90"}, 0, "Front+Rear combination: HD+FHD, rear:ON", "",
       {"front-capture-resolution=720p", "rear-capture-resolution=1080p"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    ToolResult r = run(c.args, c.code == 0 ? "x" : "");
    EXPECT_EQ(c.code, r.code);
    EXPECT_NE(std::string::npos, r.out.find(c.out)) << r.out;
    EXPECT_EQ(c.err, r.err);
    for (const auto& p : c.present) EXPECT_TRUE(has(r.journal, p)) << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(r.journal, a)) << a;
  }
}

TEST_F(PreviewerTest, LayoutKeysMoveThePictureInPictureBelowAndBackBeside) {
  ToolResult r = run({"0", "0", "1", "90"}, "21X");
  EXPECT_EQ(0, r.code);
  // The default screen is 480 x 320.
  const std::vector<std::string> beside = {"ui::setPos 0,0", "ui::setSize 240x320", "ui::previewSetPIPSize 240x320",
                                           "ui::previewSetPIPPos 240,0"};
  const std::vector<std::string> below = {"ui::setPos 0,0", "ui::setSize 480x160", "ui::previewSetPIPPos 0,160",
                                          "ui::previewSetPIPSize 480x160"};
  std::vector<std::string> want = beside;
  want.insert(want.end(), below.begin(), below.end());
  want.insert(want.end(), beside.begin(), beside.end());
  EXPECT_EQ(want, layoutCalls(r.journal));
  // Shutdown order.
  int stop = lineOf(r.journal, "ui::previewStop");
  ASSERT_GE(stop, 0);
  EXPECT_GT(lineOf(r.journal, "ui::cleanup", stop), stop);
  EXPECT_GT(lineOf(r.journal, "finalize", stop), lineOf(r.journal, "ui::cleanup", stop));
}

// Driver-assistance reports are logged only between "r" and "s".
TEST_F(PreviewerTest, AdasReportsAreLoggedOnlyWhileSwitchedOn) {
  int injected = 0;
  size_t keys = 0, quiet = 0;
  ToolResult r = run({"0", "0", "1", "90"}, "?rsx", [&](ToolProcess& tool, char k) {
    ++keys;
    if (k == 'x') return;
    // The menu printed after a key says the tool has acted on it; the
    // journal entry of its call comes before the call takes effect.
    EXPECT_TRUE(tool.waitOut("[Menu]", keys + 1));
    tool.control("cars " + std::to_string(++injected));
    if (k == 'r') {
      // Switched on: the report comes on the stand-in's own thread.
      EXPECT_TRUE(tool.waitOut("cars#2 "));
      return;
    }
    // Switched off: a control line is applied after its journal entry, so
    // the entry of the next one, a lane report that logs nothing, says
    // that this one was taken before the next key.
    tool.control("lane 0 0 0");
    EXPECT_TRUE(tool.waitJournal("control lane 0 0 0", ++quiet));
  });
  EXPECT_EQ(0, r.code);
  EXPECT_TRUE(has(r.journal, "adas-default-horz-view-angle=120, adas-default-vert-view-angle=46, adas-force-default-view-angle=1, adas-frame-mode=0"));
  EXPECT_EQ(0u, countOf(r.out, "cars#1 "));
  EXPECT_EQ(1u, countOf(r.out, "cars#2 ooooooooooooooooooooo"));
  EXPECT_EQ(0u, countOf(r.out, "cars#3 "));
  // Each menu: the dash line, "[Menu]" and the three entries.
  EXPECT_NE(std::string::npos, r.out.find("   r: enable adas with parameters\n"));
  EXPECT_EQ(4u, countOf(r.out, "[Menu]\n"));
}

}  // namespace
