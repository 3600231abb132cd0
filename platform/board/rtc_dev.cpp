#include "rtc_dev.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "board_node.h"
#include "devroot.h"

namespace board {

// These tie the header's own request code and record to the kernel's, so the field-by-field copy
// into rtc_time matches the request.
static_assert(RTC_SET_TIME == kRtcSetTime);
static_assert(sizeof(struct rtc_time) == sizeof(RtcTime));

namespace {

class NodeRtc : public RtcDevice {
 public:
  int open(const std::string& device_path) override { return open_node(device_path, O_RDWR); }

  int set_time(int fd, const RtcTime& t) override {
    if (devroot::active()) return append_line(fd, rtc_fields(t) + "\n");
    struct rtc_time rt{};
    rt.tm_sec = t.sec;
    rt.tm_min = t.min;
    rt.tm_hour = t.hour;
    rt.tm_mday = t.mday;
    rt.tm_mon = t.mon;
    rt.tm_year = t.year;
    rt.tm_wday = t.wday;
    rt.tm_yday = t.yday;
    rt.tm_isdst = t.isdst;
    return ::ioctl(fd, RTC_SET_TIME, &rt);
  }

  int close(int fd) override { return ::close(fd); }
};

NodeRtc node_device;
RtcDevice* current = &node_device;

constexpr int kFakeFd = 1021;

}  // namespace

std::string rtc_fields(const RtcTime& t) {
  // Nine ints take at most 9 x 11 characters plus 8 spaces, 107 in all, so 160 never truncates.
  char buf[160];
  snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d", t.sec, t.min, t.hour, t.mday, t.mon, t.year, t.wday,
           t.yday, t.isdst);
  return buf;
}

RtcDevice& rtc() { return *current; }
void set_rtc(RtcDevice* dev) { current = dev != nullptr ? dev : &node_device; }

int FakeRtc::open(const std::string& device_path) {
  calls.push_back("open " + device_path);
  // The open is logged even when it fails, and the path-specific failure is checked before the
  // general one.
  if (fail_.failing("open " + device_path) || fail_.failing("open")) return -1;
  opened_path = device_path;
  return kFakeFd;
}

int FakeRtc::set_time(int fd, const RtcTime& t) {
  calls.push_back("SetTime " + rtc_fields(t));
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (fail_.failing("SetTime")) return -1;
  times.push_back(t);
  return 0;
}

int FakeRtc::close(int fd) {
  calls.push_back("close");
  if (fd != kFakeFd) return errno = EBADF, -1;
  if (fail_.failing("close")) return -1;
  return 0;
}

}  // namespace board
