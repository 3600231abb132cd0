// A card image in a device tree, laid out by mkfs.plix with the three movie
// folders and served by plix.fuse on the tree's /mnt/extsd: for tests that
// record or play through the card daemon. The tools are build targets, so
// the test passes their paths. Mounting needs root, /dev/fuse and
// fusermount3; tests skip where that is missing.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "device_tree.h"

namespace testsupport {

// The whole file at a host path (on the mount, or a log), "" when unreadable.
std::string readFile(const std::string& path);

// Runs `cmd` with the host's shell (the card tools, mtools, fsck.fat) with
// standard error joined to the output, which goes to *out when asked for;
// its exit status, -1 when it did not end normally.
int hostShell(const std::string& cmd, std::string* out = nullptr);

// A plix.fuse daemon started with `root` as its device root still runs.
bool cardDaemonRunning(const std::string& root);

class CardMount {
 public:
  CardMount(const DeviceTree& tree, std::string mkfs_plix, std::string plix_fuse);
  ~CardMount();
  CardMount(const CardMount&) = delete;
  CardMount& operator=(const CardMount&) = delete;

  // Why no card can be mounted on this machine, or "" when it can.
  static std::string unavailable();
  // A sparse 1200 MiB image at /card.img behind /dev/plix and /dev/mmcblk0,
  // laid out in driving mode: "" or the failure with mkfs.plix's output.
  std::string format();
  // The same with an image of `size` (truncate's form, "2G").
  std::string format(const std::string& size);
  // Mounts plix.fuse on /mnt/extsd and waits for it: "" or why not;
  // `refused` tells a machine where FUSE cannot mount from a failure.
  std::string mount(bool* refused);
  // The same with `env` ("NAME=value ...", such as the card driver
  // stand-in's CARDDRV_CONTROL) in the daemon's environment.
  std::string mount(bool* refused, const std::string& env);
  // Unmounts and waits until this tree's daemon has written all and gone.
  void unmount();
  // The same for whatever serves the tree's /mnt/extsd, also a mount made
  // by a program under test; every mount stacked there goes.
  void unmountAny();
  bool mounted() const;
  // A plix.fuse daemon of this tree still runs (found by the tree in its
  // environment).
  bool daemonRunning() const;
  // The tree's /proc/mounts: this tree's mounts only (what the card tools
  // should see), or the live table (what the daemon and the media stand-in
  // look at).
  void privateMounts() const;
  void liveMounts() const;
  const std::string& mountDir() const { return mount_dir_; }

 private:
  std::string root_;
  std::string mount_dir_;
  std::string mkfs_plix_;
  std::string plix_fuse_;
  bool mounted_ = false;
};

// Keeps the tree's /proc/mounts, while it lives, a copy of the host's lines
// of mounts inside the tree, and the tree's /proc/<pid>/comm of this tree's
// card daemons, so that programs running beside each other (the controller,
// the card tools, volume_watcher) see one another's mounts and daemons but
// never those of other tests: the card tools take any "plix.fuse" line and
// any "plix.fuse" process for their own card.
class MountMirror {
 public:
  explicit MountMirror(const DeviceTree& tree);
  ~MountMirror();
  MountMirror(const MountMirror&) = delete;
  MountMirror& operator=(const MountMirror&) = delete;

  // Copies now (the copy also follows by itself every few milliseconds).
  void refresh();
  // Host lines of plix.fuse mounts on the tree's /mnt/extsd.
  int cardMounts() const;
  // Unmounts every FUSE mount inside the tree and waits until the tree's
  // card daemons have written all and gone.
  void unmountAll();

 private:
  void run();

  std::string root_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // one refresh at a time
  std::thread thread_;
};

}  // namespace testsupport
