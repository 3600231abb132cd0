// The card module and the card's start-up, dialogs, format steps and
// presence check, stepped in-process on a board tree with the runner's
// journal standing in for the card tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "card.h"
#include "card_flow.h"
#include "config_defaults.h"
#include "config_record.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "event_key.h"
#include "led.h"
#include "order_cells.h"
#include "page_packet.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "speed_camera.h"
#include "step_records.h"
#include "threads.h"
#include "voice.h"

namespace {

// Builds one row of the checker's folder table: the name right-aligned in ten columns, then
// percent, size in MB, file count and zeros for the rest. For example ("AlwaysMovie", 93, 300,
// 120) gives "AlwaysMovie   93%   300 MB #120  -0    0 0 #0\n"; an eleven-letter name overflows
// its width and is printed whole, and snprintf cuts any row past 127 characters.
std::string folder_row(const char* name, int pct, int size, int count) {
  char line[128];
  snprintf(line, sizeof line, "%10s %4d%% %5d MB #%-4d -%-4d %d %d #%d\n", name, pct, size, count, 0, 0, 0, 0);
  return line;
}

// A kernel line whose size text starts at column 39.
std::string dmesg_line(const std::string& size_text) {
  std::string l = "[    2.345678] mmcblk0: mmc0:aaaa SC32G";  // 38 characters
  // Pads or cuts the prefix to exactly 39 characters, so the size text always begins at index 39
  // whatever the prefix holds.
  l.resize(39, ' ');
  // ("29.7") ends the line in "29.7 GiB\n".
  return l + size_text + " GiB\n";
}

// Each case starts from the factory configuration turned into run-table values, freshly
// initialised card state, no format underway, a card marked present and an empty card folder.
class CardTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Load_Factory_Reset_Config__V3_Model(&v3Cfg_Run_);
    // Derives the run tables from the factory record just loaded; good_table and the size checks
    // read Cfg_V01_Videos_ from them.
    Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
    Init_Value_Card();
    SdFormatProc_Step = SdFormatProc_Timer = 0;
    SD_Format_Step_Start = SdFormatPeriod_Start = 0;
    // With a margin of 1 the checker's AlwaysMovie row must read 94 - 1 = 93 %, the value the
    // table rows below are built with.
    SdRatio_Margin = 1;
    SdCard_In_State = 1;
    // Writing a marker file creates each folder; removing the card's marker then leaves /mnt/extsd
    // empty, so the folder checks see only what a case makes.
    for (const char* d : {"/tmp/runs/.keep", "/data/runs/.keep", "/mnt/extsd/.keep"}) tree().write(d, "");
    ::unlink(tree().path("/mnt/extsd/.keep").c_str());
    // Start-up's commands and voices are dropped here so the journal and voices() hold only what
    // the case itself causes.
    runner::clear_journal();
    voices();
  }
  void TearDown() override {
    // Marks the card absent before the base fixture tears the tree down.
    SdCard_In_State = 0;
    ControllerTest::TearDown();
  }
  // The mkdir result is ignored, so making a folder that already exists does no harm.
  void mkdir_card(const std::string& name) { ::mkdir(tree().path("/mnt/extsd/" + name).c_str(), 0755); }
  void movie_folders() {
    for (const char* d : {"AlwaysMovie", "EventMovie", "MotionMovie"}) mkdir_card(d);
  }
  static std::vector<unsigned> voices() {
    std::vector<unsigned> out;
    // Drains the voice queue in the order it was filled; 0 ends the drain, so it never appears in
    // the list.
    for (unsigned v; (v = Take_Voice_Out_Next()) != 0;) out.push_back(v);
    return out;
  }
  // The step a format dialog's page packet was last ordered at (0: never shown).
  static int dialog_step(int page) { return PgInfo_All[page].step; }
  // The checker's table for the folder sizes the configuration asks for.
  static std::string good_table() {
    // Called before the sizes are read so the table uses the values this call leaves in
    // Cfg_V01_Videos_.
    v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set(Cfg_T01_Videos_.vid_enc_bitrate);
    // AlwaysMovie is expected at 94 - SdRatio_Margin percent and the other two at 3 %; the counts
    // 120, 30 and 31 are the ones FolderSizesAgainstTheConfiguration expects copied into the
    // configuration.
    return "\nConfiguration:\n" + folder_row("AlwaysMovie", 94 - SdRatio_Margin, Cfg_V01_Videos_.size_always, 120) +
           folder_row("EventMovie", 3, Cfg_V01_Videos_.size_event, 30) +
           folder_row("MotionMovie", 3, Cfg_V01_Videos_.size_motion, 31) +
           "PLIX check passed successfully (1234 usec).\n";
  }
  static void ticks(int n) {
    // One call is one tick of the start-up check.
    for (int i = 0; i < n; i++) SD_Card_First_Check_Process();
  }
};

TEST_F(CardTest, CheckerOutputScores) {
  struct Row {
    std::string out;
    int score;
  };
  // A lone pass line scores 1 and the four-line output 3, while an empty output, a failure line or
  // a pass line behind control bytes each score 0.
  const Row rows[] = {
      {"PLIX check passed successfully (12 usec).\n", 1},
      {"", 0},
      {"PLIX check failed err 3 (no layout)\n", 0},
      {"PLIX detected\nsuccessfully\nPLIX check passed\nPLIX detected\n", 3},
      {"garbage\n\x01\x02PLIX check passed\n", 0},
  };
  for (const Row& r : rows) {
    // Each row replaces the checker's canned output before the score is taken.
    runner::set_output("/system/bin/fsck.plix", r.out);
    EXPECT_EQ(SD_Plix_Format_Type_Check(), r.score) << r.out;
  }
  // The checker runs on the card's first partition with its output sent to /tmp/sdcheck.txt, the
  // file the size check later parses.
  EXPECT_EQ(runner::journal().back(), "/system/bin/fsck.plix /dev/mmcblk0p1 > /tmp/sdcheck.txt");
}

TEST_F(CardTest, FolderListChecks) {
  struct Row {
    const char* what;
    std::vector<std::string> dirs;
    int want;
  };
  // The rows give one point each for a sixth folder, a stray first letter and a missing movie
  // folder; the last row has all three, six folders with stray names and two movie folders
  // missing, and gives 3. EVENT shares its first letter with EventMovie and adds only the
  // sixth-folder point.
  const Row rows[] = {
      {"movie folders", {"AlwaysMovie", "EventMovie", "MotionMovie"}, 0},
      {"with DrvInfo and System", {"AlwaysMovie", "EventMovie", "MotionMovie", "DrvInfo", "System"}, 0},
      {"a sixth folder", {"AlwaysMovie", "EventMovie", "MotionMovie", "DrvInfo", "System", "EVENT"}, 1},
      {"a stray first letter", {"AlwaysMovie", "EventMovie", "MotionMovie", "Xtra"}, 1},
      {"two movie folders", {"AlwaysMovie", "EventMovie"}, 1},
      {"all three faults", {"AlwaysMovie", "a1", "b2", "c3", "d4", "e5"}, 3},
  };
  for (const Row& r : rows) {
    for (const std::string& d : r.dirs) mkdir_card(d);
    EXPECT_EQ(SD_folder_exist_count_fail_Check(), r.want) << r.what;
    // Removing each row's folders keeps the rows independent; rmdir succeeds because they are
    // empty.
    for (const std::string& d : r.dirs) ::rmdir(tree().path("/mnt/extsd/" + d).c_str());
  }
  // Dot entries, files and links are not folders of the list.
  movie_folders();
  mkdir_card(".Trash");
  tree().write("/mnt/extsd/Zfile", "x");
  // ASSERT because without the link the last check would prove nothing about links.
  ASSERT_EQ(::symlink(tree().path("/mnt/extsd/AlwaysMovie").c_str(), tree().path("/mnt/extsd/Qlink").c_str()), 0);
  EXPECT_EQ(SD_folder_exist_count_fail_Check(), 0);
}

TEST_F(CardTest, CardSizeFromKernelLines) {
  struct Row {
    std::string lines;
    float want;
  };
  // A size outside the accepted range moves the search to the next kernel line; an empty output
  // gives 0.
  const Row rows[] = {
      {dmesg_line("29.7"), 29.7f},
      {"no size here\n" + dmesg_line("59.5"), 59.5f},
      {dmesg_line("1000.0") + dmesg_line("119.1"), 119.1f},     // out of range: the next line
      {dmesg_line("3.7") + dmesg_line("x 119.1"), 0.0f},       // the next window ends at once
      {"", 0.0f},
  };
  for (const Row& r : rows) {
    // Each row's text is what the dmesg command prints.
    runner::set_output("dmesg", r.lines);
    EXPECT_FLOAT_EQ(SD_card_Size_Check(), r.want) << r.lines;
    // Only the kernel's size lines reach the file.
    const std::string kept = tree().read("/tmp/sdsize.txt");
    EXPECT_EQ(kept.find("no size here"), std::string::npos);
    EXPECT_EQ(kept.empty(), r.lines.empty());
  }
}

TEST_F(CardTest, CheckerRowNumbers) {
  const std::string row = folder_row("AlwaysMovie", 93, 300, 120);
  // All three readers take the same row: 93 after the name, 300 before MB, 120 after #.
  EXPECT_EQ(Get_Plix_Percent_form_sdcheck(row.c_str()), 93);
  EXPECT_EQ(Get_Plix_Size_form_sdcheck(row.c_str()), 300);
  EXPECT_EQ(Get_Plix_FileCount_form_sdcheck(row.c_str()), 120);
  // A row with no numbers gives 0, the same as a number too large for an int.
  EXPECT_EQ(Get_Plix_Percent_form_sdcheck("AlwaysMovie no numbers"), 0);
  // A number that does not fit an int counts as none.
  for (const char* digits : {"2147483648", "99999999999999999999"}) {
    std::string row = "AlwaysMovie " + std::string(digits) + "% " + digits + " MB #" + digits + " -0 0 0 #0\n";
    EXPECT_EQ(Get_Plix_Percent_form_sdcheck(row.c_str()), 0) << row;
    EXPECT_EQ(Get_Plix_Size_form_sdcheck(row.c_str()), 0) << row;
    EXPECT_EQ(Get_Plix_FileCount_form_sdcheck(row.c_str()), 0) << row;
  }
  // 2147483647, the largest int, is still read whole, so the cut-off sits just past it.
  const std::string top = "AlwaysMovie 2147483647% 1 MB #2147483647 -0 0 0 #0\n";
  EXPECT_EQ(Get_Plix_Percent_form_sdcheck(top.c_str()), 2147483647);
  EXPECT_EQ(Get_Plix_FileCount_form_sdcheck(top.c_str()), 2147483647);
}

TEST_F(CardTest, FolderSizesAgainstTheConfiguration) {
  // Built once so the rows replaced below match good_table's exact text.
  const std::string good = good_table();
  const int size_always = Cfg_V01_Videos_.size_always;
  struct Row {
    std::string table;
    int want;
    const char* err;
  };
  // Copies the good table with the first occurrence of from replaced. from must be in the table,
  // or replace throws; that holds while SdRatio_Margin is 1 and the row uses size_always.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // A percent one low logs check_err=1 and a size one over logs check_err=8; a missing row, a
  // far-off size of 900 and an empty table all fail while logging check_err=0.
  const Row rows[] = {
      {good, 0, "check_err=0 "},
      {replace(folder_row("AlwaysMovie", 93, size_always, 120), folder_row("AlwaysMovie", 92, size_always, 120)), 1,
       "check_err=1 "},
      {replace(folder_row("AlwaysMovie", 93, size_always, 120), folder_row("AlwaysMovie", 93, size_always + 1, 120)),
       1, "check_err=8 "},
      {replace(folder_row("AlwaysMovie", 93, size_always, 120), ""), 1, "check_err=0 "},
      {replace(folder_row("AlwaysMovie", 93, size_always, 120), folder_row("AlwaysMovie", 93, 900, 120)), 1,
       "check_err=0 "},
      {"", 1, "check_err=0 "},
  };
  for (const Row& r : rows) {
    tree().write("/tmp/sdcheck.txt", r.table);
    // The function reports its error code only on stdout, so the output is captured to match it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Check_SD_Card_Plix_Szie_Fail(), r.want) << r.table;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(r.err), std::string::npos) << log;
  }
  // A passing table also copies each row's file count into the configuration.
  tree().write("/tmp/sdcheck.txt", good);
  Check_SD_Card_Plix_Szie_Fail();
  EXPECT_EQ(Cfg_V01_Videos_.count_always, 120);
  EXPECT_EQ(Cfg_V01_Videos_.count_event, 30);
  EXPECT_EQ(Cfg_V01_Videos_.count_motion, 31);
}

TEST_F(CardTest, LayoutCheckResultsAndTheirCommands) {
  struct Row {
    const char* what;
    std::string checker;
    std::vector<std::string> dirs;
    int result;
    int check_flag;
    std::vector<std::string> commands;
  };
  const std::string passed = "PLIX check passed successfully (1 usec).\n";
  const std::string check = "/system/bin/fsck.plix /dev/mmcblk0p1 > /tmp/sdcheck.txt";
  const std::string fuse = "/system/bin/plix.fuse /mnt/extsd/";
  // Each row gives a checker output, a folder set, the check flag the action leaves and the card
  // commands it runs. With no layout the card is mounted as vfat and unmounted again; otherwise
  // plix.fuse mounts it, and only the usable card reaches state 4.
  const Row rows[] = {
      {"no layout", "", {}, 3, 2,
       {check, "/bin/mount -t vfat /dev/mmcblk0p1 /mnt/extsd", "/bin/umount /mnt/extsd"}},
      {"usable", passed, {"AlwaysMovie", "EventMovie", "MotionMovie"}, 2, 4, {check, fuse}},
      {"movie folder missing", passed, {"AlwaysMovie", "EventMovie", "DrvInfo"}, 1, 2, {check, fuse}},
      {"stray folder", passed, {"AlwaysMovie", "EventMovie", "MotionMovie", "Xtra"}, 4, 2, {check, fuse}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Resets the card state so each row starts the start-up check afresh.
    Init_Value_Card();
    runner::clear_journal();
    runner::set_output("/system/bin/fsck.plix", r.checker);
    for (const std::string& d : r.dirs) mkdir_card(d);
    // Five ticks bring the start-up check to its request state 1, asserted next.
    ticks(5);
    ASSERT_EQ(SdCard_Check_Flag.load(), 1);
    // The check itself runs here, in the test's thread.
    SD_Card_First_Check_Action();
    EXPECT_EQ(SdCard_Check_Flag.load(), r.check_flag);
    std::vector<std::string> cmds;
    // Keeps only command lines from /system and /bin, dropping the journal's other entries.
    for (const std::string& l : runner::journal())
      if (l.rfind("/system", 0) == 0 || l.rfind("/bin", 0) == 0) cmds.push_back(l);
    EXPECT_EQ(cmds, r.commands);
    for (const std::string& d : r.dirs) ::rmdir(tree().path("/mnt/extsd/" + d).c_str());
  }
}

TEST_F(CardTest, ACardThatNeedsAFormatOpensTheFirstCheckDialog) {
  // An empty checker output means no layout, so the check ends needing a format.
  runner::set_output("/system/bin/fsck.plix", "");
  ticks(5);
  SD_Card_First_Check_Action();
  // The tick after the check opens the forced-format dialog at step 1, plays voice 56 and sets
  // gpio68 to 1.
  ticks(1);
  EXPECT_EQ(SdFormat_from_First_Flag, 1);
  EXPECT_EQ(dialog_step(PID_ForcedFormat), 1);
  EXPECT_EQ(voices(), (std::vector<unsigned>{56}));
  EXPECT_EQ(tree().read("/sys/class/gpio/gpio68/value"), "1");
  // Two more ticks move the dialog to state 2, where it waits for a key.
  ticks(2);
  EXPECT_EQ(SdFormat_from_First_Flag, 2);
  // Held for one tick: nothing. Two ticks: the format starts.
  State_Flag.key0_enteH = 1;
  // A hold count of 1 is consumed and cleared without starting anything.
  ticks(1);
  EXPECT_EQ(State_Flag.key0_enteH, 0);
  EXPECT_EQ(SdFormat_from_First_Flag, 2);
  State_Flag.key0_enteH = 2;
  // A hold count of 2 confirms: the format and its period are started and voice 6 plays.
  ticks(1);
  EXPECT_EQ(SdFormat_from_First_Flag, 3);
  EXPECT_EQ(SD_Format_Step_Start.load(), 1);
  EXPECT_EQ(SdFormatPeriod_Start.load(), 1);
  EXPECT_EQ(voices(), (std::vector<unsigned>{6}));
}

TEST_F(CardTest, AUsableCardIsMountedLoadedAndSizeChecked) {
  runner::set_output("/system/bin/fsck.plix", good_table());
  movie_folders();
  ticks(5);
  SD_Card_First_Check_Action();  // check: usable, stays mounted
  EXPECT_EQ(SdCard_Mount_Flag.load(), 4);
  // The next tick asks for the load, which the action then carries out, writing /data/plix.cfg.
  ticks(1);
  EXPECT_EQ(SdCard_Load_Flag.load(), 1);
  SD_Card_First_Check_Action();  // load
  EXPECT_EQ(SdCard_Load_Flag.load(), 4);
  EXPECT_TRUE(tree().exists("/data/plix.cfg"));
  // With good_table's output the size check after the load leaves its dialog flag at 4 and moves
  // the start-up flag to 1.
  ticks(1);
  EXPECT_EQ(SdFormat_from_PlixSize_Flag, 4);
  EXPECT_EQ(SdCard_First_Flag.load(), 1);
  ticks(1);  // no voltage-correction marker, no automatic format
  EXPECT_EQ(SdCard_First_Flag.load(), 4);
}

// The check in thread A1 while the tick runs its passes, which read the
// first-check dialog's flag (the card phases and the event key's guard).
// A tick pass between the check's end and A1's load step lets the same A1
// pass load the card too; either way the next tick and A1 pass end loaded.
TEST_F(CardTest, ThreadA1ChecksAUsableCardWhileTheTickRuns) {
  runner::set_output("/system/bin/fsck.plix", good_table());
  movie_folders();
  ticks(5);
  ASSERT_EQ(SdCard_Check_Flag.load(), 1);
  // The check runs on its own thread, as thread A1, while the loop below plays the tick.
  std::thread a1([] { SD_Card_First_Check_Action(); });
  int open_dialogs = 0;
  // Each loop pass holds Tick_Words_Lock across both calls; open_dialogs sums what the button
  // check returns, so 0 means no pass saw an open dialog.
  while (SdCard_Check_Flag.load() != 4) {
    std::lock_guard<std::mutex> pass(Tick_Words_Lock);
    SD_Card_First_Check_Process();
    open_dialogs += Step_Process_M_E_Single_Button_Check();
  }
  // Joining before the checks makes A1's writes visible here.
  a1.join();
  EXPECT_EQ(open_dialogs, 0);
  EXPECT_EQ(SdFormat_from_First_Flag, 4);
  EXPECT_EQ(SdCard_Mount_Flag.load(), 4);
  // A further tick and action pass must leave the card loaded however the passes interleaved.
  ticks(1);
  SD_Card_First_Check_Action();
  EXPECT_EQ(SdCard_Load_Flag.load(), 4);
}

TEST_F(CardTest, CardLoadTakesTheSpeedCameraDatabaseOnDisplayModelsOnly) {
  struct Row {
    int lcd;
    bool on_card_after;
    int flag_after;
    int year_after;
  };
  // With a display the database moves from the card to /data/runs and sets the GPS init flag and
  // the year 2023 from its build date; without one it stays on the card and nothing is loaded.
  const Row rows[] = {{1, false, 1, 2023}, {0, true, 0, 0}};
  // An empty database built with the date 20231124, whose year 2023 the load is expected to
  // report.
  const std::string db = Cam_Build_Database({}, "20231124");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lcd);
    Init_Value_Card();
    Use_LCD_Disp = r.lcd;
    Flag_onGps_Init = 0;
    OG_Ver_year = 0;
    ::unlink(tree().path("/data/runs/rp_cam.idb").c_str());
    tree().write("/mnt/extsd/rp_cam.idb", db);
    // Setting the load flag directly skips the check phases and asks for the load alone.
    SdCard_Load_Flag = 1;
    SD_Card_First_Check_Action();
    EXPECT_EQ(SdCard_Load_Flag.load(), 4);
    EXPECT_EQ(tree().exists("/mnt/extsd/rp_cam.idb"), r.on_card_after);
    EXPECT_EQ(tree().read("/data/runs/rp_cam.idb"), r.on_card_after ? "" : db);
    EXPECT_EQ(Flag_onGps_Init, r.flag_after);
    EXPECT_EQ(OG_Ver_year, r.year_after);
  }
}

TEST_F(CardTest, BootMarkerSkipsTheChecksAndMountsOnce) {
  // The marker makes start-up skip the layout check.
  tree().write("/data/boot_acc_on", "1\n");
  // Five ticks take the check straight to state 4 and delete the marker, so it acts once.
  ticks(5);
  EXPECT_EQ(Start_byAcc_Flag, 1);
  EXPECT_EQ(SdCard_Check_Flag.load(), 4);
  EXPECT_FALSE(tree().exists("/data/boot_acc_on"));
  SD_Card_First_Check_Action();
  // The action only starts the mount (state 2); nine more ticks finish it.
  EXPECT_EQ(SdCard_Mount_Flag.load(), 2);
  ticks(9);
  EXPECT_EQ(SdCard_Mount_Flag.load(), 4);
  ticks(1);
  SD_Card_First_Check_Action();
  ticks(1);
  EXPECT_EQ(SdCard_First_Flag.load(), 1);
  // Neither an fsck.plix check nor a vfat mount appears: only one unmount and one plix.fuse mount.
  std::vector<std::string> cmds;
  for (const std::string& l : runner::journal())
    if (l.find("plix") != std::string::npos || l.find("mount") != std::string::npos) cmds.push_back(l);
  EXPECT_EQ(cmds, (std::vector<std::string>{"/bin/umount /mnt/extsd", "/system/bin/plix.fuse /mnt/extsd/"}));
  // Neither format dialog was ever shown.
  EXPECT_EQ(dialog_step(PID_ForcedFormat), 0);
  EXPECT_EQ(dialog_step(PID_MenuFormat), 0);
}

TEST_F(CardTest, CardFilesReachTheFlashOnlyByAVerifiedCopy) {
  // The card's config.bin is 500 bytes, the size the move requires.
  tree().write("/mnt/extsd/config.bin", std::string(500, 'c'));
  tree().write("/mnt/extsd/rp_cam.idb", "speed cameras");
  tree().write("/mnt/extsd/zv_log.txt", "log");
  // A full move copies config.bin and rp_cam.idb to /data/runs and removes them, along with
  // zv_log.txt, from the card.
  SdCard_Config_move_to_Nand();
  EXPECT_EQ(tree().read("/data/runs/config.bin"), std::string(500, 'c'));
  EXPECT_EQ(tree().read("/data/runs/rp_cam.idb"), "speed cameras");
  EXPECT_FALSE(tree().exists("/mnt/extsd/config.bin"));
  EXPECT_FALSE(tree().exists("/mnt/extsd/rp_cam.idb"));
  EXPECT_FALSE(tree().exists("/mnt/extsd/zv_log.txt"));

  // A card copy cut while written never replaces the good flash copy.
  for (size_t cut : {size_t{0}, size_t{200}, size_t{501}}) {
    tree().write("/mnt/extsd/config.bin", std::string(cut, 'x'));
    testing::internal::CaptureStdout();
    SdCard_Config_move_to_Nand();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tree().read("/data/runs/config.bin"), std::string(500, 'c')) << cut;
    EXPECT_EQ(tree().read("/mnt/extsd/config.bin"), std::string(cut, 'x')) << cut;
    EXPECT_NE(log.find("/mnt/extsd/config.bin is " + std::to_string(cut) + " bytes, not 500: kept on the card"),
              std::string::npos)
        << log;
  }

  // A speed-camera database past the size the controller loads stays on
  // the card; the flash copy is kept.
  tree().write("/mnt/extsd/rp_cam.idb", "");
  // resize_file extends the empty file with zeros to one byte past kCamDbMaxBytes without writing
  // the data.
  std::filesystem::resize_file(tree().path("/mnt/extsd/rp_cam.idb"), kCamDbMaxBytes + 1);
  testing::internal::CaptureStdout();
  SdCard_Config_move_to_Nand();
  const std::string big = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tree().read("/data/runs/rp_cam.idb"), "speed cameras");
  EXPECT_TRUE(tree().exists("/mnt/extsd/rp_cam.idb"));
  EXPECT_NE(big.find("/mnt/extsd/rp_cam.idb is over 33554432 bytes: kept on the card"), std::string::npos) << big;
  // Removed so the last part sees no database on the card.
  tree().remove("/mnt/extsd/rp_cam.idb");

  // The flash folder cannot take files: everything stays on the card.
  std::filesystem::remove_all(tree().path("/data/runs"));
  // A regular file where the folder was makes every copy into /data/runs fail.
  tree().write("/data/runs", "not a folder");
  tree().write("/mnt/extsd/config.bin", std::string(500, 'd'));
  tree().write("/mnt/extsd/zvlang.txt", "2");
  testing::internal::CaptureStdout();
  SdCard_Config_move_to_Nand();
  const std::string log = testing::internal::GetCapturedStdout();
  // Both files stay on the card when their copy fails.
  EXPECT_EQ(tree().read("/mnt/extsd/config.bin"), std::string(500, 'd'));
  EXPECT_EQ(tree().read("/mnt/extsd/zvlang.txt"), "2");
  EXPECT_NE(log.find("/mnt/extsd/config.bin not copied to /data/runs/config.bin, kept on the card"),
            std::string::npos);
}

TEST_F(CardTest, DialogCancelsPerDialog) {
  struct Row {
    const char* what;
    int (*wait)();
    std::vector<unsigned> voice;
    bool reboot;
    bool format_time_saved;
  };
  // Each row gives the voices a cancel plays, whether it reboots and whether it saves the format
  // time: only the period dialog saves it, and only the phone app dialog does not reboot.
  const Row rows[] = {
      {"first check", Wait_Button_SdFormat_from_First, {}, true, false},
      {"folder sizes", Wait_Button_SdFormat_from_PlixSize, {39}, true, false},
      {"period", Wait_Button_SdFormat_from_Period, {39}, true, true},
      {"phone app", Wait_Button_SdFormat_from_WifiConnect, {39}, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    runner::clear_journal();
    ::unlink(tree().path("/data/runs/format.txt").c_str());
    // A hold count of 1 is cleared without a cancel; a count of 3 cancels and is cleared too.
    State_Flag.key2_menuH = 1;
    EXPECT_EQ(r.wait(), 0);
    EXPECT_EQ(State_Flag.key2_menuH, 0);
    State_Flag.key2_menuH = 3;
    EXPECT_EQ(r.wait(), 1);
    EXPECT_EQ(State_Flag.key2_menuH, 0);
    EXPECT_EQ(voices(), r.voice);
    const auto j = runner::journal();
    // A reboot must be the last command the cancel ran.
    const bool rebooted = !j.empty() && (j.back() == "reboot" || j.back() == "/sbin/reboot");
    EXPECT_EQ(rebooted, r.reboot);
    EXPECT_EQ(tree().exists("/data/runs/format.txt"), r.format_time_saved);
  }
}

TEST_F(CardTest, QuestionRepeatsAfterTwoHundredTicksWhileNoFormatRuns) {
  // The 201st call repeats the question: it returns 1, resets the count to 0 and plays voice 56.
  for (int i = 0; i < 200; i++) EXPECT_EQ(Check_Voice_Wait_Button_SdFormat_from_PlixSize(), 0);
  EXPECT_EQ(Check_Voice_Wait_Button_SdFormat_from_PlixSize(), 1);
  EXPECT_EQ(SdFormat_A_Period_Count, 0);
  EXPECT_EQ(voices(), (std::vector<unsigned>{56}));
  // While a format runs, the count never repeats the question, even past 200 calls.
  SdFormatPeriod_Start = 1;
  for (int i = 0; i < 300; i++) EXPECT_EQ(Check_Voice_Wait_Button_SdFormat_from_PlixSize(), 0);
  // Without a display the question is voice 5.
  Use_LCD_Disp = 0;
  SdFormatPeriod_Start = 0;
  // Setting the count to 200 makes the next call the 201st; the first-check variant counts on the
  // same counter.
  SdFormat_A_Period_Count = 200;
  EXPECT_EQ(Check_Voice_Wait_Button_SdFormat_from_First(), 1);
  EXPECT_EQ(voices(), (std::vector<unsigned>{5}));
  Use_LCD_Disp = 1;
}

TEST_F(CardTest, PhoneAppFormatDialogOpensAndConfirms) {
  // Wifi flag 1 with count 0 asks for the dialog at once.
  SdFormat_from_Wifi_Flag = 1;
  SdFormat_from_Wifi_Count = 0;
  Check_from_WifiConnect_Process();
  EXPECT_EQ(dialog_step(PID_MenuFormat), 1);
  EXPECT_EQ(voices(), (std::vector<unsigned>{56}));
  Check_from_WifiConnect_Process();
  EXPECT_EQ(SdFormat_from_Wifi_Flag.load(), 2);
  // A hold count of 4 confirms here and starts the format.
  State_Flag.key0_enteH = 4;
  Check_from_WifiConnect_Process();
  EXPECT_EQ(SdFormat_from_Wifi_Flag.load(), 3);
  EXPECT_EQ(SD_Format_Step_Start.load(), 1);
}

TEST_F(CardTest, FormatStepsRunTheToolsAtTheirPassCounts) {
  // Pass 1 stops recording, writes '1' to the shared-memory channel and writes /data/plix.cfg.
  SD_Format_Step_Start = 1;
  SdFormatPeriod_Start = 1;
  Record_Type_Def = 1;
  SD_Card_Format_Step_Process();
  EXPECT_EQ(Record_Type_Def, 0);
  EXPECT_EQ(Rchar_shm_s_to_r(), '1');
  EXPECT_TRUE(tree().exists("/data/plix.cfg"));
  // Keeps the tool commands, the config dump, the listing and any reboot from the journal.
  auto tools = [] {
    std::vector<std::string> out;
    for (const std::string& l : runner::journal())
      if (l.rfind("/system/bin/", 0) == 0 || l.rfind("cat /data", 0) == 0 || l.rfind("ls ", 0) == 0 ||
          l.find("reboot") != std::string::npos)
        out.push_back(l);
    return out;
  };
  auto passes = [](int n) {
    for (int i = 0; i < n; i++) SD_Card_Format_Step_Process();
  };
  // Passes 2 to 61 run nothing; pass 62 dumps plix.cfg and checks the card, and pass 63 formats
  // it.
  passes(60);
  EXPECT_TRUE(tools().empty());
  passes(1);
  EXPECT_EQ(tools(), (std::vector<std::string>{"cat /data/plix.cfg", "/system/bin/fsck.plix /dev/mmcblk0p1"}));
  passes(1);
  EXPECT_EQ(tools().back(), "/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving");
  // Passes 64 to 303 run nothing; pass 304 mounts with plix.fuse.
  passes(240);
  EXPECT_EQ(tools().size(), 3u);
  passes(1);
  EXPECT_EQ(tools().back(), "/system/bin/plix.fuse /mnt/extsd/");
  // Passes 305 to 444 run nothing; pass 445 lists the card, reboots and saves the format time.
  passes(140);
  EXPECT_EQ(tools().size(), 4u);
  passes(1);
  const std::vector<std::string> want = {"cat /data/plix.cfg", "/system/bin/fsck.plix /dev/mmcblk0p1",
                                         "/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving",
                                         "/system/bin/plix.fuse /mnt/extsd/", "ls -al /mnt/extsd/", "/sbin/reboot"};
  const auto got = tools();
  // Only the first six lines are compared, since more may follow the reboot.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
  EXPECT_TRUE(tree().exists("/data/runs/format.txt"));
  // Pass 446 marks the period format done (2) and resets the step to 0.
  passes(1);
  EXPECT_EQ(SdFormatPeriod_Start.load(), 2);
  EXPECT_EQ(SdFormatProc_Step, 0);
}

TEST_F(CardTest, RemovedCardIsAnnouncedEverySevenSecondsThenReboots) {
  Record_Type_Def = 1;
  tree().remove_card();
  // The first call after removal reports no card, stores that in SdCard_In_State and orders
  // recording to stop with '1' on the channel.
  EXPECT_EQ(SdCard_In_State = Check_SD_Card_In_Out_Function(), 0);
  EXPECT_EQ(Rchar_shm_s_to_r(), '1');
  // The exit order leaves nothing recording, so the stalled recording sizes
  // never count as a recording error that would reboot first.
  EXPECT_EQ(Record_Type_Def, 0);
  // Clears the channel so the loop sees only what the later calls write.
  Wchar_shm_s_to_r('0');
  std::vector<int> voice_seconds;
  int reboot_second = 0;
  // s numbers the calls from 1. Voice 14 is expected on calls 1, 8, 15, 22, 29 and 36, seven
  // apart, and the loop stops at the call after which the journal first holds the reboot.
  for (int s = 1; s <= 50 && reboot_second == 0; s++) {
    SdCard_In_State = Check_SD_Card_In_Out_Function();
    for (unsigned v : voices())
      if (v == 14) voice_seconds.push_back(s);
    for (const std::string& l : runner::journal())
      if (l == "/sbin/reboot") reboot_second = s;
  }
  EXPECT_EQ(voice_seconds, (std::vector<int>{1, 8, 15, 22, 29, 36}));
  // The reboot is allowed on call 42 or 43.
  EXPECT_GE(reboot_second, 42);
  EXPECT_LE(reboot_second, 43);
  // The removal is also written to the flash log.
  EXPECT_NE(tree().read("/data/runs/nand_zv_log.txt").find(" sd_fail_state\r"), std::string::npos);
}

TEST_F(CardTest, InsertionAfterARemovalRebootsAtOnce) {
  tree().remove_card();
  SdCard_In_State = Check_SD_Card_In_Out_Function();
  // Twenty-one calls with the card out bring no reboot.
  for (int s = 0; s < 20; s++) SdCard_In_State = Check_SD_Card_In_Out_Function();
  EXPECT_TRUE(journal_of("/sbin/reboot").empty());
  // Recreating /dev/mmcblk0 puts the card back; the next call reports it and reboots at once.
  tree().write("/dev/mmcblk0", "");
  EXPECT_EQ(Check_SD_Card_In_Out_Function(), 1);
  EXPECT_FALSE(journal_of("/sbin/reboot").empty());
}

TEST_F(CardTest, AutomaticFormatIsDueOnlyWithAFileAPeriodAndARealTime) {
  struct Row {
    bool file;
    int period;
    int last_ago;  // seconds before now; < 0: an old clock value
    int want;
  };
  // A format is due only with a saved time, a nonzero period and a saved time at least one period
  // ago. With an 86400 s period, 90000 s ago gives 1, 80000 s ago gives 0, and a saved 99999999
  // gives 0.
  const Row rows[] = {{false, 86400, 90000, 0}, {true, 0, 90000, 0}, {true, 86400, 90000, 1},
                      {true, 86400, 80000, 0}, {true, 86400, -1, 0}};
  for (const Row& r : rows) {
    ::unlink(tree().path("/data/runs/format.txt").c_str());
    const long now = static_cast<long>(clk::now());
    if (r.file)
      tree().write("/data/runs/format.txt", std::to_string(r.last_ago < 0 ? 99999999 : now - r.last_ago) + "\n");
    Cfg_V11_HmMenu_.autoformat_sec = r.period;
    EXPECT_EQ(Check_SD_Format_for_Period_DateTime(), r.want) << r.file << " " << r.period << " " << r.last_ago;
  }
}

}  // namespace
