// A card image in a device tree, laid out by mkfs.plix with three movie
// folders and served by plix.fuse on the tree's /mnt/extsd. The tree's
// /proc/mounts shows only this tree's mounts while the card is made, and
// the live table while mounted. The destructor always unmounts.
#pragma once
#include <string>

#include "device_tree.h"

namespace testsupport {

class PlixCard {
 public:
  PlixCard(const DeviceTree& tree, std::string mkfs, std::string fuse);
  ~PlixCard();
  PlixCard(const PlixCard&) = delete;
  PlixCard& operator=(const PlixCard&) = delete;

  // Why the card cannot be mounted on this machine (not root, no
  // /dev/fuse or fusermount3, a tool missing), or "".
  std::string unavailable() const;
  // A sparse image of `size` (truncate's form, "1200M") laid out with the
  // folders AlwaysMovie, EventMovie and MotionMovie; false with `error`.
  bool make(const std::string& size, std::string* error);
  // Starts plix.fuse with `env` ("NAME=value ..." before the command);
  // false with `error`, which says "fuse" when FUSE refused the mount.
  bool mount(const std::string& env, std::string* error);
  // Unmounts and waits until the daemon of this tree has gone.
  void unmount();
  bool mounted() const;
  // The tree's /proc/mounts holds only this tree's mounts (while the card
  // tools run on the unmounted image).
  void privateMounts();
  const std::string& mountDir() const { return mount_dir_; }

 private:
  bool daemonRunning() const;

  std::string root_;
  std::string mount_dir_;
  std::string mkfs_;
  std::string fuse_;
  bool mounted_ = false;
};

// Runs a shell line; its exit code, or -1.
int shell(const std::string& line);
std::string readText(const std::string& path);

}  // namespace testsupport
