// yuv_encoder's body in a child on a device tree, keys through a pty.
#include <gtest/gtest.h>

#include "tool_process.h"
#include "yuv_encoder.h"

namespace {

using tooltest::has;
using tooltest::ToolProcess;
using tooltest::ToolResult;

class YuvEncoderTest : public ::testing::Test {
 protected:
  // Builds argv as "yuv_encoder" followed by args and a trailing nullptr. It sends every key
  // through the pty and expects each one to be accepted, then returns what finish() collects from
  // the child.
  ToolResult run(std::vector<std::string> args, const std::string& keys,
                 const std::vector<std::string>& controls = {}) {
    ToolProcess tool(tree_);
    tool.start(
        [args]() mutable {
          // Being a local static, the TTYRaw is built on the lambda's first call in the process
          // that runs it and lasts until that process ends.
          static TTYRaw tty;
          std::vector<char*> argv{const_cast<char*>("yuv_encoder")};
          for (auto& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          // argc leaves out the closing nullptr: five arguments give an argv of seven entries and
          // an argc of six.
          return yuv_encoder::run(static_cast<int>(argv.size()) - 1, argv.data(), tty);
        },
        controls);
    for (char k : keys) EXPECT_TRUE(tool.key(k)) << k;
    return tool.finish();
  }

  testsupport::DeviceTree tree_;
};

TEST_F(YuvEncoderTest, ArgumentsChooseTheMapOrAMessage) {
  // Two whole 1920x1080 4:2:0 frames.
  tree_.write("/data/clip.yuv", std::string(2 * 1920 * 1080 * 3 / 2, 'y'));
  // code is the expected exit status, and message is looked for anywhere in the standard output.
  // present and absent are journal lines that must, or must not, appear.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> controls;
    std::string keys;
    int code;
    std::string message;  // in the standard output, or ""
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::string clip = "/data/clip.yuv";
  // The accepted cases send "x" or "X" as their only key. A width of 1000 with height 720 still
  // yields resolution=720p. A missing fps gives status 255 with no initialize. A failing
  // createFileEncoder still reaches finalize but never startFileEncoding.
  const std::vector<Case> cases = {
      {{clip, "nv12", "1920", "1080", "30"}, {}, "x", 0, "",
       {"createFileEncoder path=/data/clip.yuv map={bitrate=10000000, encoding-type=H264, file-type=video, fps=30, "
        "h264-enable-cabac=1, h264-enable-fixqp=0, h264-fix-iqp=10, h264-fix-pqp=20, h264-framerate=30, "
        "h264-keyframe-interval=30, h264-level=level51, h264-max-qp=31, h264-min-qp=10, h264-profile=high, "
        "in-format=nv12, in-height=1080, in-width=1920, resolution=1080p, vencoder-type=H264}",
        "startFileEncoding", "stopFileEncoding #", "frames=2", "destroyFileEncoder", "finalize"},
       {}},
      {{clip, "YUV420", "1280", "700", "30"}, {}, "", 0, "1280x700 size not supported\n", {"finalize"},
       {"createFileEncoder"}},
      {{clip, "YUV420", "1920", "1080", "25", "h265"}, {}, "", 0, "H265 currently not supported\n", {"finalize"},
       {"createFileEncoder"}},
      {{clip, "YUV420", "1920", "1080", "25", "VP8"}, {}, "", 0, "\"VP8\" not supported encoding type\n",
       {"finalize"}, {"createFileEncoder"}},
      {{clip, "RGB", "1920", "1080", "25"}, {}, "", 0, "format \"RGB\" not supported\n", {"finalize"},
       {"createFileEncoder"}},
      {{clip, "NV12", "1000", "720", "60"}, {}, "X", 0, "", {"in-width=1000", "resolution=720p", "fps=60"}, {}},
      {{clip, "NV12", "1920", "1080"}, {}, "", 255, "", {}, {"initialize"}},
      {{clip, "NV12", "1920", "1080", "30"}, {"fail createFileEncoder"}, "", 0, "", {"finalize"},
       {"startFileEncoding"}},
  };
  for (const Case& c : cases) {
    // Labels each case by format, height and, when given, encoding type, for example "YUV420 1080
    // h265".
    SCOPED_TRACE(c.args[1] + " " + c.args[3] + (c.args.size() > 5 ? " " + c.args[5] : ""));
    ToolResult r = run(c.args, c.keys, c.controls);
    EXPECT_EQ(c.code, r.code);
    // Every case, including the successful ones, prints the usage line first, at offset 0.
    EXPECT_EQ(0u, r.out.find("USAGE: yuv_encoder <yuv file path> <format> <width> <height> <fps> [encoding type]\n"));
    if (!c.message.empty()) {
      EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
    }
    // Without an encoder there is no menu.
    if (c.keys.empty()) {
      // The menu is checked only for cases that send no keys.
      EXPECT_EQ(std::string::npos, r.out.find("[Menu]"));
    }
    for (const auto& p : c.present) EXPECT_TRUE(has(r.journal, p)) << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(r.journal, a)) << a;
  }
}

}  // namespace
