/*
 * Tests the file helpers against a device tree that stands in for the filesystem root. Each test
 * writes or removes files through tree(), calls a helper and reads the result back. The runner
 * journal shows whether a helper ran an external command. Integer, float, mileage and format-time
 * files are text ending in a line end. The raw tmp_ and sysfs_ helpers work on bytes and overwrite
 * in place, keeping the old tail.
 */
#include "util_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "clock.h"
#include "device_tree.h"
#include "log_line.h"
#include "runner.h"

namespace {

using testsupport::DeviceTreeTest;

class UtilFiles : public DeviceTreeTest {};

TEST_F(UtilFiles, IntegerTextFilesReadLikeTheDeviceDoes) {
  // Leading blanks are skipped, an optional sign is taken and parsing stops at the first
  // non-digit. max caps the bytes read, so "123456" with max 3 reads "123", and max 0 gives 0. A
  // missing, empty or non-numeric file gives 0.
  struct Case {
    const char* text;  // nullptr: no file
    int max;
    int want;
  } cases[] = {
      {"12abc", 40, 12},
      {"abc", 40, 0},
      {"                               7", 40, 0},  // 31 blanks: the digit lies past the 31 bytes read
      {"                              7", 40, 7},   // 30 blanks
      {"  -42\n", 40, -42},
      {"+8\n", 40, 8},
      {"123456", 3, 123},
      {"", 40, 0},
      {nullptr, 40, 0},
      {"55\n", 0, 0},
  };
  for (const Case& c : cases) {
    if (c.text != nullptr) tree()->write("/data/runs/v.txt", c.text);
    else unlink(tree()->path("/data/runs/v.txt").c_str());
    EXPECT_EQ(Load_Int_Value_From_Text_File("/data/runs/v.txt", c.max), c.want)
        << "text '" << (c.text ? c.text : "(none)") << "' max " << c.max;
  }
}

TEST_F(UtilFiles, DecimalTextFilesReadAsFloat) {
  struct Case {
    const char* text;
    float want;
  } cases[] = {{"12.5\n", 12.5f}, {" 3.25MB/s", 3.25f}, {"x", 0.0f}, {"", 0.0f}};
  for (const Case& c : cases) {
    tree()->write("/tmp/sd_data.dat", c.text);
    EXPECT_FLOAT_EQ(Load_float_Value__From_Text_File("/tmp/sd_data.dat", 16), c.want) << c.text;
  }
  EXPECT_FLOAT_EQ(Load_float_Value__From_Text_File("/tmp/none.dat", 16), 0.0f);
}

TEST_F(UtilFiles, IntegersAreSavedInTheEchoFormWithoutAShell) {
  // The value is saved as decimal text plus "\n", written directly rather than through an echo
  // command, and read back by the integer loader.
  EXPECT_EQ(Save_Int_Value_From_Text_File("/data/runs/v.txt", -17), 0);
  EXPECT_EQ(tree()->read("/data/runs/v.txt"), "-17\n");
  EXPECT_TRUE(runner::journal().empty()) << "replaced in process, no echo";
  EXPECT_EQ(Load_Int_Value_From_Text_File("/data/runs/v.txt", 16), -17);
}

TEST_F(UtilFiles, MileageRoundTripsAndReadsOnlyNineBytes) {
  EXPECT_EQ(Load_Gps_Mileage_from_Nand_m(), 0);  // no file yet
  // Creates the file holding "0\n".
  Make_data_mileage_start();
  EXPECT_EQ(tree()->read("/data/runs/mileage.txt"), "0\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Save_Gps_Mileage_to_Nand_m(123456), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[v3_util] Save_Gps_Mileage_to_Nand_m mile=123456\r\n"), std::string::npos) << out;
  EXPECT_TRUE(runner::journal().empty()) << "replaced in process, no echo";
  EXPECT_EQ(Load_Gps_Mileage_from_Nand_m(), 123456);
  tree()->write("/data/runs/mileage.txt", "1234567890\n");
  // Only nine bytes are read, so "1234567890\n" loads as 123456789.
  EXPECT_EQ(Load_Gps_Mileage_from_Nand_m(), 123456789);
  // A file without its line end was cut while written: not a count.
  for (const char* torn : {"", "12345"}) {
    tree()->write("/data/runs/mileage.txt", torn);
    testing::internal::CaptureStdout();
    // The torn file loads as 0 and an incomplete notice is printed.
    EXPECT_EQ(Load_Gps_Mileage_from_Nand_m(), 0) << torn;
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[v3_util] /data/runs/mileage.txt incomplete"), std::string::npos) << out;
  }
}

TEST_F(UtilFiles, FormatTimeIsKeptInSeconds) {
  // With no file the value reads as 0. Check_first_format_time then creates the file with the
  // current clock seconds and returns 1; it returns 0 once a valid file exists.
  EXPECT_EQ(Read_data_format_time(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Check_first_format_time(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[v3_util] no format.txt file. Make it\r"), std::string::npos);
  int saved = Read_data_format_time();
  EXPECT_EQ(saved, static_cast<int>(clk::now()));
  EXPECT_EQ(tree()->read("/data/runs/format.txt"), std::to_string(saved) + "\n");
  EXPECT_EQ(Check_first_format_time(), 0);
  // A file cut while written counts as none and is made again.
  tree()->write("/data/runs/format.txt", "17");
  // 5000000 µs is 5 s, so the remade file holds saved + 5.
  clk::fake_advance_us(5000000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Check_first_format_time(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Read_data_format_time(), saved + 5);
}

TEST_F(UtilFiles, StateFoldersAreMadeOnlyWhenMissing) {
  // Each missing folder is made and logged as one mkdir in the journal; a second call with the
  // folders present runs nothing.
  Make_tmp_run_state();
  Make_data_run_state();
  for (const char* d : {"/tmp/runs", "/tmp/html", "/data/DrvInfo"}) EXPECT_TRUE(tree()->exists(d)) << d;
  std::vector<std::string> j = runner::journal();
  EXPECT_EQ(j, (std::vector<std::string>{"mkdir /tmp/runs", "mkdir /tmp/html", "mkdir /data/DrvInfo"}));
  runner::clear_journal();
  Make_tmp_run_state();
  EXPECT_TRUE(runner::journal().empty());
}

TEST_F(UtilFiles, RawWritesKeepTheOldTail) {
  tree()->write("/tmp/raw.bin", "0123456789");
  const unsigned char ab[] = {'a', 'b'};
  // tmp_write overwrites from the start without truncating: "ab" over "0123456789" leaves
  // "ab23456789". tmp_read returns the 10 bytes present even though the buffer holds 16.
  EXPECT_EQ(tmp_write("/tmp/raw.bin", ab, 2), 2);
  EXPECT_EQ(tree()->read("/tmp/raw.bin"), "ab23456789");
  unsigned char buf[16] = {};
  EXPECT_EQ(tmp_read("/tmp/raw.bin", buf, 16), 10);
  EXPECT_EQ(tmp_getchar("/tmp/raw.bin"), 'a');
  // A new file gets owner read and write, and 0xE5 reads back as 229 rather than as a negative
  // char.
  EXPECT_EQ(tmp_putchar("/tmp/new.bin", 0xE5), 1);
  EXPECT_EQ(tmp_read_1char("/tmp/new.bin"), 0xE5);  // bytes read as 0..255
  struct stat st{};
  ASSERT_EQ(stat(tree()->path("/tmp/new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  EXPECT_LT(tmp_getchar("/tmp/missing.bin"), 0);
  EXPECT_LT(tmp_read("/tmp/missing.bin", buf, 4), 0);
  // Both fd helpers return 0 for descriptor -1.
  EXPECT_EQ(fd_open_write(-1, 'x', 1), 0);
  EXPECT_EQ(fd_open_read(-1, 'x', 1), 0);
}

TEST_F(UtilFiles, SysfsNodesAreNeverCreated) {
  // Sysfs writes go only to existing nodes: writing to a missing one returns -1 and leaves no file
  // behind.
  EXPECT_EQ(sysfs_putchar("/sys/class/gpio/gpio132/value", '1'), -1);
  EXPECT_FALSE(tree()->exists("/sys/class/gpio/gpio132/value"));
  EXPECT_EQ(Set_RearCam__Power_Onn(), -1);
  char buf[8];
  EXPECT_EQ(sysfs_read("/sys/devices/none", buf, sizeof buf), -1);
  EXPECT_LT(sysfs_getchar("/sys/devices/none"), 0);

  tree()->write("/sys/class/gpio/gpio132/value", "0\n");
  // With the node present, the rear camera power helpers return the character they wrote.
  EXPECT_EQ(Set_RearCam__Power_Onn(), '1');
  EXPECT_EQ(tree()->read("/sys/class/gpio/gpio132/value"), "1\n");  // no truncation
  EXPECT_EQ(Set_RearCam__Power_Off(), '0');
  EXPECT_EQ(sysfs_getchar("/sys/class/gpio/gpio132/value"), '0');
  EXPECT_EQ(sysfs_write("/sys/class/gpio/gpio132/value", "1", 1), 1);
  EXPECT_EQ(sysfs_read("/sys/class/gpio/gpio132/value", buf, sizeof buf), 2);
}

TEST_F(UtilFiles, ModuleStartClearsThePrefixAndSetsLevelOne) {
  // Dirty both globals first, so the test shows that the init calls reset them.
  ZVDBG_Level = 7;
  memset(timePrint, 'x', sizeof timePrint);
  Init_Value_Util();
  Init_System_Util();
  EXPECT_EQ(ZVDBG_Level, 1);
  for (char c : timePrint) EXPECT_EQ(c, 0);
}

}  // namespace
