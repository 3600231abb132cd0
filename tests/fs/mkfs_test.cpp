/*
 * Runs the mkfs.plix entry point against a simulated card image and checks its return code, its
 * captured standard output, the log file, the command journal and bytes of the image. The fixture
 * builds a card whose partition starts at sector 8192, empties /proc/mounts and places a config
 * file so the path checks pass. run() prepends the program path, builds a null-terminated argv and
 * hands mkfsPlix a reader that answers section/key lookups from an in-memory Config map. Because
 * run() truncates the log first, each log() check sees only the latest call.
 */
#include "mkfs_plix.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "Log.h"
#include "card_volume.h"
#include "clock.h"
#include "runner.h"

namespace {

using Config = std::map<std::string, std::string>;  // "section/key" -> value

// A valid three-folder driving layout with an empty label and percents summing to 80; tests copy
// it and override one key at a time, so each case trips exactly one check.
Config controllerConfig() {
  return {{"general/label", ""},
          {"general/keep_root_files", "0"},
          {"driving/folders", "3"},
          {"driving/mode", "driving"},
          {"driving/signature", "CARSIG"},
          {"driving/folder1", "Normal"},
          {"driving/folder1_size", "64"},
          {"driving/folder1_percent", "50"},
          {"driving/folder2", "Event"},
          {"driving/folder2_size", "32"},
          {"driving/folder2_percent", "20"},
          {"driving/folder3", "Parking"},
          {"driving/folder3_size", "32"},
          {"driving/folder3_percent", "10"}};
}

class MkfsTest : public cardtest::CardVolumeTest {
 protected:
  MkfsTest() : CardVolumeTest("/tmp/mkfs.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    // The size is in 512-byte sectors, about 1.1 GiB: 2,300,000 sectors plus the 8192 that precede
    // the partition, whose boot sector the tests later read at byte 8192 * 512.
    makeCard(8192 + 2300000);
    // Drops the fixture's own volume object, so the card is opened only by the tool under test.
    plix_.reset();
    // An empty mount table means nothing holds the card; the daemon test writes a mount line here
    // to trigger the refusal.
    tree()->write("/proc/mounts", "");
    // The file only has to exist for the path check; its contents are never parsed, because the
    // reader passed in run() answers every lookup from the map.
    tree()->write("/data/plix.cfg", "(read through the test's reader)\n");
  }
  int run(std::vector<std::string> args, const Config& config, std::string* out = nullptr) {
    // Clears the log so messages from an earlier run in the same test cannot satisfy a later
    // find().
    truncate(logFile().c_str(), 0);
    args.insert(args.begin(), "/system/bin/mkfs.plix");
    std::vector<char*> argv;
    // data() gives the writable char* that argv needs; the strings live in the by-value args,
    // which outlives the call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    // The factory ignores the config path it is given. Keys are matched case-insensitively as
    // "section/key", e.g. section "driving" and key "folder1" match "driving/folder1" and yield
    // "Normal". The value is truncated to the buffer by snprintf, but the full length is returned.
    int r = plix::mkfsPlix(static_cast<int>(args.size()), argv.data(), [&](const char*) {
      return [&](const char* section, const char* key, char* buf, int size) -> int {
        for (const auto& [k, v] : config) {
          if (strcasecmp(k.c_str(), (std::string(section) + "/" + key).c_str()) == 0) {
            snprintf(buf, static_cast<size_t>(size), "%s", v.c_str());
            return static_cast<int>(v.size());
          }
        }
        // -1 reports an absent key; the tests that erase "general/label" or "driving/signature"
        // depend on this.
        return -1;
      };
    });
    std::string text = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = text;
    return r;
  }
};

TEST_F(MkfsTest, RawFormatOfTheWholeCard) {
  tree()->write("/dev/mmcblk0p1", "");
  std::string out;
  // Without -f, an existing partition node is refused with -1, and the usage text is printed.
  EXPECT_EQ(run({"/dev/mmcblk0", "/data/plix.cfg", "driving"}, controllerConfig(), &out), -1);
  EXPECT_NE(log().find("\"/dev/mmcblk0\" invalid while checking \"/dev/mmcblk0p1\" (already exists)."), std::string::npos);
  EXPECT_NE(out.find("USAGE:\n       mkfs.plix [-f]"), std::string::npos);

  // Empties the journal so the hdparm check below sees only the forced run's commands.
  runner::clear_journal();
  ASSERT_EQ(run({"-f", "/dev/mmcblk0", "/data/plix.cfg", "driving"}, controllerConfig(), &out), 0) << log() << out;
  EXPECT_NE(out.find("folder[0]: Normal 64MB 50%\n"), std::string::npos);
  EXPECT_NE(out.find("folder[2]: Parking 32MB 10%\n"), std::string::npos);
  EXPECT_NE(out.find("formatting...\n"), std::string::npos);
  EXPECT_NE(out.find("SUCCESS ("), std::string::npos);
  EXPECT_NE(out.find("creating \"/dev/mmcblk0p1\" dev node...\n"), std::string::npos);
  // No "created" message appears because the test wrote the p1 node before the run.
  EXPECT_EQ(out.find("created"), std::string::npos);  // the node was there
  auto journal = runner::journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "hdparm -z /dev/mmcblk0"), journal.end());
  // Byte 3 of the partition's boot sector, just after the jump instruction, holds the 8-byte
  // format mark.
  std::vector<uint8_t> bs = peekImage(8192 * 512 + 3, 8);
  EXPECT_EQ(std::string(bs.begin(), bs.end()), "PLIX1.0N");
  // A partition format of the fresh card keeps working on it.
  EXPECT_EQ(run({"/dev/mmcblk0p1", "/data/plix.cfg", "driving"}, controllerConfig(), &out), 0) << log();
}

TEST_F(MkfsTest, MissingPartitionNodeIsAwaitedThenMadeOnlyForBlockDevices) {
  uint64_t slept = 0;
  // Sums every requested sleep in microseconds instead of sleeping, so the wait for the node costs
  // no real time.
  clk::on_sleep([&](uint64_t us) { slept += us; });
  std::string out;
  ASSERT_EQ(run({"/dev/mmcblk0", "/data/plix.cfg", "driving"}, controllerConfig(), &out), 0) << log();
  clk::on_sleep(nullptr);
  EXPECT_GE(slept, 1000000u);  // waited its second for the kernel's node
  // The missing node is awaited, then making it hits an assertion because the image file is not a
  // block device; the node is left absent.
  EXPECT_NE(log().find("ASSERT mkfs_plix@"), std::string::npos);  // an image is no block device
  EXPECT_FALSE(tree()->exists("/dev/mmcblk0p1"));
}

TEST_F(MkfsTest, CardStillServedByTheDaemonIsNotFormatted) {
  // A plix.fuse mount on the card makes the tool try a forced unmount first, then give up with err
  // 4 and write nothing.
  tree()->write("/proc/mounts", "plix.fuse /mnt/extsd fuse.plix.fuse rw 0 0\n");
  runner::clear_journal();
  EXPECT_EQ(run({"/dev/mmcblk0", "/data/plix.cfg", "driving"}, controllerConfig()), -1);
  EXPECT_NE(log().find("still mounted or in use by plix.fuse"), std::string::npos);
  EXPECT_NE(log().find("error: PLIX creation failed, err 4\n"), std::string::npos);
  auto journal = runner::journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.front(), "umount -f /mnt/extsd");
  // The first sector of the image is still all zero, so not even the partition table was written.
  EXPECT_EQ(peekImage(0, 512), std::vector<uint8_t>(512, 0));  // nothing written
}

// Each case must fail with -1. A null message marks the unknown-option case, whose complaint goes
// to stdout rather than the log. usage records whether the USAGE text must appear, since some
// argument errors print it and others do not.
TEST_F(MkfsTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    bool usage;
  } cases[] = {
      {{"/dev/mmcblk0p1"}, "error: invalid or insufficient arguments\n", true},
      {{"/dev/sda", "/data/plix.cfg", "driving"}, "\"/dev/sda\" invalid. must be in /dev/mmcblk#p# format.\n", false},
      {{"/dev/mmcblk3", "/data/plix.cfg", "driving"}, "error: \"/dev/mmcblk3\" not found\n", true},
      {{"/dev/mmcblk0p01", "/data/plix.cfg", "driving"}, "\"/dev/mmcblk0p01\" invalid. must be in /dev/mmcblk#p# format.\n", false},
      {{"/dev/mmcblk0p2", "/data/plix.cfg", "driving"}, "to create and format a partition, use the block device path only (/dev/mmcblk0).\n", true},
      {{"-f", "/dev/mmcblk0", "/data/none.cfg", "driving"}, "error: config file \"/data/none.cfg\" not found\n", true},
      {{"-x", "/dev/mmcblk0", "/data/plix.cfg", "driving"}, nullptr, true},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(run(c.args, controllerConfig(), &out), -1) << c.args[0];
    if (c.message != nullptr) {
      EXPECT_NE(log().find(c.message), std::string::npos) << c.args[0] << log();
    } else {
      EXPECT_NE(out.find("/system/bin/mkfs.plix: unknown option\n"), std::string::npos);
    }
    EXPECT_EQ(out.find("USAGE:") != std::string::npos, c.usage) << c.args[0];
  }
}

// Every case is a single override of the valid layout, run with -f, and must both return -1 and
// log the generic invalid-format line after its specific message.
TEST_F(MkfsTest, ConfigurationErrors) {
  struct Case {
    Config changes;
    const char* message;
  } cases[] = {
      {{{"driving/folders", "5"}}, "error: in [driving] section, \"folders\" key value wrong. (max. 4)\n"},
      {{{"driving/folder2_size", "3"}}, "\"folder2_size\" key value is invalid. The file size must not be less than 4MB.\n"},
      {{{"driving/folder1_percent", "0"}}, "\"folder1_percent\" key value is invalid. The percent must not be 0.\n"},
      // 2^32 + 40: no 40 percent after a cut to 32 bits
      {{{"driving/folder1_percent", "4294967336"}},
       "\"folder1_percent\" key value is invalid. The percent must not be over 100.\n"},
      {{{"driving/mode", "flying"}}, "\"mode\" key value not supported."},
      {{{"driving/folder1", "TwelveChars!"}}, "The length of a folder name is 11-character max\n"},
      {{{"driving/folder1", "a/b"}}, "\"folder1\" key value is invalid. The folder name is not a valid file name\n"},
      {{{"driving/folder1", ".."}}, "\"folder1\" key value is invalid. The folder name is not a valid file name\n"},
      {{{"driving/folder2", "normal"}}, "\"folder2\" key value is invalid. The folder name is used twice\n"},
      {{{"driving/folder3_size", "2048"}}, "\"folder3_size\" key value is invalid. The file size must be less than 2048MB.\n"},
  };
  for (const Case& c : cases) {
    Config cfg = controllerConfig();
    // Assigning through operator[] replaces the default value, leaving every other key valid.
    for (const auto& [k, v] : c.changes) cfg[k] = v;
    std::string out;
    EXPECT_EQ(run({"-f", "/dev/mmcblk0", "/data/plix.cfg", "driving"}, cfg, &out), -1) << c.message;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message << log();
    EXPECT_NE(log().find("error: \"/data/plix.cfg\" has invalid format.\n"), std::string::npos);
  }
  // Erasing the key, rather than leaving it empty, tests the not-found path; the default already
  // uses an empty label.
  Config missing = controllerConfig();
  missing.erase("general/label");
  EXPECT_EQ(run({"-f", "/dev/mmcblk0", "/data/plix.cfg", "driving"}, missing), -1);
  EXPECT_NE(log().find("error: in [general] section, \"label\" key is not found.\n"), std::string::npos);
}

// The cases format the same card in order, so a failing case leaves the image from the last
// successful one; the signature check after the loop relies on this.
TEST_F(MkfsTest, ModesLabelsAndSignature) {
  struct Case {
    Config changes;
    int result;
    const char* expect;
  } cases[] = {
      {{{"driving/mode", "Parking"}}, 0, "mode: Parking\n"},
      {{{"driving/mode", "unknown"}}, -1, "FAILED.\n"},
      {{{"general/label", "TWELVE_CHARS"}}, -1, "FAILED.\n"},
      {{{"driving/signature", "ABCDEFGHIJKLMNOP"}}, 0, "signature: ABCDEFGHIJKL\n"},
  };
  for (const Case& c : cases) {
    Config cfg = controllerConfig();
    for (const auto& [k, v] : c.changes) cfg[k] = v;
    std::string out;
    EXPECT_EQ(run({"-f", "/dev/mmcblk0", "/data/plix.cfg", "driving"}, cfg, &out), c.result) << c.expect << log();
    EXPECT_NE(out.find(c.expect), std::string::npos) << c.expect << out;
  }
  std::vector<uint8_t> bs = peekImage(8192 * 512 + 3, 8);
  EXPECT_EQ(std::string(bs.begin(), bs.end()), "PLIX1.0N");  // the last good format
  Config cfg = controllerConfig();
  // A missing signature is only logged as ignored; the format still succeeds.
  cfg.erase("driving/signature");
  std::string out;
  EXPECT_EQ(run({"-f", "/dev/mmcblk0", "/data/plix.cfg", "driving"}, cfg, &out), 0);
  EXPECT_NE(log().find("\"signature\" key is not found. (ignored)\n"), std::string::npos);
}

}  // namespace

namespace {

// The runner hands the tools their device argument mapped into the root.
TEST_F(MkfsTest, DeviceArgumentMappedIntoTheRootIsTheDevicePath) {
  // tree()->path() gives the host path of a file inside the test root. The rows show that only
  // paths under that root are mapped back to device paths; bare device paths, paths under other
  // directories and relative names come back unchanged.
  const std::string root_disk = tree()->path("/dev/mmcblk0");
  const std::pair<std::string, std::string> rows[] = {
      {root_disk, "/dev/mmcblk0"},
      {tree()->path("/dev/mmcblk0p1"), "/dev/mmcblk0p1"},
      {"/dev/mmcblk0p1", "/dev/mmcblk0p1"},
      {"/tmp/elsewhere/dev/mmcblk0", "/tmp/elsewhere/dev/mmcblk0"},
      {"mmcblk0", "mmcblk0"},
  };
  for (const auto& [arg, want] : rows) EXPECT_EQ(plix::deviceArgument(arg.c_str()), want) << arg;

  std::string out;
  ASSERT_EQ(run({"-f", root_disk, "/data/plix.cfg", "driving"}, controllerConfig(), &out), 0) << log() << out;
  std::vector<uint8_t> bs = peekImage(8192 * 512 + 3, 8);
  EXPECT_EQ(std::string(bs.begin(), bs.end()), "PLIX1.0N");
  int err = 0;
  // After formatting through the host path, the p1 node inside the root opens as a PLIX volume.
  EXPECT_NE(plix::PLIX::create(&err, tree()->path("/dev/mmcblk0p1").c_str(), 0, 0, 0), nullptr) << err << log();
}

}  // namespace
