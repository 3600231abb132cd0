// fuse_readtest's body in a child on a device tree, on plain files and on
// a file of a plix.fuse mount.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fuse_readtest.h"
#include "card_mount.h"
#include "tool_process.h"

namespace {

using tooltest::countOf;
using tooltest::ToolProcess;
using tooltest::ToolResult;

// Each test runs the tool's entry function in a child over its own device tree, and the files it
// writes through tree_ are the ones the tool opens by path.
class FuseReadtestTest : public ::testing::Test {
 protected:
  // Builds a null-terminated argv with "fuse_readtest" as argv[0]. argc leaves out the trailing
  // null, so two arguments give argc 3. The lambda copies args and is mutable so that data() hands
  // out non-const pointers that stay valid for the call.
  ToolResult run(std::vector<std::string> args) {
    ToolProcess tool(tree_);
    tool.start([args]() mutable {
      std::vector<char*> argv{const_cast<char*>("fuse_readtest")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      return fuse_readtest::run(static_cast<int>(argv.size()) - 1, argv.data());
    });
    return tool.finish();
  }

  // The offsets of the measurement lines.
  static std::vector<long long> offsets(const std::string& out) {
    std::vector<long long> list;
    // "] offset " is nine characters. stoll skips the padding in the next twelve and stops at the
    // first non-digit, so "[7] offset       524288 ..." yields 524288. Searching again from at + 1
    // moves past the match just found.
    for (size_t at = out.find("] offset "); at != std::string::npos; at = out.find("] offset ", at + 1))
      list.push_back(std::stoll(out.substr(at + 9, 12)));
    return list;
  }

  testsupport::DeviceTree tree_;
};

TEST_F(FuseReadtestTest, BadArgumentsAndFilesEndWithTheirMessage) {
  tree_.write("/data/4k.bin", std::string(4096, 'a'));
  tree_.write("/data/1k.bin", std::string(1024, 'a'));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Every case exits 1 and prints the usage line; only the two-argument call leaves stderr empty.
  // "abc" reads as a size of 0, and a file exactly one read long is still too small, so the file
  // must be larger than the read size.
  const std::vector<Case> cases = {
      {{"/mnt/extsd/a.mp4", "65536"}, ""},
      {{"/mnt/extsd/a.mp4", "65536", "0"}, "invalid loop count: 0\n"},
      {{"/mnt/extsd/a.mp4", "abc", "5"}, "invalid read size: 0\n"},
      {{"/mnt/extsd/a.mp4", "65536", "5"}, "file open error: 2(No such file or directory)\n"},
      {{"/data/4k.bin", "4096", "5"}, "file too small: 4096 bytes, read size 4096\n"},
      {{"/data/1k.bin", "4096", "5"}, "file too small: 1024 bytes, read size 4096\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ToolResult r = run(c.args);
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("USAGE: fuse_readtest <fuse mounted file path> <read size> <read loop#>\n", r.out);
  }
}

TEST_F(FuseReadtestTest, OffsetsStayBelowTheFileSizeLessOneRead) {
  const long long kMiB = 1048576;
  tree_.write("/data/big.bin", "");
  // truncate gives a sparse 100 MiB file without writing its bytes.
  ASSERT_EQ(0, truncate(tree_.path("/data/big.bin").c_str(), 100 * kMiB));
  ToolResult r = run({"/data/big.bin", "1048576", "50"});
  EXPECT_EQ(0, r.code);
  EXPECT_NE(std::string::npos, r.out.find("\"/data/big.bin\" file size 104857600 bytes\nreading 1048576 bytes, 50 times...\n"));
  std::vector<long long> list = offsets(r.out);
  ASSERT_EQ(50u, list.size());
  for (long long o : list) {
    EXPECT_GE(o, 0);
    // A 1 MiB read starting at or below 99 MiB stays inside the file; the test demands strictly
    // less.
    EXPECT_LT(o, 99 * kMiB);
  }
  // Lines are numbered from 0, so the fiftieth read is [49].
  EXPECT_NE(std::string::npos, r.out.find("[49] offset "));
}

TEST_F(FuseReadtestTest, ReadsAFileOnTheCardMount) {
  // The test skips when the host lacks card mount support or refuses the FUSE mount, and fails on
  // any other format or mount error.
  if (std::string why = testsupport::CardMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
  testsupport::CardMount card(tree_, MKFS_PLIX, PLIX_FUSE);
  ASSERT_EQ("", card.format());
  bool refused = false;
  std::string why = card.mount(&refused);
  if (refused) GTEST_SKIP() << "FUSE cannot mount here: " << why;
  ASSERT_EQ("", why);
  {
    // The clip is written through the host side of the mount, and the tool reads the same file
    // under /mnt/extsd.
    std::ofstream clip(card.mountDir() + "/clip_0001.mp4", std::ios::binary);
    clip << std::string(1048576, 'c');
  }
  ToolResult r = run({"/mnt/extsd/clip_0001.mp4", "65536", "20"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"/mnt/extsd/clip_0001.mp4\" file size 1048576 bytes"));
  // One timing line, ending in " usec", per read.
  EXPECT_EQ(20u, countOf(r.out, " usec\n"));
  card.unmount();
}

}  // namespace
