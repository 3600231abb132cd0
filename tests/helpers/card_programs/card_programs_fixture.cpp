/*
 * Gives each card-program case a fresh board for model 3: a fake clock, purged and newly attached
 * shared-memory areas, and fake tools. In the fake tools, the formatter journals its call, copies
 * the layout file as it stands, and makes the layout check pass only when the marker file is
 * present. run starts a program's main with its arguments, sends the main thread's sleeps to a
 * callback and returns what it printed. The journal readers then let cases check which commands
 * ran and in what order. TearDown undoes SetUp in the reverse direction.
 */
#include "card_programs_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "clock.h"
#include "config_defaults.h"
#include "config_record.h"
#include "controller_globals.h"
#include "device_programs.h"
#include "fresh_process.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"

namespace {

// Create, get the ids, then attach, in that order; run calls this again after each program.
void attach() {
  Create_All_Shm_Id_cmd_packet(0);
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
}

// Sets the model number and the model tables first, then loads the factory record in that state.
_CONFIG_DATA factory(int model) {
  Cfg_Model_Number = model;
  Set_Use_Model_Type_Define(model);
  Init_Cfg_Run_Tables_All();
  FW_Version_Info_Define_Function(model);
  _CONFIG_DATA r;
  Load_Factory_Reset_Config__V3_Model(&r);
  return r;
}

}  // namespace

void CardProgramTest::SetUp() {
  // What the programs read before they load a configuration, as a fresh
  // process has it: a case before may have loaded another model's.
  testsupport::fresh_common_words();
  tree_ = std::make_unique<testsupport::BoardTree>(3);
  clk::fake({1709798709, 0}, {1000, 0});
  // Clears areas left by earlier cases before new ones are created.
  testsupport::ipc_purge();
  attach();
  testsupport::install_fakes(*tree_, {"fsck.plix", "plix.fuse"});
  tree_->script("/system/bin/mkfs.plix",
                ". \"$DEVICE_ROOT/.fake/journal.sh\"\n"
                "cp \"$DEVICE_ROOT/data/plix.cfg\" \"$DEVICE_ROOT/.fake/plix.cfg.at-mkfs\" 2>/dev/null\n"
                "if [ -f \"$DEVICE_ROOT/.fake/mkfs.makes-layout\" ]; then\n"
                "  echo 'PLIX check passed' > \"$DEVICE_ROOT/.fake/fsck.plix.txt\"\n"
                "fi\n"
                "exit 0\n");
  // The write leaves /mnt/extsd in the tree, and the file itself is removed at once.
  tree_->write("/mnt/extsd/.keep", "");
  ::unlink(tree_->path("/mnt/extsd/.keep").c_str());
  tree_->write("/system/share/html/index.html", "<html></html>\n");
  card_layout(false);
  card_size_gb("7.4");
  // Clearing the journal here keeps SetUp's own commands out of each case's journal checks.
  runner::clear_journal();
}

void CardProgramTest::TearDown() {
  // The sleep hook is removed before the areas and the runner are torn down.
  clk::on_sleep(nullptr);
  Detach_All_Shm_Id_cmd_packet(0);
  testsupport::ipc_purge();
  runner::reset();
  clk::real();
  tree_.reset();
}

void CardProgramTest::card_layout(bool present) {
  tree_->write("/.fake/fsck.plix.txt", present ? "PLIX detected\nPLIX check passed\n" : "no PLIX boot sector\n");
}

void CardProgramTest::format_makes_layout() { tree_->write("/.fake/mkfs.makes-layout", ""); }

// Pads the dmesg line to 39 characters so the size text always starts at column 39. For example,
// "7.4" becomes the padded line followed by "7.4 GiB".
void CardProgramTest::card_size_gb(const std::string& size_text) {
  std::string l = "[    2.345678] mmcblk0: mmc0:aaaa SC32G";
  l.resize(39, ' ');
  runner::set_output("dmesg", l + size_text + " GiB\n");
}

void CardProgramTest::publish_model(int model) {
  const _CONFIG_DATA r = factory(model);
  Coversion_Config_Bin_to_Run_Table_Value(&r);
  Cfg_T07_VerSet_.model_number = model;
  Write_shm_packet_cfg(&r, kCfgRecordSize);
  // Resets the model number, so any later nonzero value came from a program under test.
  Cfg_Model_Number = 0;
}

std::string CardProgramTest::factory_record(int model) {
  const _CONFIG_DATA r = factory(model);
  Cfg_Model_Number = 0;
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string CardProgramTest::run(int (*main_fn)(int, char**), std::vector<std::string> args,
                                 const std::function<void(uint64_t)>& on_sleep) {
  std::vector<char*> argv;
  // The pointers point into the args copy, which lives until run returns; argv ends with a null
  // entry.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::thread::id caller = std::this_thread::get_id();
  // Only sleeps on the calling thread reach the case's callback. Other threads sleep for real, for
  // at most 1 ms.
  clk::on_sleep([&on_sleep, caller](uint64_t us) {
    // The program's helper threads pause a little for real, so they do not
    // spin while the program runs.
    if (std::this_thread::get_id() != caller) {
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<uint64_t>(us, 1000)));
      return;
    }
    if (on_sleep) on_sleep(us);
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(main_fn(static_cast<int>(args.size()), argv.data()), 0);
  // The hook is removed before the areas are attached again.
  clk::on_sleep(nullptr);
  attach();  // a program that let go of the areas
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> CardProgramTest::journal_of(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : runner::journal())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Returns the first exact match, or -1 if there is none, so cases can compare the order of two
// commands.
int CardProgramTest::index_of(const std::string& line) {
  const std::vector<std::string> j = runner::journal();
  for (size_t i = 0; i < j.size(); ++i)
    if (j[i] == line) return static_cast<int>(i);
  return -1;
}
