// The drive log and the raw GPS logs in a device tree.
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>

#include "drive_log.h"
#include "gps_fixture.h"

namespace {

// Adds an empty card directory to the GPS fixture, and a start packet with a distinct value in
// every field, so each record offset can be traced to its source.
class DriveLogTest : public GpsModuleTest {
 protected:
  void SetUp() override {
    GpsModuleTest::SetUp();
    // Writing .keep makes /mnt/extsd exist before any test starts the drive log.
    tree().write("/mnt/extsd/.keep", "");
    Gps_PsData p;
    memset(&p, 0, sizeof p);
    p.status = 'A';
    p.latitude = 3733.5f;
    p.longitude = 12658.25f;
    p.latHemi = 'N';
    p.lonHemi = 'E';
    p.speedKmh = 36.9f;
    p.mileage = 12345;
    p.tripMeter = 678;
    p.maxSpeedKmh = 88.8f;
    p.accelX = -5;
    p.accelY = 7;
    p.accelZ = 1020;
    p.vcarMv = 12650;
    // Every record is built from this packet. For example, mileage 12345 is stored as 123 and
    // vcarMv 12650 as 126.
    Write_shm_packet_start(&p, kGpsPacketSize);
  }
  void TearDown() override {
    // Clearing the list of logs keeps a list from one test from reaching the next.
    if (drv_file_list) clearList(drv_file_list);
    GpsModuleTest::TearDown();
  }
  // A log that does not exist reads as empty. This is why the sizes below start at 0 before the
  // first flush.
  std::string Log() { return tree().read(kDrvFile); }
  static Flash_Header HeaderOf(const std::string& f) {
    Flash_Header h{};
    memcpy(&h, f.data(), sizeof h);
    return h;
  }
  // The record sits at the header size plus pos record sizes. The caller must pass a position that
  // lies inside f.
  static FLASH_SAVE_VALUE_STRUCT RecordAt(const std::string& f, int pos) {
    FLASH_SAVE_VALUE_STRUCT r{};
    memcpy(&r, f.data() + kDrvHeaderSize + pos * kDrvRecordSize, sizeof r);
    return r;
  }
  // The names are sorted, so counts and comparisons do not depend on directory order.
  std::vector<std::string> Folder() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree().path(kDrvFolder)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DriveLogTest, RecordLayoutFromTheStartPacket) {
  // Setting 7 gives a 60-second period and a buffer of one record, so a single save writes the
  // header and one record.
  Drive_Log_Start(7);
  SaveFlashData();
  const std::string f = Log();
  ASSERT_EQ(f.size(), 12u + 44u);
  const Flash_Header h = HeaderOf(f);
  EXPECT_EQ(h.count, 1);
  EXPECT_EQ(h.next, 1);
  // 50400 is the ring's record count, the same point at which the power-off positions wrap.
  EXPECT_EQ(h.capacity, 50400);
  const auto* b = reinterpret_cast<const uint8_t*>(f.data()) + 12;
  // Fields are assembled little-endian byte by byte, so no read depends on the alignment of the
  // record.
  auto i16 = [b](int o) { return static_cast<int16_t>(b[o] | b[o + 1] << 8); };
  auto i32 = [b](int o) { return static_cast<int32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24); };
  EXPECT_EQ(i16(0), 1);
  EXPECT_EQ(b[2], 4) << "Thursday";
  EXPECT_EQ(b[3], 'A');
  // The fake time is 2024-03-07 08:05:09 UTC. It gives year 124 counted from 1900, then month 3,
  // day 7, hour 8, minute 5 and second 9.
  EXPECT_EQ(b[4], 124);
  EXPECT_EQ(b[5], 3);
  EXPECT_EQ(b[6], 7);
  EXPECT_EQ(b[7], 8);
  EXPECT_EQ(b[8], 5);
  EXPECT_EQ(b[9], 9);
  // Each coordinate is split into whole minutes and the fraction times 10000: 3733.5 gives 3733
  // and 5000, and 12658.25 gives 12658 and 2500.
  EXPECT_EQ(i16(10), 3733);
  EXPECT_EQ(i16(12), 5000);
  EXPECT_EQ(i16(14), 12658);
  EXPECT_EQ(i16(16), 2500);
  EXPECT_EQ(i16(18), 36);
  // Mileage and trip are stored divided by 100, so 12345 gives 123 and 678 gives 6. Speeds are
  // truncated, so 36.9 gives 36 and 88.8 gives 88.
  EXPECT_EQ(i32(20), 123);
  EXPECT_EQ(i32(24), 6);
  EXPECT_EQ(i16(28), 88);
  EXPECT_EQ(b[30], 'N');
  EXPECT_EQ(b[31], 'E');
  EXPECT_EQ(i16(32), -5);
  EXPECT_EQ(i16(34), 7);
  EXPECT_EQ(i16(36), 1020);
  EXPECT_EQ(i16(38), 126);
  EXPECT_EQ(i32(40), 0);
}

TEST_F(DriveLogTest, SaveDurationSetsPeriodAndBuffer) {
  // Each row holds the setting, the period in seconds and the records per buffer. For settings 1
  // to 7 the period times the buffer is always 60 s, from 1×60 to 60×1. Settings 0 and 8 fall back
  // to 1 and 1, while 20 gives the same as setting 4.
  const int cases[][3] = {{1, 1, 60}, {2, 3, 20}, {3, 5, 12}, {4, 10, 6}, {5, 15, 4}, {6, 30, 2},
                          {7, 60, 1}, {0, 1, 1},  {8, 1, 1},  {20, 10, 6}};
  for (const auto& c : cases) {
    Set_Drive_Log_Save_Duration(c[0]);
    EXPECT_EQ(Flash_Save_Period, c[1]) << c[0];
    EXPECT_EQ(_MAX_FLASH_MEM_DATA_COUNT_, c[2]) << c[0];
  }
}

TEST_F(DriveLogTest, TenSecondPeriodAppendsSixRecordsOnceAMinute) {
  Drive_Log_Start(4);
  std::vector<size_t> sizes;
  // The step is Flash_Save_Period, which is 10 after setting 4, so the loop makes twelve saves,
  // each one after ten fake seconds.
  for (int s = 10; s <= 120; s += Flash_Save_Period) {
    clk::fake_advance_us(10 * 1000000ull);
    SaveFlashData();
    sizes.push_back(Log().size());
  }
  // No file exists until the sixth save flushes six records, and the twelfth save flushes six
  // more.
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 0, 0, 0, 12 + 6 * 44, 12 + 6 * 44, 12 + 6 * 44, 12 + 6 * 44,
                                        12 + 6 * 44, 12 + 6 * 44, 12 + 12 * 44}));
  const std::string f = Log();
  EXPECT_EQ(RecordAt(f, 11).number, 12);
  auto secs = [](const FLASH_SAVE_VALUE_STRUCT& r) { return r.minute * 60 + r.second; };
  // Records 11 and 12 are ten seconds apart, matching the clock advance before each save.
  EXPECT_EQ(secs(RecordAt(f, 11)) - secs(RecordAt(f, 10)), 10);
}

TEST_F(DriveLogTest, LogOfTheWrongSizeTakesItsCountFromTheSize) {
  // The header claims 3 records, but the file holds 10 whole records plus 7 stray bytes. The count
  // comes from the 10 whole records, while next stays as the header gave it.
  Flash_Header h{3, 3, 50400};
  std::string f(12 + 10 * 44 + 7, '\0');
  memcpy(f.data(), &h, sizeof h);
  tree().write(kDrvFile, f);
  Drive_Log_Start(7);
  EXPECT_EQ(Flash_Setting_rData.count, 10);
  EXPECT_EQ(Flash_Setting_rData.next, 3);
}

TEST_F(DriveLogTest, FullLogIsRenamedAndOnlyTheOldestLogGoes) {
  // "1 a.drv" split at its blank would name the folder "1" and "a.drv".
  std::vector<std::string> names = {"*.drv", "1 a.drv", "a.drv", "x;rm -rf y.drv", ".hidden.drv"};
  // Together with the five odd names these make 41 files, besides the folder "1" and
  // tavor_000.drv.
  for (int i = 0; i < 36; i++) names.push_back("202401" + std::to_string(10 + i) + "_120000.drv");
  for (const std::string& n : names) tree().write(std::string(kDrvFolder) + "/" + n, "old");
  tree().write(std::string(kDrvFolder) + "/1/inner.drv", "");
  tree().write(kDrvFile, std::string(12, '\0'));
  Drive_Log_Start(7);
  // The 41 written names minus the dot name leave 40 in the list.
  ASSERT_EQ(drv_file_list->count, 40) << "tavor_000.drv, dot names and folders are not listed";
  ZvListItem first;
  get_front(drv_file_list, &first);
  // The front of the list is "*.drv", the lowest name bytewise among the listed names.
  EXPECT_STREQ(first.name, "*.drv");

  // With period 60 and a buffer of one, this single save fills the log. The log is renamed to the
  // current time and the front name "*.drv" is removed, so the list stays at 40.
  Flash_Setting_rData.count = kDrvMaxRecords - 1;
  SaveFlashData();
  std::vector<std::string> now = Folder();
  EXPECT_EQ(std::count(now.begin(), now.end(), "*.drv"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "20240307_080509.drv"), 1);
  EXPECT_EQ(std::count(now.begin(), now.end(), "tavor_000.drv"), 0);
  // Before the save the folder held 40 listed names, the dot name, the folder "1" and
  // tavor_000.drv. The rename swaps tavor_000.drv for a dated name and the removal takes "*.drv",
  // which leaves 42.
  EXPECT_EQ(now.size(), 40u + 1u /* dot name */ + 1u /* folder */);
  EXPECT_EQ(drv_file_list->count, 40);
  // Both counters go back to 0, so the next record starts a new log.
  EXPECT_EQ(Flash_Setting_rData.count, 0);
  EXPECT_EQ(Flash_cnt, 0);

  // The next full log removes "1 a.drv" itself, not "1" nor "a.drv".
  clk::fake_advance_us(1000000);
  Flash_Setting_rData.count = kDrvMaxRecords - 1;
  SaveFlashData();
  now = Folder();
  // "1 a.drv" is now at the front and is removed as a single name.
  EXPECT_EQ(std::count(now.begin(), now.end(), "1 a.drv"), 0);
  EXPECT_TRUE(tree().exists(std::string(kDrvFolder) + "/1/inner.drv"));
  EXPECT_EQ(std::count(now.begin(), now.end(), "a.drv"), 1);
  EXPECT_EQ(std::count(now.begin(), now.end(), "x;rm -rf y.drv"), 1);
  EXPECT_EQ(std::count(now.begin(), now.end(), "20240307_080510.drv"), 1);
  const std::vector<std::string> journal = runner::journal();
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& l) { return l.rfind("rm", 0) == 0 || l.rfind("mv", 0) == 0; }),
            0) << "no file name reaches a command line";
}

TEST_F(DriveLogTest, PowerOffWritesACircularLogInPlace) {
  struct Case {
    int count, next;
    std::vector<int> positions;  // where records 1..6 land
    int extra;                   // bytes past the fixed size before the write
  };
  // The three cases are these. First, a ring wrapped by two, filled at 2 to 7. Second, next two
  // short of the end, where records 3 to 6 wrap to 0 to 3. Third, a file 440 bytes (ten records)
  // too long, which comes back at the fixed size.
  const Case cases[] = {{50402, 2, {2, 3, 4, 5, 6, 7}, 0},
                        {50398, 50398, {50398, 50399, 0, 1, 2, 3}, 0},
                        {50410, 10, {10, 11, 12, 13, 14, 15}, 440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::string f(kDrvCircularSize + c.extra, '\0');
    tree().write(kDrvFile, f);
    // Setting 1 gives a buffer of 60 records, so the six saves stay in memory until the power-off.
    Drive_Log_Start(1);
    Flash_Setting_rData.count = c.count;
    Flash_Setting_rData.next = c.next;
    for (int i = 0; i < 6; i++) SaveFlashData();
    EXPECT_EQ(Log().size(), f.size()) << "nothing written before the buffer fills";
    EXPECT_EQ(ZV_Flash_Memdata_WriteFile_PowerOff(), 0);
    f = Log();
    ASSERT_EQ(f.size(), static_cast<size_t>(kDrvCircularSize));
    // The count keeps growing past the ring size, while the positions wrap.
    EXPECT_EQ(HeaderOf(f).count, c.count + 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(RecordAt(f, c.positions[i]).number, i + 1) << i;
  }
}

TEST_F(DriveLogTest, PowerOffAppendsToAShortLog) {
  Drive_Log_Start(1);
  // No log exists, so the power-off creates one with a header and the three buffered records: 12 +
  // 3 × 44 bytes.
  for (int i = 0; i < 3; i++) SaveFlashData();
  EXPECT_EQ(ZV_Flash_Memdata_WriteFile_PowerOff(), 0);
  EXPECT_EQ(Log().size(), 12u + 3u * 44u);
}

TEST_F(DriveLogTest, FailedHeaderWriteKeepsTheLog) {
  Flash_Header h{10, 10, 50400};
  std::string f(12 + 10 * 44, 'r');
  memcpy(f.data(), &h, sizeof h);
  tree().write(kDrvFile, f);
  Drive_Log_Start(7);
  // The card refuses writes to the log (immutable file).
  const int fd = ::open(tree().path(kDrvFile).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The flag is set only if reading the flags worked. Where either ioctl fails, the test skips.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0) {
    ::close(fd);
    GTEST_SKIP() << "the file system of the tree cannot refuse writes";
  }
  testing::internal::CaptureStdout();
  // Setting 7 gives a buffer of one, so this save tries to write at once and is refused.
  SaveFlashData();
  const std::string out = testing::internal::GetCapturedStdout();
  // The flag is cleared before the power-off below, which must be able to write.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(Log(), f) << "kept as it was";
  EXPECT_NE(out.find("header write failed"), std::string::npos);
  EXPECT_EQ(ZV_Flash_Memdata_WriteFile_PowerOff(), 0) << "writable again";
  // The count is 11 because the refused record stayed in the buffer, and the power-off writes it
  // after the ten.
  EXPECT_EQ(HeaderOf(Log()).count, 11);
}

TEST_F(DriveLogTest, HeaderThatDoesNotFitItsLogStartsANewOneKeepingTheOld) {
  struct Case {
    const char* what;
    Flash_Header header;
    int records;  // in the file after the header
    bool kept;
  };
  // These headers are kept: a consistent 10 at 10, an all-zero header with no records, and a count
  // of 120 over 60 records. These are set aside as .bad: a negative next, a next at or past 50400,
  // a next of 200 beyond the 10 records, and capacity 7.
  const Case cases[] = {
      {"consistent", {10, 10, 50400}, 10, true},
      {"after a rename", {0, 0, 0}, 0, true},
      {"cut between header and records", {120, 120, 50400}, 60, true},
      {"negative next", {10, -1, 50400}, 10, false},
      {"next past the ring", {10, 50400, 50400}, 10, false},
      {"huge next", {10, 2000000000, 50400}, 10, false},
      {"next far past the records", {10, 200, 50400}, 10, false},
      {"capacity of another layout", {10, 10, 7}, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is removed each round, so a .bad file left by an earlier case cannot satisfy a
    // later one.
    std::filesystem::remove_all(tree().path(kDrvFolder));
    std::string f(12 + c.records * 44, 'r');
    memcpy(f.data(), &c.header, sizeof c.header);
    tree().write(kDrvFile, f);
    testing::internal::CaptureStdout();
    Drive_Log_Start(7);
    const std::string out = testing::internal::GetCapturedStdout();
    // A rejected log is renamed to the current time with the .bad suffix.
    const std::string bad = std::string(kDrvFolder) + "/20240307_080509.bad";
    EXPECT_EQ(tree().exists(kDrvFile), c.kept);
    EXPECT_EQ(tree().exists(bad), !c.kept);
    EXPECT_EQ(out.find("header does not fit the log") == std::string::npos, c.kept) << out;
    if (!c.kept) {
      EXPECT_EQ(tree().read(bad), f) << "the old log is kept whole";
      EXPECT_EQ(Flash_Setting_rData.count, 0);
      EXPECT_EQ(Flash_Setting_rData.next, 0);
    }
    SaveFlashData();
    // A kept log advances from its own next modulo the ring, while a new log starts at 0, so its
    // next becomes 1.
    EXPECT_EQ(HeaderOf(Log()).next, c.kept ? (c.header.next + 1) % kDrvMaxRecords : 1);
  }
}

TEST_F(DriveLogTest, HeaderOutOfRangeInMemoryNeverOverflowsNorSeeksBeforeTheFile) {
  Drive_Log_Start(1);
  // A next position no ring can hold, set straight in memory.
  Flash_Setting_rData.next = INT32_MAX;
  testing::internal::CaptureStdout();
  SaveFlashData();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("header out of range"), std::string::npos);
  // After one record, next ends at 1 instead of wrapping through INT32_MAX + 1.
  EXPECT_EQ(Flash_Setting_rData.next, 1);

  // A circular log whose next position disagrees with its count: the power
  // off would seek before the file; the records go to a new log instead.
  tree().write(kDrvFile, std::string(kDrvCircularSize, '\0'));
  Drive_Log_Start(1);
  for (int i = 0; i < 3; i++) SaveFlashData();
  // For a wrapped ring, count 50402 goes with next 2, as in the power-off cases, so next 1
  // disagrees with it.
  Flash_Setting_rData.count = 50402;
  Flash_Setting_rData.next = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZV_Flash_Memdata_WriteFile_PowerOff(), 0);
  testing::internal::GetCapturedStdout();
  const std::string f = Log();
  // Instead, the three buffered records go to a new log of a header plus three records.
  ASSERT_EQ(f.size(), 12u + 3u * 44u);
  EXPECT_EQ(HeaderOf(f).count, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(RecordAt(f, i).number, i + 1);
}

TEST_F(DriveLogTest, MissingLogIsCreatedAtTheFirstWrite) {
  // Starting the log creates the folder but not the file.
  Drive_Log_Start(7);
  EXPECT_TRUE(tree().exists(kDrvFolder));
  EXPECT_FALSE(tree().exists(kDrvFile));
  SaveFlashData();
  EXPECT_EQ(Log().size(), 12u + 44u);
}

// ---- raw logs

TEST_F(DriveLogTest, RawBytesReachTheFileAfterTheHandOver) {
  // At level 10, Init names the raw file after the fake start time.
  ZVDBG_Level = 10;
  Init_GpsData_File_Buffer();
  const std::string name = GpsDB_FileName;
  EXPECT_EQ(name, "/mnt/extsd/gps_data_20240307_080509.txt");
  EXPECT_TRUE(tree().exists(name));
  const std::string data = "$GNRMC,083559.00,A\r\n";
  Add_GpsData_to_Buffer(static_cast<int>(data.size()), reinterpret_cast<const uint8_t*>(data.data()));
  // Twenty-nine once-a-second counts leave the buffer alone, and the thirtieth hands it to the
  // writer.
  for (int s = 0; s < 29; s++) Write_GpsData_Buffer_to_file_Count();
  EXPECT_EQ(GpsDB_SaveFlag.load(), 0);
  Write_GpsData_Buffer_to_file_Count();  // 30 s
  EXPECT_EQ(GpsDB_SaveFlag.load(), 1);
  EXPECT_EQ(GpsDB_Buff_Num.load(), 2);
  // The writer stores the handed-over buffer and clears the flag.
  Write_GpsData_Buffer_to_file_function();
  EXPECT_EQ(GpsDB_SaveFlag.load(), 0);
  EXPECT_EQ(tree().read(name), data);
  // More than 60000 bytes hand over at once.
  std::string big(61000, 'x');
  Add_GpsData_to_Buffer(static_cast<int>(big.size()), reinterpret_cast<const uint8_t*>(big.data()));
  // More than 60000 waiting bytes are handed over at the next count, without waiting 30 s, and set
  // the flag to 2.
  Write_GpsData_Buffer_to_file_Count();
  EXPECT_EQ(GpsDB_SaveFlag.load(), 2);
  // At level 11 a new file is named debug_data_ instead.
  ZVDBG_Level = 11;
  EXPECT_GE(Make_New_GpsData_FileOpen(), 0);
  EXPECT_EQ(std::string(GpsDB_FileName).rfind("/mnt/extsd/debug_data_", 0), 0u);
  ZVDBG_Level = 1;
}

TEST_F(DriveLogTest, BytesBeyondAFullBufferAreDroppedAndCounted) {
  ZVDBG_Level = 10;
  Init_GpsData_File_Buffer();
  std::string chunk(61000, 'a');
  Add_GpsData_to_Buffer(static_cast<int>(chunk.size()), reinterpret_cast<const uint8_t*>(chunk.data()));
  // The writer function never runs in this test, so buffer 1 stays held and new bytes go to buffer
  // 2.
  Write_GpsData_Buffer_to_file_Count();  // buffer 1 to the writer, which is held
  for (int i = 0; i < 3; i++)
    Add_GpsData_to_Buffer(static_cast<int>(chunk.size()), reinterpret_cast<const uint8_t*>(chunk.data()));
  EXPECT_EQ(GpsDB2_Size.load(), kGpsDBSize);
  // Three chunks of 61000 bytes fill buffer 2 to kGpsDBSize, and the rest is counted as dropped.
  EXPECT_EQ(GpsDB_DropCnt.load(), 3 * 61000 - kGpsDBSize);
  testing::internal::CaptureStdout();
  // Within 60 counts the drop count is printed once.
  for (int s = 0; s < 60; s++) Write_GpsData_Buffer_to_file_Count();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[gps_daemon] GpsDB dropped=" + std::to_string(3 * 61000 - kGpsDBSize) + " "), std::string::npos);
  ZVDBG_Level = 1;
}

}  // namespace
