/*
 * Builds and serves a card image for tests by running external tools through the shell. make lays
 * out the tree: a sparse image reached by two device links, a config naming three folders, and a
 * filtered mounts file. It then runs the mkfs tool with DEVICE_ROOT set to the tree. mount
 * replaces the tree's mounts file with a link to the live table, starts the fuse tool and polls
 * for its entry. unmount stops the mount and waits until the daemon, which it finds by its
 * environment, has gone.
 */
#include "plix_card.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

// std::system returns a wait status; any status that is not a normal exit, such as a kill by a
// signal, becomes -1.
int shell(const std::string& line) {
  int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

PlixCard::PlixCard(const DeviceTree& tree, std::string mkfs, std::string fuse)
    : root_(tree.root()), mount_dir_(tree.root() + "/mnt/extsd"), mkfs_(std::move(mkfs)), fuse_(std::move(fuse)) {}

PlixCard::~PlixCard() { unmount(); }

std::string PlixCard::unavailable() const {
  // The checks run in order and the first one that fails gives the message; "" means every check
  // passed.
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || shell("command -v fusermount3 >/dev/null") != 0)
    return "needs root, /dev/fuse and fusermount3";
  for (const std::string& tool : {mkfs_, fuse_})
    if (access(tool.c_str(), X_OK) != 0) return "card tool missing: " + tool;
  return "";
}

bool PlixCard::make(const std::string& size, std::string* error) {
  // Creates the directories that the later steps write into: device links, the mounts file, the
  // logs, the mount point and the config.
  for (const char* d : {"/dev", "/proc", "/tmp", "/mnt/extsd", "/system/etc"}) fs::create_directories(root_ + d);
  if (shell("truncate -s " + size + " '" + root_ + "/card.img'") != 0) {
    *error = "cannot make the image";
    return false;
  }
  // Earlier links are removed first, because create_symlink throws when the path already exists.
  fs::remove(root_ + "/dev/plix");
  fs::remove(root_ + "/dev/mmcblk0");
  fs::create_symlink("../card.img", root_ + "/dev/plix");
  fs::create_symlink("../card.img", root_ + "/dev/mmcblk0");
  std::ofstream(root_ + "/dev/mmcblk0p1");
  std::ofstream(root_ + "/system/etc/plix.cfg")
      << "[general]\nlabel=\nkeep_root_files=0\n\n[driving]\nfolders=3\nmode=driving\nsignature=SIMCARD\n"
         "folder1=AlwaysMovie\nfolder1_size=8\nfolder1_percent=30\n"
         "folder2=EventMovie\nfolder2_size=8\nfolder2_percent=20\n"
         "folder3=MotionMovie\nfolder3_size=8\nfolder3_percent=10\n";
  // Before mkfs runs, the tree's /proc/mounts becomes a filtered copy, so the tool sees only
  // mounts under root_.
  privateMounts();
  std::string log = root_ + "/tmp/mkfs.log";
  if (shell("DEVICE_ROOT='" + root_ + "' '" + mkfs_ + "' -f /dev/mmcblk0 /system/etc/plix.cfg driving > '" + log +
            "' 2>&1") != 0) {
    *error = readText(log);
    return false;
  }
  return true;
}

void PlixCard::privateMounts() {
  // The tools see only this tree's mounts, never another daemon's.
  fs::remove(root_ + "/proc/mounts");
  // The pattern ' root_/' matches lines whose mount point lies under the tree. "|| true" stops an
  // empty result, grep's exit 1, from counting as a failure.
  shell("grep ' " + root_ + "/' /proc/mounts > '" + root_ + "/proc/mounts' || true");
}

bool PlixCard::mounted() const {
  std::ifstream in("/proc/mounts");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("plix.fuse " + mount_dir_ + " ", 0) == 0) return true;
  return false;
}

bool PlixCard::mount(const std::string& env, std::string* error) {
  fs::remove(root_ + "/proc/mounts");
  // From here on, the tree's mounts file is a link to the live table instead of the filtered copy
  // that make left.
  fs::create_symlink("/proc/mounts", root_ + "/proc/mounts");
  std::string log = root_ + "/tmp/fuse.log";
  int rc = shell(env + " DEVICE_ROOT='" + root_ + "' '" + fuse_ + "' /mnt/extsd > '" + log + "' 2>&1");
  if (rc != 0) {
    *error = readText(log);
    return false;
  }
  // mounted_ is set as soon as the tool exits 0, before the entry shows, so the destructor still
  // unmounts if the wait below runs out.
  mounted_ = true;
  // Polls up to 100 times every 50 ms, about 5 s, for the entry to appear.
  for (int i = 0; i < 100 && !mounted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!mounted()) *error = readText(log);
  return mounted();
}

void PlixCard::unmount() {
  if (!mounted_) return;
  // A lazy unmount (-uz) is tried only when the plain one fails.
  if (shell("fusermount3 -u '" + mount_dir_ + "' 2>/dev/null") != 0) shell("fusermount3 -uz '" + mount_dir_ + "'");
  // Waits up to 200 × 50 ms, about 10 s, until both the mount entry and the daemon are gone.
  for (int i = 0; i < 200 && (mounted() || daemonRunning()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mounted_ = false;
}

bool PlixCard::daemonRunning() const {
  std::string want = "DEVICE_ROOT=" + root_;
  for (const auto& d : fs::directory_iterator("/proc")) {
    std::string name = d.path().filename();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readText(d.path() / "cmdline").find("plix.fuse") == std::string::npos) continue;
    // environ holds NUL-separated NAME=value entries. An entry must equal "DEVICE_ROOT=" + root_
    // exactly, so a daemon serving another tree is not counted.
    std::string env = readText(d.path() / "environ");
    for (size_t p = 0; p < env.size();) {
      size_t end = env.find('\0', p);
      if (end == std::string::npos) end = env.size();
      if (env.compare(p, end - p, want) == 0) return true;
      p = end + 1;
    }
  }
  return false;
}

}  // namespace testsupport
