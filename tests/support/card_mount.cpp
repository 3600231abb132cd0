/*
 * Prepares, mounts and tears down a card image served by the card daemon inside one device tree,
 * and keeps that tree's mount table and process list apart from other tests. A test calls format
 * before mount; format points the tree's /proc/mounts at a filtered copy, and mount points it back
 * at the live table. Card daemons are told apart by the tree root in their environment, a lookup
 * shared by CardMount and MountMirror. MountMirror copies the table on its own thread every 20 ms,
 * under a mutex, so that explicit refresh calls never overlap with it.
 */
#include "card_mount.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

int sh(const std::string& cmd) {
  // std::system returns a wait status; a shell ended by a signal yields -1.
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Card daemons started with this tree as their device root.
std::set<std::string> treeDaemons(const std::string& root) {
  std::set<std::string> pids;
  const std::string want = "DEVICE_ROOT=" + root;
  std::error_code ec;
  // Only numeric /proc entries are processes; one whose command line names plix.fuse is then
  // matched on its environment.
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    std::string name = d.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readFile(d.path() / "cmdline").find("plix.fuse") == std::string::npos) continue;
    std::string env = readFile(d.path() / "environ");
    // The environment is NUL-separated; an entry counts only when it equals want exactly, so a
    // root that only starts with this one does not match.
    for (size_t p = 0; p < env.size();) {
      size_t end = env.find('\0', p);
      // The last entry may have no trailing NUL.
      if (end == std::string::npos) end = env.size();
      if (env.compare(p, end - p, want) == 0) {
        pids.insert(name);
        break;
      }
      p = end + 1;
    }
  }
  return pids;
}

}  // namespace

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int hostShell(const std::string& cmd, std::string* out) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  // Reads until end of file, so the command has exited before pclose.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int st = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool cardDaemonRunning(const std::string& root) { return !treeDaemons(root).empty(); }

CardMount::CardMount(const DeviceTree& tree, std::string mkfs_plix, std::string plix_fuse)
    : root_(tree.root()),
      mount_dir_(tree.root() + "/mnt/extsd"),
      mkfs_plix_(std::move(mkfs_plix)),
      plix_fuse_(std::move(plix_fuse)) {}

CardMount::~CardMount() { unmount(); }

std::string CardMount::unavailable() {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || sh("command -v fusermount3 >/dev/null") != 0)
    return "needs root, /dev/fuse and fusermount3";
  return "";
}

std::string CardMount::format() { return format("1200M"); }

std::string CardMount::format(const std::string& size) {
  // The card tools resolve paths under DEVICE_ROOT, so these folders must exist inside the tree
  // first.
  for (const char* d : {"/dev", "/proc", "/tmp", "/mnt/extsd", "/system/etc"}) fs::create_directories(root_ + d);
  // Enough clusters for FAT32 in every reader (mtools takes fewer than
  // 65525 for FAT16); the image stays sparse.
  if (sh("truncate -s " + size + " '" + root_ + "/card.img'") != 0) return "no card image";
  std::error_code ec;
  // The link targets are relative to /dev, so both resolve to the tree's card.img; the error code
  // is ignored, so formatting again over existing links still proceeds.
  fs::create_symlink("../card.img", root_ + "/dev/plix", ec);
  fs::create_symlink("../card.img", root_ + "/dev/mmcblk0", ec);
  std::ofstream(root_ + "/dev/mmcblk0p1").flush();
  std::ofstream(root_ + "/system/etc/plix.cfg")
      << "[general]\nlabel=\nkeep_root_files=0\n\n[driving]\nfolders=3\nmode=driving\nsignature=SIMCARD\n"
         "folder1=AlwaysMovie\nfolder1_size=8\nfolder1_percent=30\n"
         "folder2=EventMovie\nfolder2_size=8\nfolder2_percent=20\n"
         "folder3=MotionMovie\nfolder3_size=8\nfolder3_percent=10\n";
  // mkfs.plix must see only this tree's mounts, never another test's plix.fuse line.
  privateMounts();
  std::string log = root_ + "/tmp/mkfs.log";
  if (sh("DEVICE_ROOT='" + root_ + "' '" + mkfs_plix_ + "' -f /dev/mmcblk0 /system/etc/plix.cfg driving > '" + log +
         "' 2>&1") != 0)
    return "mkfs.plix failed: " + readFile(log);
  return "";
}

bool CardMount::mounted() const {
  std::ifstream in("/proc/mounts");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("plix.fuse " + mount_dir_ + " ", 0) == 0) return true;
  return false;
}

std::string CardMount::mount(bool* refused) { return mount(refused, ""); }

std::string CardMount::mount(bool* refused, const std::string& env) {
  *refused = false;
  // The daemon needs the host's live mount table.
  liveMounts();
  std::string log = root_ + "/tmp/fuse.log";
  int rc = sh(env + " DEVICE_ROOT='" + root_ + "' '" + plix_fuse_ + "' /mnt/extsd > '" + log + "' 2>&1");
  if (rc != 0) {
    *refused = readFile(log).find("fuse") != std::string::npos;
    return "plix.fuse failed: " + readFile(log);
  }
  // Set before the wait, so a mount that appears late is still unmounted by the destructor.
  mounted_ = true;
  // Polls for at most 100 × 50 ms = 5 s.
  for (int i = 0; i < 100 && !mounted(); ++i) pause_ms(50);
  return mounted() ? "" : "not mounted: " + readFile(log);
}

void CardMount::unmount() {
  if (!mounted_) return;
  // Falls back to a lazy unmount when the normal one fails, for example while the mount is busy.
  if (sh("fusermount3 -u '" + mount_dir_ + "' 2>/dev/null") != 0) sh("fusermount3 -uz '" + mount_dir_ + "'");
  // Waits up to 200 × 50 ms = 10 s, both for the mount to vanish and for the daemon to exit after
  // writing.
  for (int i = 0; i < 200 && (mounted() || daemonRunning()); ++i) pause_ms(50);
  mounted_ = false;
}

void CardMount::unmountAny() {
  // Each pass removes one stacked mount; at most 10 passes, and it stops early once both the
  // normal and the lazy unmount fail.
  for (int guard = 0; guard < 10 && mounted(); ++guard) {
    if (sh("fusermount3 -u '" + mount_dir_ + "' 2>/dev/null") != 0 &&
        sh("fusermount3 -uz '" + mount_dir_ + "' 2>/dev/null") != 0)
      break;
  }
  for (int i = 0; i < 200 && (mounted() || daemonRunning()); ++i) pause_ms(50);
  mounted_ = false;
}

void CardMount::privateMounts() const {
  fs::remove(root_ + "/proc/mounts");
  // Replaces the link with a regular file holding only lines that name a path under the root; "||
  // true" keeps an empty match, where grep exits 1, from counting as a failure.
  sh("grep ' " + root_ + "/' /proc/mounts > '" + root_ + "/proc/mounts' || true");
}

void CardMount::liveMounts() const {
  fs::remove(root_ + "/proc/mounts");
  fs::create_symlink("/proc/mounts", root_ + "/proc/mounts");
}

bool CardMount::daemonRunning() const { return cardDaemonRunning(root_); }

MountMirror::MountMirror(const DeviceTree& tree) : root_(tree.root()) {
  fs::create_directories(root_ + "/proc");
  // The first copy is made before the thread starts, so the table exists as soon as the
  // constructor returns.
  refresh();
  thread_ = std::thread([this] { run(); });
}

MountMirror::~MountMirror() {
  stop_ = true;
  // The thread notices stop_ within one 20 ms pause.
  thread_.join();
}

void MountMirror::run() {
  while (!stop_) {
    pause_ms(20);
    refresh();
  }
}

void MountMirror::refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string own;
  std::istringstream in(readFile("/proc/mounts"));
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + root_ + "/") != std::string::npos) own += line + "\n";
  // Replaced whole, so a reader never sees half a table.
  const std::string tmp = root_ + "/proc/.mounts.mirror";
  std::ofstream(tmp, std::ios::trunc) << own;
  std::error_code ec;
  // On the same filesystem a rename swaps in the new table in one step.
  fs::rename(tmp, root_ + "/proc/mounts", ec);

  const std::set<std::string> pids = treeDaemons(root_);
  // Removes process entries whose daemon has gone, so the tree shows only live daemons.
  for (const auto& d : fs::directory_iterator(root_ + "/proc", ec)) {
    const std::string name = d.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos && pids.count(name) == 0) fs::remove_all(d.path(), ec);
  }
  for (const std::string& pid : pids) {
    // Existing entries are kept, so each one is written once.
    if (fs::exists(root_ + "/proc/" + pid + "/comm")) continue;
    fs::create_directories(root_ + "/proc/" + pid, ec);
    std::ofstream(root_ + "/proc/" + pid + "/comm") << "plix.fuse\n";
  }
}

int MountMirror::cardMounts() const {
  int n = 0;
  std::istringstream in(readFile("/proc/mounts"));
  // Stacked mounts on the same folder are each counted.
  for (std::string line; std::getline(in, line);) n += line.rfind("plix.fuse " + root_ + "/mnt/extsd ", 0) == 0;
  return n;
}

void MountMirror::unmountAll() {
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> dirs;
    std::istringstream in(readFile("/proc/mounts"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string spec, dir, type;
      f >> spec >> dir >> type;
      // The type prefix "fuse" takes plain fuse as well as fuse.* types.
      if (dir.rfind(root_ + "/", 0) == 0 && type.rfind("fuse", 0) == 0) dirs.push_back(dir);
    }
    // Ends once no mount and no daemon of the tree are left, or after 200 rounds (about 10 s).
    if (dirs.empty() && treeDaemons(root_).empty()) break;
    for (const std::string& d : dirs)
      if (sh("fusermount3 -u '" + d + "' 2>/dev/null") != 0) sh("fusermount3 -uz '" + d + "' 2>/dev/null");
    pause_ms(50);
  }
  // Brings the mirror up to date with the final state.
  refresh();
}

}  // namespace testsupport
