/*
 * Tests that absolute paths are mapped under DEVICE_ROOT only while it is set, and that device
 * nodes open only inside that tree. A node outside the tree is refused with EPERM, and so is any
 * node when DASHCAM_TEST is set and there is no root.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "device_tree.h"
#include "devnode.h"
#include "devroot.h"

namespace {

TEST(DeviceRoot, MapsAbsolutePathsOnceAndOnlyWhenSet) {
  unsetenv("DEVICE_ROOT");
  EXPECT_EQ(devroot::path("/data/runs/config.bin"), "/data/runs/config.bin");
  EXPECT_FALSE(devroot::active());

  setenv("DEVICE_ROOT", "/tmp/root/", 1);
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/data/runs/config.bin", "/tmp/root/data/runs/config.bin"},
      {"/tmp/root/data/x", "/tmp/root/data/x"},  // already mapped
      {"/tmp/rootless", "/tmp/root/tmp/rootless"},
      {"relative/file", "relative/file"},
      {"", ""},
  };
  // The trailing slash of the root is not doubled. "/tmp/rootless" only shares text with the root,
  // so it is still mapped. Relative and empty paths come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(devroot::path(c.in), c.out) << c.in;
  EXPECT_EQ(devroot::unmap("/tmp/root/mnt/extsd"), "/mnt/extsd");
  EXPECT_EQ(devroot::unmap("/other"), "/other");
  EXPECT_TRUE(devroot::inside("/tmp/root/dev/watchdog"));
  // A path that starts with the root but climbs out through ".." does not count as inside.
  EXPECT_FALSE(devroot::inside("/tmp/root/../../dev/watchdog"));
  EXPECT_FALSE(devroot::inside("/dev/watchdog"));
  unsetenv("DEVICE_ROOT");
}

TEST(DeviceNode, OpensOnlyInsideTheTree) {
  testsupport::DeviceTree tree;
  tree.write("/dev/watchdog", "");
  int fd = devnode::open("/dev/watchdog", O_RDWR);
  ASSERT_GE(fd, 0);
  ::close(fd);
  errno = 0;
  // Here ".." climbs out of the tree, so the open is refused with EPERM rather than reaching the
  // host's node.
  EXPECT_EQ(devnode::open("/dev/../../../../dev/null", O_RDWR), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST(DeviceNode, RefusedInTestWithoutRoot) {
  const char* old = std::getenv("DEVICE_ROOT");
  ASSERT_EQ(old, nullptr);
  setenv("DASHCAM_TEST", "1", 1);
  errno = 0;
  EXPECT_EQ(devnode::open("/dev/null", O_RDONLY), -1);
  EXPECT_EQ(errno, EPERM);
  // guard_or_exit ends the process with code 2 and a message containing "refusing"; EXPECT_EXIT
  // runs it in a child process.
  EXPECT_EXIT(devnode::guard_or_exit("prog"), ::testing::ExitedWithCode(2), "refusing");
}

}  // namespace
