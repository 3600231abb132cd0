/*
 * Tests the disk monitor on line-based events of the form action, device type, node. The monitor
 * turns each line into an event code, and one dispatch hands every queued event to a callback in
 * arrival order. receive instead returns one parsed device at a time and keeps partial lines until
 * their end arrives. Under a device tree, events come from the tree's FIFO; under test with no
 * tree, no monitor is made at all.
 */
#include "disk_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_tree.h"

namespace {

// One delivered event: its code and node.
struct Seen {
  unsigned code;
  std::string devnode;
};

// Appends each event to the vector behind ctx. The return value 7 has no effect: dispatch still
// returns 0.
int record(void* ctx, unsigned code, const char* devnode, void* unused) {
  EXPECT_EQ(unused, nullptr);
  static_cast<std::vector<Seen>*>(ctx)->push_back({code, devnode});
  return 7;  // ignored
}

// A monitor fed through a pipe; write() queues event lines.
class PipeMonitor {
 public:
  PipeMonitor() {
    int fds[2];
    // The read end is non-blocking, so dispatch and receive return at once when the pipe is empty.
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    writer_ = fds[1];
    monitor_ = disk_monitor_from_source(line_event_source(fds[0]));
  }
  ~PipeMonitor() {
    // The monitor is freed before the writer is closed.
    disk_monitor_free(monitor_);
    ::close(writer_);
  }
  void write(const std::string& lines) { ASSERT_EQ(::write(writer_, lines.data(), lines.size()), (ssize_t)lines.size()); }
  DiskMonitor* get() { return monitor_; }

 private:
  int writer_ = -1;
  DiskMonitor* monitor_ = nullptr;
};

// Action and type words are matched with case. The type is checked before the action, so a line
// with both unknown reports the type. A "-" field prints "(none)", unreadable bytes are printed as
// given, and a "-" node drops the event without a line.
TEST(DiskMonitor, ClassifiesDeviceTypeAndActionIntoEventCodes) {
  struct Case {
    const char* line;
    int code;  // -1: not delivered
    const char* printed;
  } cases[] = {
      {"remove disk /dev/mmcblk0", DiskRemoved, ""},
      {"add disk /dev/mmcblk0", DiskAdded, ""},
      {"change disk /dev/mmcblk0", DiskChanged, ""},
      {"remove partition /dev/mmcblk0p1", PartitionRemoved, ""},
      {"add partition /dev/mmcblk0p1", PartitionAdded, ""},
      {"change partition /dev/mmcblk0p1", PartitionChanged, ""},
      {"bind partition /dev/mmcblk0p1", -1, "unknown event action bind\n"},
      {"Add disk /dev/mmcblk0", -1, "unknown event action Add\n"},
      {"add Disk /dev/mmcblk0", -1, "unknown block device type Disk\n"},
      {"bind usb_device /dev/bus/usb/001", -1, "unknown block device type usb_device\n"},  // type first
      {"add \xff\xfe /dev/sdz", -1, "unknown block device type \xff\xfe\n"},
      {"\xc3 partition /dev/sdz1", -1, "unknown event action \xc3\n"},
      {"add - /dev/sdz", -1, "unknown block device type (none)\n"},
      {"- disk /dev/sdz", -1, "unknown event action (none)\n"},
      {"add disk -", -1, ""},  // no node: nothing to act on
  };
  for (const Case& c : cases) {
    PipeMonitor m;
    m.write(std::string(c.line) + "\n");
    std::vector<Seen> seen;
    testing::internal::CaptureStdout();
    EXPECT_EQ(disk_monitor_dispatch(m.get(), record, &seen), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.line;
    if (c.code < 0) {
      EXPECT_TRUE(seen.empty()) << c.line;
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.line;
      EXPECT_EQ(seen[0].code, static_cast<unsigned>(c.code)) << c.line;
      // The node delivered is the last word of the line.
      EXPECT_EQ(seen[0].devnode, std::string(c.line).substr(std::string(c.line).rfind(' ') + 1));
    }
  }
}

// One dispatch drains the whole burst in order. The unknown bind line is dropped without stopping
// the lines after it, so 5 lines give 4 events.
TEST(DiskMonitor, OneDispatchDeliversAQueuedBurstInArrivalOrder) {
  PipeMonitor m;
  // A partition-table re-read: removals and additions in a burst, with an
  // unknown action in the middle.
  m.write("remove partition /dev/mmcblk0p1\nchange disk /dev/mmcblk0\nbind disk /dev/mmcblk0\n"
          "add partition /dev/mmcblk0p1\nadd partition /dev/mmcblk0p2\n");
  std::vector<Seen> seen;
  testing::internal::CaptureStdout();
  EXPECT_EQ(disk_monitor_dispatch(m.get(), record, &seen), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].code, PartitionRemoved);
  EXPECT_EQ(seen[1].code, DiskChanged);
  EXPECT_EQ(seen[2].code, PartitionAdded);
  EXPECT_EQ(seen[3].devnode, "/dev/mmcblk0p2");

  // Nothing pending: returns at once without a call.
  seen.clear();
  // With the pipe empty, dispatch returns 0 and makes no call.
  EXPECT_EQ(disk_monitor_dispatch(m.get(), record, &seen), 0);
  EXPECT_TRUE(seen.empty());
}

TEST(DiskMonitor, ReceivesEventsOneByOneWithTheirTexts) {
  PipeMonitor m;
  // Nothing queued yet, so receive returns null.
  EXPECT_EQ(disk_monitor_receive(m.get()), nullptr);
  // A line split across writes arrives whole.
  m.write("add partition /dev/mm");
  EXPECT_EQ(disk_monitor_receive(m.get()), nullptr);
  // A "-" node comes back as a null devnode, not as the text "-".
  m.write("cblk0p1\nremove disk -\n");
  DiskDevice* d = disk_monitor_receive(m.get());
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(disk_device_action(d), "add");
  EXPECT_STREQ(disk_device_devtype(d), "partition");
  EXPECT_STREQ(disk_device_devnode(d), "/dev/mmcblk0p1");
  disk_device_free(d);
  d = disk_monitor_receive(m.get());
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(disk_device_action(d), "remove");
  EXPECT_EQ(disk_device_devnode(d), nullptr);
  disk_device_free(d);
}

TEST(DiskMonitor, UnderADeviceRootEventsComeFromTheTreeFifo) {
  testsupport::DeviceTree tree;
  DiskMonitor* m = disk_monitor_new();
  ASSERT_NE(m, nullptr);
  int fd = disk_monitor_fd(m);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // nothing yet, and no hang-up
  int w = ::open(tree.path(kBlockEventFifo).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(w, 0);
  // 32 is the byte length of the line including its newline.
  ASSERT_EQ(::write(w, "change partition /dev/mmcblk0p1\n", 32), 32);
  ::close(w);
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_EQ(p.revents, POLLIN);
  std::vector<Seen> seen;
  disk_monitor_dispatch(m, record, &seen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, PartitionChanged);
  // Once the writer closes, poll reports neither data nor a hang-up, so a poll loop on this fd
  // does not spin.
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // the writer's close is no hang-up
  disk_monitor_free(m);
}

TEST(DiskMonitor, ATestWithoutADeviceRootGetsNoHostMonitor) {
  // Under test (DASHCAM_TEST set) and without a tree the host's udev is
  // never opened.
  ASSERT_EQ(getenv("DEVICE_ROOT"), nullptr);
  // setenv lasts for the rest of the test process.
  setenv("DASHCAM_TEST", "1", 1);
  EXPECT_EQ(disk_monitor_new(), nullptr);
}

}  // namespace
