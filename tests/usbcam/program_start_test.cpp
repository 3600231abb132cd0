// Program start in-process with an injected engine entry, and one run of
// the built program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>

#include "console_logger.h"
#include "device_tree.h"
#include "program_start.h"
#include "std_capture.h"

extern char** environ;

namespace {

using lensport::Config;

// The configuration line printed for an empty file: built-in defaults, with the file's empty
// formats list. It has no line end.
const char kEmptyLine[] =
    "config Config { capture: CaptureConfig { device: \"/dev/video0\", pixfmt: 842094158, size: None, "
    "buffer_count: 5 }, uvc: UvcConfig { device: \"/dev/video1\", buffer_count: 5, control_interface: 0, "
    "stream_interface: 1, xfer_size: 1024, formats: [] }, record: RecordConfig { enable: false, "
    "directory: \"/mnt/extsd\" } }";

// engine_got stays empty when program_start never called the engine.
struct StartRun {
  int status;
  std::string out;
  std::string err;
  std::optional<Config> engine_got;
};

class ProgramStartTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    lensport::reset_logger_for_tests();
  }
  void TearDown() override {
    lensport::reset_logger_for_tests();
    DeviceTreeTest::TearDown();
  }

  // argv[0] is prepended and the array is null-terminated as main would receive it. The engine
  // records the Config it gets, prints one line and fails, so a run that reaches it exits 1 with
  // "Error: Couldn't create encoder".
  StartRun run(std::vector<std::string> args) {
    lensport::reset_logger_for_tests();
    args.insert(args.begin(), "lensport");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    StartRun r{};
    StdCapture cap;
    r.status = lensport::program_start(static_cast<int>(args.size()), argv.data(), [&](Config c) {
      r.engine_got = c;
      lensport::write_locked(stdout, "Capture video size 640 x 480\n", true);
      return lensport::Error::text("Couldn't create encoder");
    });
    r.out = cap.out();
    r.err = cap.err();
    return r;
  }
};

TEST_F(ProgramStartTest, PathChoice) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // device path, content
    std::vector<std::string> dirs;
    std::vector<std::string> args;
    std::string used;  // the device the engine got, or "" when it never ran
    std::string err;
  };
  // The search order is the argument alone, then /data, /system/etc and /etc. A missing argument
  // file has no fallback. The first existing path is taken even when it is a directory, and with
  // nothing present the error names /etc. A later file that is never read, such as /etc holding
  // "x", cannot fail the start, and a second argument is ignored.
  const std::vector<Case> cases = {
      {"argument wins over /data",
       {{"/data/lensport.conf", "[capture]\ndevice = \"data\"\n"}, {"/tmp/a.conf", "[capture]\ndevice = \"arg\"\n"}},
       {}, {"/tmp/a.conf"}, "arg", "Error: Couldn't create encoder\n"},
      {"missing argument file, no fallback",
       {{"/data/lensport.conf", "[capture]\ndevice = \"data\"\n"}}, {}, {"/tmp/missing.conf"}, "",
       "Error: /tmp/missing.conf: No such file or directory\n"},
      {"nothing present", {}, {}, {}, "", "Error: /etc/lensport.conf: No such file or directory\n"},
      {"/data first", {{"/data/lensport.conf", "[capture]\ndevice = \"data\"\n"},
                       {"/system/etc/lensport.conf", "[capture]\ndevice = \"system\"\n"}},
       {}, {}, "data", "Error: Couldn't create encoder\n"},
      {"/system/etc when /data is absent",
       {{"/system/etc/lensport.conf", "[capture]\ndevice = \"system\"\n"}, {"/etc/lensport.conf", "x"}}, {}, {},
       "system", "Error: Couldn't create encoder\n"},
      {"/etc without a test", {{"/etc/lensport.conf", "[capture]\ndevice = \"etc\"\n"}}, {}, {}, "etc",
       "Error: Couldn't create encoder\n"},
      {"unreadable /data is still chosen",
       {{"/system/etc/lensport.conf", "[capture]\ndevice = \"system\"\n"}}, {"/data/lensport.conf"}, {}, "",
       "Error: /data/lensport.conf: Is a directory\n"},
      {"second argument ignored", {{"/tmp/a.conf", "[capture]\ndevice = \"arg\"\n"}}, {},
       {"/tmp/a.conf", "/tmp/missing.conf"}, "arg", "Error: Couldn't create encoder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes every candidate file first, so files from the previous case cannot change which path
    // wins.
    for (const char* p : {"/data/lensport.conf", "/system/etc/lensport.conf", "/etc/lensport.conf", "/tmp/a.conf"})
      std::filesystem::remove_all(tree()->path(p));
    for (const auto& [path, text] : c.files) tree()->write(path, text);
    for (const std::string& d : c.dirs) std::filesystem::create_directories(tree()->path(d));
    StartRun r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    if (c.used.empty()) {
      EXPECT_FALSE(r.engine_got.has_value());
      EXPECT_EQ(r.out, "");
    } else {
      ASSERT_TRUE(r.engine_got.has_value());
      EXPECT_EQ(r.engine_got->capture.device, c.used);
    }
  }
}

// Because the configuration line has no line end, the engine's output follows on the same line.
// The engine receives defaults plus the built-in formats.
TEST_F(ProgramStartTest, ConfigurationLineHasNoLineEndAndTheEngineGetsTheBuiltInFormats) {
  tree()->write("/tmp/e.conf", "");
  StartRun r = run({"/tmp/e.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kEmptyLine) + "Capture video size 640 x 480\n");
  EXPECT_EQ(r.err, "Error: Couldn't create encoder\n");
  ASSERT_TRUE(r.engine_got.has_value());
  Config want;
  want.uvc.formats = lensport::builtin_formats();
  EXPECT_EQ(*r.engine_got, want);
}

// Two formats with indexes 1 and 2, each with default frame 3 and the same six sizes, numbered
// from 1 and without intervals.
TEST_F(ProgramStartTest, BuiltInFormats) {
  const std::vector<lensport::UvcFormat> f = lensport::builtin_formats();
  ASSERT_EQ(f.size(), 2u);
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{640, 480},   {720, 480},   {1280, 720},
                                                            {1920, 1080}, {3264, 1836}, {3264, 2448}};
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(f[k].index, k + 1);
    EXPECT_EQ(f[k].default_frame, 3);
    EXPECT_EQ(f[k].pix_fmt, k == 0 ? 842094158u : 1196444237u);
    ASSERT_EQ(f[k].frames.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(f[k].frames[i].index, i + 1);
      EXPECT_EQ(std::make_pair(f[k].frames[i].width, f[k].frames[i].height), sizes[i]);
      EXPECT_TRUE(f[k].frames[i].intervals.empty());
    }
  }
}

// Formats read from the file appear in the printed configuration, but the engine gets the built-in
// list.
TEST_F(ProgramStartTest, FileFormatsAreShownButReplaced) {
  tree()->write("/data/lensport.conf",
                "[[uvc.formats]]\nindex = 1\npix_fmt = 1448695129\n[[uvc.formats.frames]]\nindex = 1\nwidth = 640\n"
                "height = 480\n");
  StartRun r = run({});
  EXPECT_NE(r.out.find("formats: [UvcFormat { index: 1, default: 0, pix_fmt: 1448695129, frames: [UvcFrame { index: "
                       "1, width: 640, height: 480, intervals: [] }] }]"),
            std::string::npos)
      << r.out;
  ASSERT_TRUE(r.engine_got.has_value());
  EXPECT_EQ(r.engine_got->uvc.formats, lensport::builtin_formats());
}

TEST_F(ProgramStartTest, BadFilesAreFatal) {
  struct Case {
    std::string text;
    std::string err;
  };
  // Invalid UTF-8 has its own message. A string where pixfmt expects a number and a broken table
  // header both count as parse failures, and neither reaches the engine.
  const std::vector<Case> cases = {
      {"[record]\ndirectory = \"\xff\"\n", "Error: configuration file is not valid UTF-8\n"},
      {"[capture]\npixfmt = \"NV12\"\n", "Error: Failed to parse config file\n"},
      {"[capture\n", "Error: Failed to parse config file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    tree()->write("/data/lensport.conf", c.text);
    StartRun r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.engine_got.has_value());
  }
}

// In a tree without video nodes the engine ends at the capture device's
// open.
TEST_F(ProgramStartTest, BuiltProgramWithEmptyFile) {
  tree()->write("/tmp/e.conf", "");
  const std::string out = tree()->path("/tmp/run.out"), err = tree()->path("/tmp/run.err");
  // Standard output and error of the spawned program go to files in the test tree. Its standard
  // output must be exactly the configuration line, with nothing after it, and the error comes from
  // opening the capture device.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string bin = LENSPORT_BIN, arg = "/tmp/e.conf";
  char* argv[] = {bin.data(), arg.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(tree()->read("/tmp/run.out"), kEmptyLine);
  EXPECT_EQ(tree()->read("/tmp/run.err"), "Error: No such file or directory\n");
}

}  // namespace
