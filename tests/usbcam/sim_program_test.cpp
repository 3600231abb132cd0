// lensport-sim as a program: the negotiation scenario kept with the
// sources, scenario lines it cannot read, and a host check of short frames.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "device_tree.h"

// The child gets this process's environment through posix_spawn.
extern char** environ;

namespace {

class SimProgramTest : public testsupport::DeviceTreeTest {
 protected:
  int run(std::vector<std::string> args) {
    // LENSPORT_SIM_BIN becomes argv[0]. The argv pointers point into args' strings, which live
    // until the spawn returns.
    args.insert(args.begin(), LENSPORT_SIM_BIN);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = tree()->path("/tmp/sim.out"), err = tree()->path("/tmp/sim.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, descriptors 1 and 2 are opened on files in the tree before exec. O_TRUNC means
    // each run's output replaces the last.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = -1;
    // If the spawn fails, status stays -1, which WIFEXITED does not count as a normal exit, so
    // run() returns -1. Death by a signal also gives -1.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(SimProgramTest, NegotiationScenario) {
  // An empty configuration file, so the program runs with its defaults.
  tree()->write("/tmp/e.conf", "");
  ASSERT_EQ(run({NEGOTIATION_SCENARIO, "/tmp/e.conf"}), 0) << tree()->read("/tmp/sim.err");
  const std::string out = tree()->read("/tmp/sim.out");
  // rfind at position 0 returning 0 means the output starts with this text.
  EXPECT_EQ(out.rfind("config Config { ", 0), 0u);
  EXPECT_NE(out.find("}Capture video size 640 x 480\n"), std::string::npos);
  EXPECT_NE(out.find("[INFO] UVC_GET_DEF(probe)\n => resp 34\nresp 34 01 00 02 03 2A 2C 0A 00 00 00 00 00 00 00 00 00 00 "
                     "00 00 00 10 00 00 04 00 00 00 00 00 00 03 01 00 01\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[INFO] BRIGHTNESS\nresp 2 32 00\n"), std::string::npos);
  EXPECT_NE(out.find("Closing UVC device /dev/video1\n"), std::string::npos);
  EXPECT_NE(out.find("Opening UVC device /dev/video1\n"), std::string::npos);
  EXPECT_NE(out.find("[INFO] Disonnected\n"), std::string::npos);
  EXPECT_EQ(tree()->read("/tmp/sim.err"), "");
}

TEST_F(SimProgramTest, BadScenarioLineAndStartUpFailure) {
  tree()->write("/tmp/bad.txt", "gadget /dev/video1\nsetup A1 87\n");
  tree()->write("/tmp/e.conf", "");
  EXPECT_EQ(run({tree()->path("/tmp/bad.txt"), "/tmp/e.conf"}), 1);
  EXPECT_EQ(tree()->read("/tmp/sim.err"), "lensport-sim: scenario line 2: setup needs five hex numbers\n");
  // No capture device declared: the engine's start-up fails as lensport's.
  tree()->write("/tmp/none.txt", "gadget /dev/video1\nconnect\n");
  EXPECT_EQ(run({tree()->path("/tmp/none.txt"), "/tmp/e.conf"}), 1);
  EXPECT_EQ(tree()->read("/tmp/sim.err"), "Error: No such file or directory\n");
}

TEST_F(SimProgramTest, NumbersOutOfRangeAreRefusedAsBadLines) {
  tree()->write("/tmp/e.conf", "");
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"fail open /dev/video1 99999999999", "bad fail line"},
      {"fail enable 99999999999", "bad fail line"},
      {"data 99999999999 01", "bad data length 99999999999"},
      {"data abc", "bad data length abc"},
  };
  for (const Case& c : cases) {
    tree()->write("/tmp/n.txt", std::string("gadget /dev/video1\n") + c.line + "\n");
    EXPECT_EQ(run({tree()->path("/tmp/n.txt"), "/tmp/e.conf"}), 1) << c.line;
    EXPECT_EQ(tree()->read("/tmp/sim.err"), std::string("lensport-sim: scenario line 2: ") + c.error + "\n")
        << c.line;
  }
}

TEST_F(SimProgramTest, NV12FrameShorterThanThePictureFailsTheCheck) {
  // The gadget buffers hold 4096 bytes of a 1280x720 picture: the host
  // gets cut frames, which are not the source.
  tree()->write("/tmp/e.conf", "");
  // The data bytes choose format 1 (NV12) and frame 3. At 1280x720 that is 1280 × 720 × 3 / 2 =
  // 1382400 bytes, but the gadget buffer cap of 4096 cuts every frame.
  tree()->write("/tmp/cut.txt",
                "capture /dev/video0 formats NV12,MJPG sizes 1920x1080,1280x720\n"
                "gadget /dev/video1\n"
                "knob gadget-cap /dev/video1 4096\n"
                "connect\n"
                "setup 21 01 0200 0001 0022\n"
                "data 34 01 00 01 03\n"
                "streamon\n"
                "frames 2\n");
  EXPECT_EQ(run({"-o", tree()->path("/tmp/out"), tree()->path("/tmp/cut.txt"), "/tmp/e.conf"}), 1);
  const std::string err = tree()->read("/tmp/sim.err");
  EXPECT_NE(err.find("check: frame 0 is short: 4096 of 1382400 bytes\n"), std::string::npos) << err;
  // The host summary counts both frames as received, none as decoded and none as matching the
  // source picture.
  EXPECT_NE(tree()->read("/tmp/sim.out").find("host: 2 frames received, 0 decoded, numbers increasing, 0 equal to the source"),
            std::string::npos)
      << tree()->read("/tmp/sim.out");
}

TEST_F(SimProgramTest, PollFaultWaitsItsAfterCount) {
  // The first wait answers the Connect; only the second one fails.
  tree()->write("/tmp/e.conf", "");
  // "after 1" lets one poll go through, so the first connect is answered and the second connect's
  // wait fails with the poll error.
  tree()->write("/tmp/p.txt",
                "capture /dev/video0 formats NV12 sizes 640x480\ngadget /dev/video1\n"
                "fail poll EIO after 1\nconnect\nconnect\n");
  EXPECT_EQ(run({tree()->path("/tmp/p.txt"), "/tmp/e.conf"}), 1);
  EXPECT_EQ(tree()->read("/tmp/sim.err"), "Error: poll error\n");
  const std::string out = tree()->read("/tmp/sim.out");
  EXPECT_NE(out.find("[INFO] Connected\nresp -51\n"), std::string::npos) << out;
}

}  // namespace
