// Puts the programs that stand in for the world outside the system into a
// device tree: the device scripts of platform/scripts (the recorder start
// scripts in /system/app, killall in /usr/bin) and the test fakes of
// tests/support/fakebin, each at its usual device path.
#pragma once
#include <string>
#include <vector>

#include "device_tree.h"

namespace testsupport {

// Copies platform/scripts into the tree.
void install_device_scripts(const DeviceTree& tree);

// Device path a fake is installed at ("reboot" -> "/sbin/reboot").
std::string fake_device_path(const std::string& name);
// Installs the named fakes (aplay, dmesg, reboot, poweroff, hwclock, mount,
// umount, fsck.plix, plix.fuse, mkfs.plix). Each appends its command line to
// the tree's "/tmp/fake.journal"; dmesg prints "/.fake/dmesg.txt" and
// fsck.plix "/.fake/fsck.plix.txt".
void install_fakes(const DeviceTree& tree, const std::vector<std::string>& names);
// Lines of the tree's fake journal.
std::vector<std::string> fake_journal(const DeviceTree& tree);

}  // namespace testsupport
