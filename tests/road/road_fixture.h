// Road tests: the controller with its real recorders, the card daemon, the
// card checker and the card monitor, all from <build>/bin, on a fresh device
// tree laid out like the main job's: the model's board nodes at idle levels,
// the device scripts, the fakes a road needs (reboot, poweroff, aplay,
// mount, umount) and a sparse copy of a card image that mkfs.plix formatted
// from the model's own card-layout file ("/data/plix.cfg" as the controller
// writes it), made once per test binary and model. The controller checks
// and mounts that card itself; volume_watcher runs beside it as on the
// device. The tree's "/proc/mounts" follows the host's mounts inside the
// tree only, so no program sees another test's card mount. Programs without
// a file in the tree (i2c, page_painter, gps_daemon, hwclock, amixer) are
// recorded by the runner. Everything started is ended by its PID and the
// card is unmounted,
// also when a check fails; a failed road leaves its tree for a look and
// prints where it is.
//
// Only for test binaries registered with dashcam_add_gtest(... IPC): the
// controller and every program it starts share the test's IPC namespace.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board_tree.h"
#include "card_mount.h"
#include "config_record.h"

namespace roadtest {

class MountFollower;

// The model of the main job's road (display, rear camera, parking switch).
constexpr int kMainModel = 3;
// A Wi-Fi model (display, rear camera): the controller serves the phone
// app's system messages only where Wi-Fi is fitted.
constexpr int kWifiModel = 5;
// Factor on the sim's clip lengths and post-record times: a 300 s driving
// clip lasts 30 s, a 180 s parking clip 18 s, a 20 s post-record time 2 s.
// Clips long against the road keep a parking recorder's rotation away from
// its motion clips, which share folder, prefix and the second in the name.
constexpr double kTimeScale = 0.1;

// A deliverable of <build>/bin.
std::string bin(const std::string& name);

// "/data/plix.cfg" as the controller writes it for `record` on `model` and
// the road's card.
std::string plixCfgFor(int model, const _CONFIG_DATA& record);

// Why no road can run on this machine ("" when one can): root, /dev/fuse,
// fusermount3 and the programs.
std::string unavailable();

// A clip as found on the card through the mount before the unmount.
struct CardClip {
  uint64_t file_size = 0;  // as listed (a reserved file keeps its size)
  bool header_ok = false;  // a clip header at offset 0
  uint64_t duration_us = 0;
  uint64_t length = 0;   // the clip's bytes, header included
  bool data_ok = false;  // every record up to `length` holds its pattern
};

class RoadTest : public ::testing::Test {
 protected:
  RoadTest();
  ~RoadTest() override;
  void TearDown() override;

  // Lays out the road's tree for `model` with its card (a test that runs
  // several roads calls it again; the previous road is ended first). False
  // when the road cannot go on: the test is then skipped with the reason
  // (FUSE cannot mount here) or has failed.
  bool layOut(int model = kMainModel);
  // Starts volume_watcher and v3start_kr220 <model> <level> in the
  // background, output in "/tmp/volume_watcher.log" and "/tmp/v3start.log"
  // of the tree. The sim journals into "/tmp/corva_journal.txt" and reads
  // control lines from "/tmp/corva_control.txt".
  void start(double time_scale = kTimeScale, int level = 3);

  // Writes "/data/runs/config.bin": the model's factory record with
  // `change` applied and its checksum recomputed (after layOut, before
  // start).
  void configure(const std::function<void(_CONFIG_DATA*)>& change);

  testsupport::BoardTree& tree() { return *tree_; }
  int model() const { return model_; }
  pid_t controllerPid() const { return controller_; }

  // The process runs (a zombie does not).
  static bool running(pid_t pid);
  // Lets real time pass: the controller's and the recorders' timers run on
  // the real clock.
  static void sleepFor(int ms);
  // Polls pred every 50 ms for up to `seconds`.
  static bool waitFor(const std::function<bool()>& pred, int seconds);
  // Waits until the controller's log (the recorders write into it too)
  // holds `text`; false after `seconds` (the log is then printed).
  bool waitLog(const std::string& text, int seconds);
  // The same for a line of the fake journal ("reboot") and of the runner's
  // journal ("/usr/bin/killall -9 drive_recorder").
  bool waitFake(const std::string& line, int seconds);
  bool waitRunner(const std::string& line, int seconds);

  // The controller's log; the lines of the fake journal, of the runner's
  // journal (commands of the controller and of volume_watcher) and of the
  // sim journal.
  std::string log() const;
  std::vector<std::string> fakeJournal() const;
  std::vector<std::string> runnerJournal() const;
  std::vector<std::string> simJournal() const;
  // Times `text` occurs in the controller's log.
  int logCount(const std::string& text) const;
  // Lines of the fake journal that hold `text` ("AL_noSD" of an aplay line).
  int fakeJournalCount(const std::string& text) const;
  // The controller's shared areas as the test reads them: the 500 bytes of
  // the configuration packet, and the GPS program's order cell.
  std::string sharedConfig();
  unsigned char gpsOrder();
  // Something serves the tree's /mnt/extsd.
  bool cardMounted() const;

  // An LED node reads on (its first character is not '0', as the
  // controller reads it back).
  bool ledOn(const std::string& device_path) const;
  // Drives a board input: the node rewritten whole.
  void set(const std::string& device_path, const std::string& text);
  // Appends a control line for the sim. Every recorder reads the whole file
  // from its start, so a later recorder applies earlier lines too.
  void control(const std::string& line);
  // Sends block-device event lines ("remove partition /dev/mmcblk0p1") to
  // volume_watcher.
  void blockEvent(const std::string& lines);
  // Takes the card out while the road runs: both card nodes go and the
  // card monitor gets the partition's removal. Clips still open then count
  // as in flight at the stop (finish() puts the card back in for its
  // checks).
  void takeCardOut();

  // Ends the road: stops the controller, volume_watcher and the recorders
  // by their PIDs and unmounts, then checks the card: plixverify -u exits
  // 0, fsck.plix prints "PLIX check passed", and through a fresh mount every
  // clip the sim journal names is on the card (of a folder whose reserved
  // files were all used, the newest that many), those it closed with the
  // duration it reported and their data intact (a clip in flight at the
  // stop may be short).
  void finish();
  // After finish(): the clips found on the card by device path
  // ("/mnt/extsd/EventMovie/event_20261214_171203_F.mp4"), and the checker's
  // output.
  const std::map<std::string, CardClip>& cardClips() const { return clips_; }
  std::vector<std::string> cardClips(const std::string& folder, const std::string& prefix) const;
  const std::string& checkerOutput() const { return fsck_out_; }

  // A clip name "<prefix>YYYYMMDD_hhmmss_<letter>.<ext>" whose time lies in
  // [from, to] (wall clock, the tests' time zone).
  static bool nameInWindow(const std::string& name, const std::string& prefix, time_t from, time_t to);

 private:
  // Ends what the road started and drops its tree (kept after a failure).
  void drop();
  // The card nodes: "/dev/mmcblk0" and "/dev/plix" linked to the image, the
  // partition's first sectors in "/dev/mmcblk0p1" (what the card monitor
  // probes).
  bool linkCard();
  void endProcesses();
  void readClips();
  void checkCard();
  void printWhere();
  // Attaches the controller's shared areas to the test, once.
  void attachAreas();

  std::unique_ptr<testsupport::BoardTree> tree_;
  std::unique_ptr<testsupport::CardMount> card_;
  std::unique_ptr<MountFollower> mounts_;
  int model_ = kMainModel;
  pid_t controller_ = -1;
  pid_t watcher_ = -1;
  bool finished_ = false;
  bool attached_ = false;
  double card_out_mono_ = -1;  // monotonic seconds when the card went out
  std::map<std::string, CardClip> clips_;
  std::string fsck_out_;
};

}  // namespace roadtest
