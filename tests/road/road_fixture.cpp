/*
 * Sets up and takes down a road: a board tree with the device programs linked in, a per-model card
 * image formatted once and copied sparsely, and the card monitor and controller spawned with the
 * sim's environment. layOut builds the tree and card, configure may write a config record, and
 * start spawns volume_watcher and then the controller. The wait and journal helpers poll files
 * that the programs write inside the tree. finish ends every process and checks the card with
 * plixverify, fsck.plix and a fresh mount against the sim journal. drop runs from TearDown and at
 * the start of layOut; it frees the shared areas, the mounts and the tree, and on failure prints
 * where the files were left, while a MountFollower thread mirrors the tree's host mounts into its
 * /proc/mounts.
 */
#include "road_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "card_mount.h"
#include "config_defaults.h"
#include "config_record.h"
#include "controller_globals.h"
#include "corva_sim.h"
#include "device_programs.h"
#include "model_table.h"
#include "order_cells.h"
#include "plix_cfg_file.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "v3start.h"

// Read by start, which copies the test's own environment to the programs minus any DEVICE_ROOT and
// CORVA_SIM_ entries.
extern char** environ;

namespace roadtest {

namespace {

namespace fs = std::filesystem;

// A sparse card of 4 GiB: room for a road's clips in every folder.
constexpr const char* kCardSize = "4G";
// The same size as kCardSize, given in GiB to Card_Margin_of_Size when plixCfgFor writes the
// template's plix.cfg.
constexpr float kCardGiB = 4.0f;
// The partition's first sectors, copied to "/dev/mmcblk0p1" for the card
// monitor's probe.
constexpr size_t kPartitionHead = 1 << 20;
// The MBR partition table starts at byte 446 and an entry's first-sector field is a little-endian
// 32-bit value 8 bytes in, so this is the first partition's start LBA; linkCard multiplies it by
// 512.
constexpr uint64_t kMbrFirstEntryLba = 446 + 8;

// Paths inside the board tree, read through tree_; the sim's two are also given unchanged to the
// programs in the environment start builds.
constexpr const char* kControllerLog = "/tmp/v3start.log";
constexpr const char* kWatcherLog = "/tmp/volume_watcher.log";
constexpr const char* kSimJournal = "/tmp/corva_journal.txt";
constexpr const char* kSimControl = "/tmp/corva_control.txt";
constexpr const char* kFsckOut = "/tmp/road_fsck.txt";

// The programs of <build>/bin a road runs from the tree's /system/bin.
const char* const kTreePrograms[] = {"v3start_kr220",  "drive_recorder", "motion_recorder",
                                     "lapse_recorder", "rtsp_streamer",  "clip_player",
                                     "plix.fuse",      "fsck.plix",      "mkfs.plix"};
// The recorder programs the start scripts record PIDs of.
const char* const kRecorders[] = {"drive_recorder", "motion_recorder", "lapse_recorder", "rtsp_streamer",
                                  "clip_player"};

// Returns what hostShell returns; every caller treats 0 as success and uses `out` only in failure
// messages.
int sh(const std::string& cmd, std::string* out = nullptr) { return testsupport::hostShell(cmd, out); }

std::string squoted(const std::string& s) { return "'" + s + "'"; }

// Splits on '\n'; a trailing newline adds no empty last line, and empty text gives an empty
// vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Running and not a zombie.
bool alive(pid_t pid) {
  // The first three fields of /proc/<pid>/stat are pid, comm and state; a vanished process fails
  // the read and counts as not alive.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_s, comm, state;
  if (!(stat >> pid_s >> comm >> state)) return false;
  return state != "Z" && state != "X";
}

// Ends a child of the test: `sig`, then SIGKILL after `grace_ms`; reaped.
void end_child(pid_t* pid, int sig, int grace_ms) {
  // A PID of 0 or less means never started or already reaped; the PID is set to -1 once reaped, so
  // endProcesses followed by drop ends nothing twice.
  if (*pid <= 0) return;
  ::kill(*pid, sig);
  int status = 0;
  // Polls every 20 ms, so a 3000 ms grace is about 150 tries before SIGKILL; the blocking waitpid
  // then reaps the child so no zombie is left.
  for (int waited = 0; waited < grace_ms; waited += 20) {
    if (::waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = -1;
      return;
    }
    pause_ms(20);
  }
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, &status, 0);
  *pid = -1;
}

// Ends a process the test did not start (an orphan of a start script),
// only while it still runs `name`: a PID may have been reused.
void end_program(pid_t pid, const std::string& name, int grace_ms) {
  // The kernel keeps at most 15 characters of a name in comm and ends it with a newline, so the
  // expected name is cut the same way before comparing.
  const std::string comm = testsupport::readFile("/proc/" + std::to_string(pid) + "/comm");
  if (comm != name.substr(0, 15) + "\n" || !alive(pid)) return;
  ::kill(pid, SIGINT);
  for (int waited = 0; waited < grace_ms && alive(pid); waited += 20) pause_ms(20);
  // Not a child of the test, so it cannot be reaped here; the loop below waits up to 2 s for it to
  // vanish or become a zombie, which alive treats as ended.
  if (alive(pid)) ::kill(pid, SIGKILL);
  for (int waited = 0; waited < 2000 && alive(pid); waited += 20) pause_ms(20);
}

// stdin is /dev/null and stderr is a copy of stdout, so both streams of a program append to one
// log; args[0] must be a path because posix_spawn does no PATH search. Returns -1 when the spawn
// fails.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv, envp;
  // The argv and envp pointers borrow the strings of args and env, which outlive the posix_spawn
  // call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

uint32_t le32(const unsigned char* p) {
  // p[3] is widened before the shift by 24, so a top byte of 0x80 or more cannot overflow a signed
  // int.
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// ---- card images, one per model and test binary ----

class CardTemplates {
 public:
  // Runs at program exit for the function-static instance and removes every template folder made
  // during the test binary.
  ~CardTemplates() {
    std::error_code ec;
    for (const auto& [model, dir] : dirs_) fs::remove_all(dir, ec);
  }
  // The folder holding the model's formatted "card.img"; "" or why not.
  std::string get(int model, std::string* dir) {
    // Cached per model; `dir` is set only on success, and a failed make is not cached, so a later
    // call for that model tries again.
    auto it = dirs_.find(model);
    if (it != dirs_.end()) {
      *dir = it->second;
      return "";
    }
    std::string made;
    std::string why = make(model, &made);
    if (!why.empty()) return why;
    dirs_[model] = made;
    *dir = made;
    return "";
  }

 private:
  // "/data/plix.cfg" as the controller writes it for the model's factory
  // settings and a card of this size, then mkfs.plix from it.
  static std::string make(int model, std::string* dir) {
    // mkdtemp fills in the XXXXXX in place inside the string's own buffer.
    std::string tmpl = (fs::temp_directory_path() / "roadcard-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return "mkdtemp failed";
    *dir = tmpl;
    // The folder is a tiny device root: mkfs.plix, run with DEVICE_ROOT pointing here, finds
    // /data/plix.cfg and /dev/mmcblk0 inside it.
    for (const char* d : {"/data", "/dev", "/proc", "/tmp"}) fs::create_directories(tmpl + d);
    std::ofstream(tmpl + "/proc/mounts").flush();

    // The model globals and Set_Use_Model_Type_Define are set before the factory defaults are
    // loaded; plixCfgFor and configure keep the same order.
    Arg_Model_Number = Cfg_Model_Number = model;
    Set_Use_Model_Type_Define(model);
    _CONFIG_DATA record{};
    Load_Factory_Reset_Config__V3_Model(&record);
    const std::string cfg = plixCfgFor(model, record);
    if (cfg.empty()) return "no /data/plix.cfg written";
    std::ofstream(tmpl + "/data/plix.cfg", std::ios::binary) << cfg;
    // truncate gives a sparse file: 4 GiB in size but with almost no blocks used until mkfs.plix
    // writes.
    if (sh("truncate -s " + std::string(kCardSize) + " " + squoted(tmpl + "/card.img")) != 0) return "no card image";
    // Relative targets resolve from /dev inside the folder to the card.img one level up, so the
    // links stay valid wherever the folder is.
    fs::create_symlink("../card.img", tmpl + "/dev/mmcblk0");
    fs::create_symlink("../card.img", tmpl + "/dev/plix");
    std::string out;
    // Formats the whole image through /dev/mmcblk0 with the layout from plix.cfg; on failure the
    // tool's output becomes part of the reason returned.
    if (sh("DEVICE_ROOT=" + squoted(tmpl) + " " + squoted(bin("mkfs.plix")) + " -f /dev/mmcblk0 /data/plix.cfg driving",
           &out) != 0)
      return "mkfs.plix failed: " + out;
    return "";
  }

  std::map<int, std::string> dirs_;
};

// A single instance per test binary, made on first use, so each model is formatted only once and
// every road copies its image.
CardTemplates& templates() {
  static CardTemplates t;
  return t;
}

}  // namespace

// The tree's "/proc/mounts" follows the host's mounts inside the tree (every
// 100 ms, replaced whole): the programs see their own card mount and never
// another test's.
class MountFollower {
 public:
  explicit MountFollower(std::string root) : root_(std::move(root)) {
    // The first copy runs before the thread starts, so the tree's /proc/mounts exists as soon as
    // the follower has been constructed.
    copy();
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pause_ms(100);
        copy();
      }
    });
  }
  ~MountFollower() {
    // The thread checks stop_ after each 100 ms pause, so join waits for at most about one pause
    // plus one copy.
    stop_ = true;
    thread_.join();
  }

 private:
  void copy() const {
    std::string mine;
    for (const std::string& l : lines_of(testsupport::readFile("/proc/mounts"))) {
      const size_t dir = l.find(' ');
      // The second field of a mounts line is the mount point; comparing it with root_ plus '/'
      // keeps a root of "/tmp/a" from matching "/tmp/ab/...".
      if (dir != std::string::npos && l.compare(dir + 1, root_.size() + 1, root_ + "/") == 0) mine += l + "\n";
    }
    const std::string next = root_ + "/proc/mounts.next";
    std::ofstream(next, std::ios::trunc) << mine;
    // Writing to a side file and renaming it replaces the file atomically on one filesystem, so a
    // reader never sees a half-written list.
    std::rename(next.c_str(), (root_ + "/proc/mounts").c_str());
  }

  std::string root_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Defaulted here, where MountFollower is a complete type, as its unique_ptr member needs for
// construction and destruction.
RoadTest::RoadTest() = default;
RoadTest::~RoadTest() = default;

std::string bin(const std::string& name) { return std::string(DASHCAM_BIN) + "/" + name; }

// Runs the controller's own plix.cfg writer in a scratch device root by pointing DEVICE_ROOT there
// for the call and restoring the earlier value or its absence afterwards; returns "" when mkdtemp
// fails, and callers treat "" as failure.
std::string plixCfgFor(int model, const _CONFIG_DATA& record) {
  std::string scratch = (fs::temp_directory_path() / "roadcfg-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return "";
  fs::create_directories(scratch + "/data");
  const char* old = getenv("DEVICE_ROOT");
  const std::string saved = old != nullptr ? old : "";
  setenv("DEVICE_ROOT", scratch.c_str(), 1);
  Arg_Model_Number = Cfg_Model_Number = model;
  Set_Use_Model_Type_Define(model);
  // The run-table conversion works on a copy, so the caller's record is left unchanged.
  _CONFIG_DATA run = record;
  Coversion_Config_Bin_to_Run_Table_Value(&run);
  SdRatio_Margin_For_Config = Card_Margin_of_Size(kCardGiB);
  Make_Data_plix_cfg_file();
  if (old != nullptr)
    setenv("DEVICE_ROOT", saved.c_str(), 1);
  else
    unsetenv("DEVICE_ROOT");
  const std::string cfg = testsupport::readFile(scratch + "/data/plix.cfg");
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return cfg;
}

std::string unavailable() { return testsupport::CardMount::unavailable(); }

bool RoadTest::layOut(int model) {
  if (std::string why = unavailable(); !why.empty()) {
    // GTEST_SKIP returns from the function it is in, which must return void; the lambda takes that
    // return so layOut itself can still return false.
    [&] { GTEST_SKIP() << "FUSE cannot mount here: " << why; }();
    return false;
  }
  for (const char* p : kTreePrograms)
    if (access(bin(p).c_str(), X_OK) != 0) {
      ADD_FAILURE() << "not built: " << bin(p);
      return false;
    }
  for (const char* p : {"volume_watcher", "plixverify"})
    if (access(bin(p).c_str(), X_OK) != 0) {
      ADD_FAILURE() << "not built: " << bin(p);
      return false;
    }
  // Ends whatever a previous layOut in the same test left running before its tree is replaced.
  drop();
  model_ = model;
  std::string card_dir;
  if (std::string why = templates().get(model, &card_dir); !why.empty()) {
    ADD_FAILURE() << "no card image for model " << model << ": " << why;
    return false;
  }

  tree_ = std::make_unique<testsupport::BoardTree>(model);
  testsupport::BoardTree& t = *tree_;
  const std::string root = t.root();
  for (const char* d : {"/system/bin", "/system/app", "/usr/bin", "/run", "/tmp", "/mnt/extsd", "/data/runs"})
    fs::create_directories(t.path(d));
  // Linked rather than copied, so the tree always runs the programs of the current build.
  for (const char* p : kTreePrograms) fs::create_symlink(bin(p), t.path(std::string("/system/bin/") + p));
  testsupport::install_device_scripts(t);
  testsupport::install_fakes(t, {"reboot", "poweroff", "aplay", "mount", "umount"});

  // The card: a sparse copy behind "/dev/mmcblk0" and "/dev/plix", the
  // partition's first sectors in "/dev/mmcblk0p1".
  const std::string image = t.path("/card.img");
  std::string out;
  // --sparse=always keeps the 4 GiB copy sparse on the host disk.
  if (sh("cp --sparse=always " + squoted(card_dir + "/card.img") + " " + squoted(image), &out) != 0) {
    ADD_FAILURE() << "cannot copy the card image: " << out;
    return false;
  }
  t.write("/data/plix.cfg", testsupport::readFile(card_dir + "/data/plix.cfg"));
  if (!linkCard()) return false;
  t.write(kSimControl, "");
  card_ = std::make_unique<testsupport::CardMount>(t, bin("mkfs.plix"), bin("plix.fuse"));
  // Whether FUSE mounts here at all, tried once per test binary.
  static std::string refusal;
  // Static across tests: the first road in the binary tries one mount; a refusal is remembered and
  // skips every later road, while any other mount error fails only that first road.
  static bool tried = false;
  if (!tried) {
    tried = true;
    bool refused = false;
    const std::string why = card_->mount(&refused);
    if (refused) refusal = why;
    else if (!why.empty()) ADD_FAILURE() << "the card does not mount: " << why;
    // Unmounted again so that volume_watcher, started later, finds the card unmounted and mounts
    // it itself.
    card_->unmount();
  }
  if (!refusal.empty()) {
    [&] { GTEST_SKIP() << "FUSE cannot mount here: " << refusal; }();
    return false;
  }
  // Whatever /proc/mounts the tree had is removed; from here the follower's copy is the only one.
  fs::remove(t.path("/proc/mounts"));
  mounts_ = std::make_unique<MountFollower>(root);
  return true;
}

// Rebuilds both card nodes as links to the image and writes the first 1 MiB of the first partition
// as /dev/mmcblk0p1; for a start LBA of 2048 the copy begins at byte 1048576.
bool RoadTest::linkCard() {
  testsupport::BoardTree& t = *tree_;
  for (const char* node : {"/dev/mmcblk0", "/dev/plix"}) {
    fs::remove(t.path(node));
    fs::create_symlink("../card.img", t.path(node));
  }
  std::ifstream in(t.path("/card.img"), std::ios::binary);
  unsigned char mbr[512] = {};
  in.read(reinterpret_cast<char*>(mbr), sizeof mbr);
  const uint64_t lba = le32(mbr + kMbrFirstEntryLba);
  std::string head(kPartitionHead, '\0');
  in.seekg(static_cast<std::streamoff>(lba * 512));
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // An LBA of 0 means an empty partition entry; a short read, including one past the end of the
  // image, leaves the stream failed.
  if (lba == 0 || !in) {
    ADD_FAILURE() << "the card image has no partition";
    return false;
  }
  t.write("/dev/mmcblk0p1", head);
  return true;
}

// Writes /data/runs/config.bin as the factory record of layOut's model with `change` applied; the
// checksum is computed after the change, so the record still checks as whole.
void RoadTest::configure(const std::function<void(_CONFIG_DATA*)>& change) {
  ASSERT_TRUE(tree_) << "layOut first";
  Arg_Model_Number = Cfg_Model_Number = model_;
  Set_Use_Model_Type_Define(model_);
  _CONFIG_DATA record{};
  Load_Factory_Reset_Config__V3_Model(&record);
  change(&record);
  record.checksum = getCheckSum(&record);
  tree_->write("/data/runs/config.bin", std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

void RoadTest::start(double time_scale, int level) {
  ASSERT_TRUE(tree_) << "layOut first";
  testsupport::BoardTree& t = *tree_;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    // Any value from the test's own environment would clash with the ones set below, so these
    // entries are dropped.
    if (v.rfind("DEVICE_ROOT=", 0) == 0 || v.rfind("CORVA_SIM_", 0) == 0) continue;
    env.push_back(v);
  }
  char scale[32];
  // %g gives "1" for 1.0 and "0.5" for 0.5.
  snprintf(scale, sizeof scale, "%g", time_scale);
  env.push_back("DEVICE_ROOT=" + t.root());
  env.push_back(std::string("CORVA_SIM_JOURNAL=") + kSimJournal);
  env.push_back(std::string("CORVA_SIM_CONTROL=") + kSimControl);
  env.push_back(std::string("CORVA_SIM_TIME_SCALE=") + scale);

  // The card monitor first, as the boot scripts start it; it probes the
  // card present at its start and mounts it.
  watcher_ = spawn({bin("volume_watcher")}, env, t.path(kWatcherLog));
  ASSERT_GT(watcher_, 0) << "volume_watcher did not start";
  auto watcher_done = [&] {
    const std::string w = t.read(kWatcherLog);
    return w.find("Successfully mounted") != std::string::npos || w.find("Failed to mount") != std::string::npos ||
           w.find("is already mounted") != std::string::npos;
  };
  // Any of the three watcher outcomes ends the wait; even a timeout is only an EXPECT, so the
  // controller is still started.
  EXPECT_TRUE(waitFor(watcher_done, 20)) << "volume_watcher did not mount the card:\n" << t.read(kWatcherLog);

  controller_ = spawn({t.path("/system/bin/v3start_kr220"), std::to_string(model_), std::to_string(level)}, env,
                      t.path(kControllerLog));
  ASSERT_GT(controller_, 0) << "v3start_kr220 did not start";
}

bool RoadTest::running(pid_t pid) { return alive(pid); }

void RoadTest::sleepFor(int ms) { pause_ms(ms); }

// Polls every 50 ms and checks once more after the deadline, so a predicate that turns true at the
// very end still counts; 0 seconds gives a single check.
bool RoadTest::waitFor(const std::function<bool()>& pred, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    pause_ms(50);
  }
  return pred();
}

bool RoadTest::waitLog(const std::string& text, int seconds) {
  // Matches a substring anywhere in the whole log, unlike waitFake and waitRunner, which need an
  // exact whole line.
  return waitFor([&] { return log().find(text) != std::string::npos; }, seconds);
}

bool RoadTest::waitFake(const std::string& line, int seconds) {
  return waitFor(
      [&] {
        for (const std::string& l : fakeJournal())
          if (l == line) return true;
        return false;
      },
      seconds);
}

bool RoadTest::waitRunner(const std::string& line, int seconds) {
  return waitFor(
      [&] {
        for (const std::string& l : runnerJournal())
          if (l == line) return true;
        return false;
      },
      seconds);
}

// Before layOut, or after drop, there is no tree and the log reads as "".
std::string RoadTest::log() const { return tree_ ? tree_->read(kControllerLog) : ""; }

std::vector<std::string> RoadTest::fakeJournal() const {
  return tree_ ? testsupport::fake_journal(*tree_) : std::vector<std::string>{};
}

std::vector<std::string> RoadTest::runnerJournal() const {
  return tree_ ? lines_of(tree_->read("/.runner/journal")) : std::vector<std::string>{};
}

std::vector<std::string> RoadTest::simJournal() const {
  return tree_ ? lines_of(tree_->read(kSimJournal)) : std::vector<std::string>{};
}

int RoadTest::fakeJournalCount(const std::string& text) const {
  int n = 0;
  // Each line counts at most once, however often it contains `text`.
  for (const std::string& l : fakeJournal()) n += l.find(text) != std::string::npos;
  return n;
}

void RoadTest::attachAreas() {
  // Attached once per road; drop detaches and clears the flag.
  if (attached_) return;
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
  attached_ = true;
}

std::string RoadTest::sharedConfig() {
  attachAreas();
  std::string record(sizeof(_CONFIG_DATA), '\0');
  // Anything but 1 from the read gives "", so callers can tell no record from a record.
  if (Read__shm_packet_cfg(record.data(), static_cast<int>(record.size())) != 1) return "";
  return record;
}

unsigned char RoadTest::gpsOrder() {
  attachAreas();
  return Rchar_shm_s_to_g();
}

bool RoadTest::cardMounted() const { return card_ && card_->mounted(); }

void RoadTest::takeCardOut() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds on the monotonic clock, the clock that stamps the sim's lines, so checkCard can tell
  // which clips were closed after the card went out.
  card_out_mono_ = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  tree_->remove_card();
  blockEvent("remove partition /dev/mmcblk0p1\n");
}

int RoadTest::logCount(const std::string& text) const {
  const std::string l = log();
  int n = 0;
  // Counts non-overlapping matches: "aa" is found once in "aaa".
  for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + text.size())) ++n;
  return n;
}

bool RoadTest::ledOn(const std::string& device_path) const {
  const std::string v = tree_ ? tree_->read(device_path) : "";
  // An empty file counts as off, and any first character other than '0' counts as on.
  return !v.empty() && v[0] != '0';
}

void RoadTest::set(const std::string& device_path, const std::string& text) { tree_->set(device_path, text); }

void RoadTest::control(const std::string& line) {
  // Appends one line per call; earlier lines stay in the file.
  std::ofstream(tree_->path(kSimControl), std::ios::app) << line << "\n";
}

void RoadTest::blockEvent(const std::string& lines) {
  const std::string fifo = tree_->path("/run/block-events");
  int fd = -1;
  for (int waited = 0; fd < 0 && waited < 5000; waited += 20) {
    // Opening a FIFO for writing with O_NONBLOCK fails until a reader has it open, so this retries
    // every 20 ms for up to 5 s until volume_watcher holds it.
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) pause_ms(20);
  }
  ASSERT_GE(fd, 0) << "volume_watcher does not read " << fifo;
  EXPECT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(fd);
}

void RoadTest::endProcesses() {
  // The controller and card monitor go first, then the recorders recorded in the start scripts'
  // PID files, then any card mount, then the mount follower.
  end_child(&controller_, SIGTERM, 3000);
  end_child(&watcher_, SIGTERM, 3000);
  if (!tree_) return;
  for (const char* name : kRecorders) {
    const std::string pids = tree_->path(std::string("/run/") + name + ".pid");
    for (const std::string& l : lines_of(testsupport::readFile(pids))) {
      // Skips blank lines and anything that is not a plain decimal PID.
      if (l.empty() || l.find_first_not_of("0123456789") != std::string::npos) continue;
      end_program(static_cast<pid_t>(std::stol(l)), name, 5000);
    }
    fs::remove(pids);
  }
  if (card_) card_->unmountAny();
  mounts_.reset();
}

// Reads every regular file in each top-level folder of the mounted card. A clip's body is a run of
// records: a track byte at 0, a frame number at 4 and a length at 8. Payload bytes of tracks up to
// kTrackAudio must equal patternByte; other tracks are only stepped over.
void RoadTest::readClips() {
  clips_.clear();
  const std::string top = card_->mountDir();
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(top, ec)) {
    if (!folder.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(folder.path(), ec)) {
      if (!f.is_regular_file()) continue;
      CardClip c;
      c.file_size = f.file_size();
      std::ifstream in(f.path(), std::ios::binary);
      std::vector<uint8_t> head(corva::sim::kClipHeaderSize);
      in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
      corva::sim::ClipHeader h;
      if (in && corva::sim::decodeClipHeader(head.data(), head.size(), &h)) {
        c.header_ok = true;
        c.duration_us = h.duration_us;
        c.length = h.length;
        // The body is read only when the header length lies between the header size and the file
        // size, so a bad length cannot size the buffer past the file.
        if (h.length >= corva::sim::kClipHeaderSize && h.length <= c.file_size) {
          std::string body(h.length - corva::sim::kClipHeaderSize, '\0');
          in.read(body.data(), static_cast<std::streamsize>(body.size()));
          size_t at = 0;
          bool pattern = static_cast<bool>(in);
          while (pattern && at + corva::sim::kRecordHeaderSize <= body.size()) {
            const auto* b = reinterpret_cast<const unsigned char*>(body.data() + at);
            const uint8_t track = b[0];
            const uint32_t frame = le32(b + 4), len = le32(b + 8);
            const size_t data = at + corva::sim::kRecordHeaderSize;
            if (data + len > body.size()) break;
            for (uint32_t i = 0; i < len && track <= corva::sim::kTrackAudio && pattern; ++i)
              pattern = static_cast<uint8_t>(body[data + i]) == corva::sim::patternByte(frame, i, track);
            at = data + len;
          }
          // The records must end exactly at the body's end; one that runs past it stops the walk
          // and leaves data_ok false.
          c.data_ok = pattern && at == body.size();
        }
      }
      // Keyed by the device-side path, the form the sim journal names clips by.
      clips_["/mnt/extsd/" + folder.path().filename().string() + "/" + f.path().filename().string()] = c;
    }
  }
}

void RoadTest::checkCard() {
  // A road may have taken the card out: it goes back in for the checks.
  if (!tree_->exists("/dev/mmcblk0p1") && !linkCard()) return;
  const std::string image = tree_->path("/card.img");
  std::string out;
  const int verify =
      sh(squoted(bin("plixverify")) + " -u -w " + squoted(tree_->path("/tmp")) + " " + squoted(image), &out);
  EXPECT_EQ(verify, 0) << "plixverify -u after the road:\n" << out;

  card_->privateMounts();
  sh("DEVICE_ROOT=" + squoted(tree_->root()) + " " + squoted(bin("fsck.plix")) + " /dev/mmcblk0p1", &fsck_out_);
  tree_->write(kFsckOut, fsck_out_);
  EXPECT_NE(fsck_out_.find("PLIX check passed"), std::string::npos) << "fsck.plix after the road:\n" << fsck_out_;

  std::map<std::string, bool> named;  // clips that must be on the card -> closed by the sim
  // What the card holds, through a fresh mount.
  bool refused = false;
  const std::string why = card_->mount(&refused);
  ASSERT_EQ(why, "") << "the card does not mount after the road";
  readClips();
  card_->unmount();

  // A folder holds as many clips as it has reserved files; beyond that the
  // oldest one is reused, so only the newest that many must be there.
  std::map<std::string, size_t> capacity;
  // A capacity row reads "folder pct size MB #count"; a row such as "AlwaysMovie 40% 1600 MB #100"
  // gives 100 for "/mnt/extsd/AlwaysMovie/".
  for (const std::string& l : lines_of(fsck_out_)) {
    std::istringstream row(l);
    std::string folder, pct, size, mb, count;
    if (row >> folder >> pct >> size >> mb >> count && mb == "MB" && count.size() > 1 && count[0] == '#')
      capacity["/mnt/extsd/" + folder + "/"] = std::stoul(count.substr(1));
  }
  std::map<std::string, std::vector<std::string>> created;  // folder -> clips, oldest first
  std::map<std::string, uint64_t> durations;                // clips the sim closed
  // Clips closed after the card went out: their last writes never reached
  // it. The sim stamps its lines with the monotonic clock, as the test does.
  for (const std::string& l : simJournal()) {
    // strtod reads the monotonic stamp at the start of the line; card_out_mono_ stays -1 while the
    // card was never taken out.
    const bool after_card_out = card_out_mono_ >= 0 && std::strtod(l.c_str(), nullptr) >= card_out_mono_;
    const size_t at = l.find(" clip /mnt/extsd/");
    if (at == std::string::npos) continue;
    // `at` points at the space before "clip", so skipping the six characters of " clip " lands on
    // the path.
    const size_t path_at = at + 6;
    const size_t end = l.find(' ', path_at);
    if (end == std::string::npos) continue;
    const std::string path = l.substr(path_at, end - path_at);
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string rest = l.substr(end + 1);
    if (rest == "created") {
      std::vector<std::string>& list = created[folder];
      // A reused file moves to the newest end of its folder's list, and the duration from its
      // earlier use is dropped.
      list.erase(std::remove(list.begin(), list.end(), path), list.end());
      list.push_back(path);
      durations.erase(path);
    } else if (rest.rfind("closed duration=", 0) == 0 && !after_card_out) {
      durations[path] = std::stoull(rest.substr(16));
    }
  }
  for (const auto& [folder, list] : created) {
    ASSERT_EQ(capacity.count(folder), 1u) << "no folder row for " << folder << " in the checker's output";
    // With 5 clips created in a folder that holds 3, only the newest 3 must still be on the card.
    const size_t kept = std::min(list.size(), capacity[folder]);
    for (size_t i = list.size() - kept; i < list.size(); ++i) named.emplace(list[i], durations.count(list[i]) != 0);
  }
  for (const auto& [path, closed] : named) {
    auto it = clips_.find(path);
    if (it == clips_.end()) {
      ADD_FAILURE() << path << " is named by the sim journal but not on the card";
      continue;
    }
    if (!closed) continue;  // in flight at the stop: may be short
    const CardClip& c = it->second;
    EXPECT_TRUE(c.header_ok) << path;
    EXPECT_EQ(c.duration_us, durations[path]) << path << ": the duration the sim reported";
    EXPECT_TRUE(c.data_ok) << path << ": damaged within its " << c.length << " bytes";
  }
}

void RoadTest::finish() {
  // endProcesses runs first so no program writes during the checks; finished_ keeps drop from
  // ending them again.
  ASSERT_TRUE(tree_) << "layOut first";
  endProcesses();
  finished_ = true;
  checkCard();
}

// Reads clips_, which only finish fills, so before finish this returns nothing; names are given
// relative to the folder.
std::vector<std::string> RoadTest::cardClips(const std::string& folder, const std::string& prefix) const {
  std::vector<std::string> out;
  const std::string dir = "/mnt/extsd/" + folder + "/";
  for (const auto& [path, clip] : clips_)
    if (path.rfind(dir + prefix, 0) == 0) out.push_back(path.substr(dir.size()));
  return out;
}

bool RoadTest::nameInWindow(const std::string& name, const std::string& prefix, time_t from, time_t to) {
  // prefix, YYYYMMDD_hhmmss, '_', the camera letter, '.', the extension
  if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 18) return false;
  const std::string stamp = name.substr(prefix.size(), 15);
  for (size_t i = 0; i < stamp.size(); ++i)
    if (i == 8 ? stamp[i] != '_' : (stamp[i] < '0' || stamp[i] > '9')) return false;
  if (name[prefix.size() + 15] != '_' || name[prefix.size() + 17] != '.') return false;
  struct tm tm {};
  tm.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(stamp.substr(6, 2));
  tm.tm_hour = std::stoi(stamp.substr(9, 2));
  tm.tm_min = std::stoi(stamp.substr(11, 2));
  tm.tm_sec = std::stoi(stamp.substr(13, 2));
  // -1 lets mktime decide daylight saving itself for the local time in the name.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return t >= from && t <= to;
}

void RoadTest::printWhere() {
  if (!tree_) return;
  tree_->keep();
  const std::string root = tree_->root();
  std::vector<std::string> tail = lines_of(log());
  // Prints at most the last 40 lines of the controller log.
  const size_t from = tail.size() > 40 ? tail.size() - 40 : 0;
  std::string last;
  for (size_t i = from; i < tail.size(); ++i) last += "  " + tail[i] + "\n";
  printf(
      "road failed: its tree is left at %s\n"
      "  controller log %s%s, card monitor log %s%s\n"
      "  card image %s/card.img, sim journal %s%s, fake journal %s/tmp/fake.journal,\n"
      "  runner journal %s/.runner/journal\n"
      "last lines of the controller log:\n%s",
      root.c_str(), root.c_str(), kControllerLog, root.c_str(), kWatcherLog, root.c_str(), root.c_str(), kSimJournal,
      root.c_str(), root.c_str(), last.c_str());
  fflush(stdout);
}

void RoadTest::drop() {
  // Frees per-road state in order: processes, shared areas, mounts, follower, then prints while
  // the tree still exists, and only then drops the card and tree and clears the fields so the
  // fixture can take another road.
  if (!finished_) endProcesses();
  if (attached_) Detach_All_Shm_Id_cmd_packet(0);
  attached_ = false;
  if (card_) card_->unmountAny();
  mounts_.reset();
  if (HasFailure()) printWhere();
  card_.reset();
  tree_.reset();
  finished_ = false;
  card_out_mono_ = -1;
  clips_.clear();
  fsck_out_.clear();
}

void RoadTest::TearDown() { drop(); }

}  // namespace roadtest
