// Opening device nodes (watchdog, I2C, RTC, serial, GPIO, LED, input).
// The path is mapped into the device root; with a root set nothing outside
// the tree is ever opened, and a test run (DASHCAM_TEST set) without a root
// is refused outright, so a test can never reach a real node of the host.
#pragma once
#include <string>

namespace devnode {

// open(2) on the mapped device path; -1 with errno EPERM when refused.
int open(const std::string& device_path, int flags, int mode = 0);

// True when device nodes may not be opened: a test run without a root.
bool refused();

// For program mains: exits with a message when run by a test without a
// device root, before any device node is touched.
void guard_or_exit(const char* program);

}  // namespace devnode
