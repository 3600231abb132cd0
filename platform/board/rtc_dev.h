// The real-time clock behind one device class. Programs go through
// board::rtc(); the default device opens the node through the device root
// and, with a root set, only a plain file in the tree (a PC has its own
// /dev/rtc0): that file then stands in for the clock and receives each time
// set as one line. Tests install FakeRtc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board_node.h"

namespace board {

// The record of the set-time request: nine 32-bit fields.
struct RtcTime {
  int32_t sec = 0;
  int32_t min = 0;
  int32_t hour = 0;
  int32_t mday = 0;
  int32_t mon = 0;   // 0-11
  int32_t year = 0;  // years since 1900
  int32_t wday = 0;
  int32_t yday = 0;
  int32_t isdst = 0;
  bool operator==(const RtcTime&) const = default;
};
static_assert(sizeof(RtcTime) == 36);

// The request code of RTC_SET_TIME.
constexpr unsigned long kRtcSetTime = 0x4024700A;

// "sec min hour mday mon year wday yday isdst", the form the stand-in file
// and the fake's call log use.
std::string rtc_fields(const RtcTime& t);

class RtcDevice {
 public:
  virtual ~RtcDevice() = default;
  // Opened read-write; a descriptor, or -1 with errno.
  virtual int open(const std::string& device_path) = 0;
  // 0, or -1 with errno.
  virtual int set_time(int fd, const RtcTime& t) = 0;
  virtual int close(int fd) = 0;
};

RtcDevice& rtc();
// Installs dev (nullptr: back to the node device). Not owned.
void set_rtc(RtcDevice* dev);

// Recording fake: calls logged as "open /dev/rtc", "SetTime <fields>",
// "close"; every time set kept in `times`. fail("open", e) makes every open
// fail, fail("open /dev/rtc", e) only that node's.
class FakeRtc : public RtcDevice {
 public:
  int open(const std::string& device_path) override;
  int set_time(int fd, const RtcTime& t) override;
  int close(int fd) override;

  // op: "open", "open <path>", "SetTime", "close".
  void fail(const std::string& op, int err) { fail_.set(op, err); }
  std::vector<std::string> calls;
  std::vector<RtcTime> times;
  std::string opened_path;

 private:
  FailSet fail_;
};

}  // namespace board
