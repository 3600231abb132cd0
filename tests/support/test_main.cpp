// Test main: marks the process as a test run (device nodes are then refused
// without a device root) and fixes the time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  setenv("DASHCAM_TEST", "1", 1);
  setenv("TZ", "UTC", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
