/*
 * Copies device scripts and the fakes into a device tree at their device paths, and reads back the
 * journal those fakes write. Each copy failure is reported as a test failure, and the remaining
 * copies still go ahead.
 */
#include "device_programs.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

void copy_into(const fs::path& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  // An existing file is overwritten, so installing twice is allowed.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
}

}  // namespace

void install_device_scripts(const DeviceTree& tree) {
  const fs::path top = DASHCAM_DEVICE_SCRIPTS;
  // Keeps each file's path relative to the scripts folder, so a script in a subfolder lands in the
  // same subfolder under the tree.
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (!e.is_regular_file()) continue;
    copy_into(e.path(), tree.path("/" + fs::relative(e.path(), top).string()));
  }
}

std::string fake_device_path(const std::string& name) {
  static const std::map<std::string, std::string> kPaths = {
      {"aplay", "/usr/bin/aplay"},        {"dmesg", "/bin/dmesg"},
      {"reboot", "/sbin/reboot"},         {"poweroff", "/sbin/poweroff"},
      {"hwclock", "/sbin/hwclock"},       {"mount", "/bin/mount"},
      {"umount", "/bin/umount"},          {"fsck.plix", "/system/bin/fsck.plix"},
      {"plix.fuse", "/system/bin/plix.fuse"}, {"mkfs.plix", "/system/bin/mkfs.plix"},
  };
  auto it = kPaths.find(name);
  // An unknown name gives "", which install_fakes reports.
  return it == kPaths.end() ? std::string() : it->second;
}

void install_fakes(const DeviceTree& tree, const std::vector<std::string>& names) {
  const fs::path dir = DASHCAM_FAKEBIN;
  // Copied on every call, before any fake, because each fake appends through it.
  copy_into(dir / "journal.sh", tree.path("/.fake/journal.sh"));
  for (const std::string& n : names) {
    const std::string at = fake_device_path(n);
    if (at.empty()) {
      ADD_FAILURE() << "no fake named " << n;
      continue;
    }
    copy_into(dir / n, tree.path(at));
    ::chmod(tree.path(at).c_str(), 0755);
  }
}

std::vector<std::string> fake_journal(const DeviceTree& tree) {
  std::vector<std::string> lines;
  // A missing journal reads as "", which gives an empty list.
  std::istringstream in(tree.read("/tmp/fake.journal"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace testsupport
