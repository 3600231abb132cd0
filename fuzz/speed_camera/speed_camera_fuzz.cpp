// The speed-camera database copied from the card and the drive over it:
// the database file (2-byte length first), then fixes of 24 bytes each
// (longitude and latitude in degrees as doubles, speed in km/h and course
// as floats) put into the controller's packet copy, one alert step each.
#include <cstdint>
#include <cstring>

#include "fuzz_areas.h"
#include "fuzz_parts.h"
#include "fuzz_tree.h"
#include "gps_module.h"
#include "run_tables.h"
#include "speed_camera.h"
#include "util_files.h"

namespace {

constexpr size_t kFixSize = 24;
constexpr int kFixesMax = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  fuzztree::start_program();
  ZVDBG_Level = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  auto p = fuzztree::parts(data, size, 2);
  if (!p[0]) return 0;
  fuzztree::write("/mnt/extsd/rp_cam.idb", *p[0]);
  onGPS_DB_update();
  onGPS_Founction_init();
  Cfg_T09_On_Gps_.ongps_flag = 2;
  const std::string& fixes = *p[1];
  memset(&GpsHd, 0, sizeof GpsHd);
  for (size_t at = 0, n = 0; at + kFixSize <= fixes.size() && n < kFixesMax; at += kFixSize, ++n) {
    double lon, lat;
    float speed, course;
    memcpy(&lon, fixes.data() + at, 8);
    memcpy(&lat, fixes.data() + at + 8, 8);
    memcpy(&speed, fixes.data() + at + 16, 4);
    memcpy(&course, fixes.data() + at + 20, 4);
    GpsHd.status = 'A';
    GpsHd.lonDecimal = lon;
    GpsHd.latDecimal = lat;
    GpsHd.speedKmh = speed;
    GpsHd.course = course;
    onGPS_funtion();
  }
  return 0;
}
