// adas_host: runs the driver-assistance library as the media platform
// would, with synthetic or recorded luma frames, and logs every result as
// one JSON line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "host_kit.h"
#include "overlay_png.h"

namespace {

// Printed for an unknown option, for an option missing its value and for a value that fails to
// parse; the caller then exits with status 2.
void Usage() {
  fprintf(stderr,
          "usage: adas_host [options]\n"
          "  --lib PATH         library to load (default: ../lib/libdriveassist.so beside this program)\n"
          "  --size WxH         processed size (640x360)\n"
          "  --full WxH         full-frame size (1920x1080)\n"
          "  --rate N           expected frame rate (30)\n"
          "  --angles H,V       view angles in degrees (0,0: defaults)\n"
          "  --ext-still        let the host's stand-still flag count without speed\n"
          "  --seconds S        run time (5)\n"
          "  --max-fps N        fast-cycle cap\n"
          "  --speed MPS        own speed in m/s (20); --no-speed marks it invalid\n"
          "  --no-image         deliver no luma plane\n"
          "  --hold             hold vehicle detection\n"
          "  --frames PATH      full-size frames, concatenated, played in a loop; with\n"
          "                     --format pgm a folder of PGM pictures, played in name order\n"
          "  --format F         y8 (default), nv12 or nv21 (the luma is taken), or pgm\n"
          "  --realtime FPS     choose frames by the wall clock at this camera rate\n"
          "  --frame-size WxH   deliver processed frames of another size\n"
          "  --block N,MS       every Nth callbackIn blocks for MS ms\n"
          "  --inputs FILE      per-frame inputs: lines \"FRAME key=value ...\" with keys speed,\n"
          "                     speedValid, extStill, carSens, laneSens, light, hold, image,\n"
          "                     size (WxH) and block (ms)\n"
          "  --drift MMPS       lateral drift of the camera in mm per second (synthetic road)\n"
          "  --car D,X,W,V[,C]  a car D m ahead, X m to the right, W mm wide, closing at V m/s;\n"
          "                     C (0..18) draws it as that vehicle class's pattern by day\n"
          "  --light N          light level of every frame (120: dark; 600 or more: day)\n"
          "  --night            dark road, cars as tail-light pairs\n"
          "  --solid            solid instead of dashed markings\n"
          "  --calib FILE       saved calibration: read at start, written when offered\n"
          "  --log FILE         JSON lines of the results (default: standard output)\n"
          "  --overlay DIR,N    every Nth result as DIR/overlay_FRAME.png\n");
}

// Reads "WxH" such as "640x360" into w = 640 and h = 360. It is true only when both numbers were
// read, and their range is not checked.
bool ParseSize(const char* text, int32_t& w, int32_t& h) {
  return sscanf(text, "%dx%d", &w, &h) == 2;
}

std::string DefaultLibrary() {
  char exe[4096];
  // One byte is kept back because readlink does not terminate the path; the next lines add the
  // terminator.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // Without the program's own path, the bare library name is returned and left to the loader's
  // search.
  if (n <= 0) return "libdriveassist.so";
  exe[n] = 0;
  std::string dir(exe);
  // Drops the program name, so /a/bin/adas_host gives /a/bin and the library is looked for in
  // /a/bin/../lib.
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../lib/libdriveassist.so";
}

}  // namespace

int main(int argc, char** argv) {
  std::string libPath = DefaultLibrary(), framesPath, calibPath, logPath, inputsPath, overlayDir;
  // 0 turns overlays off. --overlay sets it to N, and then a result is drawn when its frame number
  // is a multiple of N.
  int overlayEvery = 0;
  double seconds = 5;
  int maxFps = 0;
  AdasLibrary lib;
  // Zero-initialised, so fields that no option sets, such as the view angles and flags, start at
  // 0.
  ADASIN setup{};
  setup.width = 640;
  setup.height = 360;
  setup.fullWidth = 1920;
  setup.fullHeight = 1080;
  setup.frameRate = 30;
  bool noImage = false, hold = false, noSpeed = false, night = false, solid = false;
  float driftMmPerS = 0.0f;
  AdasHost::RawFormat format = AdasHost::RawFormat::Y8;
  bool pgm = false;
  int realtimeFps = 0, blockEvery = 0, blockMs = 0;
  int32_t frameW = 0, frameH = 0;
  // One --car: distance and lateral offset in metres, width in millimetres, closing speed in m/s,
  // and a class from -1 (plain box) to 18.
  struct CarPlan {
    float distM, lateralM;
    int widthMm;
    float closingMps;
    int cls;
  };
  std::vector<CarPlan> carPlans;
  float speed = 20.0f;
  // -1 means --light was not given, and the host keeps its own light level.
  int light = -1;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last fails this test and falls through to the usage
    // branch.
    const bool hasValue = i + 1 < argc;
    if (a == "--lib" && hasValue) {
      libPath = argv[++i];
    } else if (a == "--size" && hasValue) {
      if (!ParseSize(argv[++i], setup.width, setup.height)) return Usage(), 2;
    } else if (a == "--full" && hasValue) {
      if (!ParseSize(argv[++i], setup.fullWidth, setup.fullHeight)) return Usage(), 2;
    } else if (a == "--rate" && hasValue) {
      setup.frameRate = atoi(argv[++i]);
    } else if (a == "--angles" && hasValue) {
      int h = 0, v = 0;
      // Both angles must fit the 8-bit set-up fields, so each must lie in 0..255.
      if (sscanf(argv[++i], "%d,%d", &h, &v) != 2 || h < 0 || h > 255 || v < 0 || v > 255)
        return Usage(), 2;
      setup.horzViewAngle = static_cast<uint8_t>(h);
      setup.vertViewAngle = static_cast<uint8_t>(v);
    } else if (a == "--ext-still") {
      setup.flags[1] = 1;
    } else if (a == "--seconds" && hasValue) {
      seconds = atof(argv[++i]);
    } else if (a == "--max-fps" && hasValue) {
      maxFps = atoi(argv[++i]);
    } else if (a == "--speed" && hasValue) {
      speed = static_cast<float>(atof(argv[++i]));
    } else if (a == "--no-speed") {
      noSpeed = true;
    } else if (a == "--no-image") {
      noImage = true;
    } else if (a == "--hold") {
      hold = true;
    } else if (a == "--format" && hasValue) {
      const std::string f = argv[++i];
      if (f == "y8") format = AdasHost::RawFormat::Y8;
      else if (f == "nv12") format = AdasHost::RawFormat::NV12;
      else if (f == "nv21") format = AdasHost::RawFormat::NV21;
      else if (f == "pgm") pgm = true;
      else return Usage(), 2;
    } else if (a == "--realtime" && hasValue) {
      realtimeFps = atoi(argv[++i]);
    } else if (a == "--frame-size" && hasValue) {
      if (!ParseSize(argv[++i], frameW, frameH)) return Usage(), 2;
    } else if (a == "--block" && hasValue) {
      // Both numbers are required; --block 10,200 makes every tenth callbackIn block for 200 ms.
      if (sscanf(argv[++i], "%d,%d", &blockEvery, &blockMs) != 2) return Usage(), 2;
    } else if (a == "--overlay" && hasValue) {
      const std::string v = argv[++i];
      // The last comma splits the value, so the directory may itself contain commas: "a,b,5" gives
      // directory "a,b" and every fifth frame.
      const size_t comma = v.rfind(',');
      // The assignment inside the test also rejects a count of zero or less.
      if (comma == std::string::npos || (overlayEvery = atoi(v.c_str() + comma + 1)) <= 0)
        return Usage(), 2;
      overlayDir = v.substr(0, comma);
    } else if (a == "--inputs" && hasValue) {
      inputsPath = argv[++i];
    } else if (a == "--drift" && hasValue) {
      driftMmPerS = static_cast<float>(atof(argv[++i]));
    } else if (a == "--car" && hasValue) {
      CarPlan c{};
      // The class is optional: with only four fields, sscanf leaves it at -1, a plain dark box.
      c.cls = -1;
      const int n = sscanf(argv[++i], "%f,%f,%d,%f,%d", &c.distM, &c.lateralM, &c.widthMm,
                           &c.closingMps, &c.cls);
      // Fewer than four numbers, a width of zero or less, or a class outside -1..18 is a usage
      // error.
      if (n < 4 || c.widthMm <= 0 || c.cls < -1 || c.cls > 18) return Usage(), 2;
      carPlans.push_back(c);
    } else if (a == "--light" && hasValue) {
      char* end = nullptr;
      light = static_cast<int>(strtol(argv[++i], &end, 10));
      // Trailing characters such as "12x" are rejected, and so are negative levels.
      if (*end != '\0' || light < 0) return Usage(), 2;
    } else if (a == "--night") {
      night = true;
    } else if (a == "--solid") {
      solid = true;
    } else if (a == "--frames" && hasValue) {
      framesPath = argv[++i];
    } else if (a == "--calib" && hasValue) {
      calibPath = argv[++i];
    } else if (a == "--log" && hasValue) {
      logPath = argv[++i];
    } else {
      // Any other argument, including a valueless option at the end, stops the program with status
      // 2.
      Usage();
      return 2;
    }
  }

  if (!lib.Load(libPath)) {
    fprintf(stderr, "adas_host: cannot load %s: %s\n", libPath.c_str(), lib.error.c_str());
    return 1;
  }

  Calibration calib;
  // A calibration file that cannot be read is passed over silently, and the run starts from the
  // built-in set-up.
  if (!calibPath.empty() && LoadCalibration(calibPath, calib)) {
    ApplyCalibration(setup, calib);
    fprintf(stderr, "adas_host: calibration from %s (row %u, valid %u, %d rows)\n",
            calibPath.c_str(), calib.vanishRow, calib.vanishValid, calib.rows);
  }

  std::ofstream logFile;
  std::ostream* log = &std::cout;
  if (!logPath.empty()) {
    // The log is truncated, so each run replaces the previous log.
    logFile.open(logPath, std::ios::trunc);
    if (!logFile) {
      fprintf(stderr, "adas_host: cannot write %s\n", logPath.c_str());
      return 1;
    }
    log = &logFile;
  }

  AdasHost host(lib);
  // Copied after the calibration was applied, so the host starts with the saved values.
  host.setup() = setup;
  host.deliverImage = !noImage;
  host.detectHold = hold ? 1 : 0;
  host.speed = speed;
  host.speedValid = noSpeed ? 0 : 1;
  if (light >= 0) host.lightLevel = light;
  host.keepResults = false;
  if (!inputsPath.empty()) {
    std::ifstream file(inputsPath);
    std::string error;
    // A missing file and a bad schedule share this exit; the message tells them apart.
    if (!file || !ParseInputSchedule(file, host.inputs, error)) {
      fprintf(stderr, "adas_host: %s: %s\n", inputsPath.c_str(), file ? error.c_str() : "cannot read");
      return 1;
    }
  }
  host.cameraFps = realtimeFps;
  host.blockEvery = blockEvery;
  host.blockMs = blockMs;
  host.frameWidth = frameW;
  host.frameHeight = frameH;
  // --format pgm reads a folder, and every other format reads one concatenated file. Without
  // --frames, the synthetic road is drawn instead.
  if (!framesPath.empty() && pgm) {
    std::string error;
    if (!host.UsePgmFrames(framesPath, error)) {
      fprintf(stderr, "adas_host: %s\n", error.c_str());
      return 1;
    }
  } else if (!framesPath.empty() && !host.UseRawFrames(framesPath, format)) {
    fprintf(stderr, "adas_host: cannot read %s\n", framesPath.c_str());
    return 1;
  }
  // The synthetic road moves at the own speed; cars close in at their own.
  host.scene.night = night;
  host.scene.dashed = !solid;
  // Seconds per frame, 1/30 s at the default rate. A rate of zero or less falls back to 30 frames
  // per second.
  const float frameS = 1.0f / static_cast<float>(setup.frameRate > 0 ? setup.frameRate : 30);
  // The scene is rebuilt from the frame number alone rather than stepped, so each frame depends
  // only on t. For example, at 20 m/s frame 60 gives t = 2 s and 40000 mm travelled, and a car
  // planned 50 m ahead closing at 5 m/s stands at 40000 mm.
  host.schedule = [&, frameS](RoadScene& scene, uint32_t frame) {
    const float t = frame * frameS;
    scene.travelledMm = speed * 1000.0f * t;
    scene.offsetMm = driftMmPerS * t;
    scene.cars.clear();
    for (const CarPlan& c : carPlans)
      scene.cars.push_back(
          {(c.distM - c.closingMps * t) * 1000.0f, c.lateralM * 1000.0f, c.widthMm, c.cls});
  };
  // Counted by the sink and read after Stop; prevWarn holds the previous result's warning bits.
  int onsets = 0;
  uint8_t prevWarn = 0;
  host.sink = [&](const HostResult& r) {
    *log << ResultJson(r) << "\n";
    if (overlayEvery > 0 && r.frame % static_cast<uint64_t>(overlayEvery) == 0) {
      char name[64];
      // Six-digit zero-padded frame numbers keep the files in frame order: frame 42 becomes
      // /overlay_000042.png, appended to the directory.
      snprintf(name, sizeof name, "/overlay_%06llu.png", static_cast<unsigned long long>(r.frame));
      // An empty plane is passed as null, and the overlay is then drawn on black.
      const std::vector<uint8_t> plane = host.lastPlane();
      if (!WriteOverlayPng(overlayDir + name, plane.empty() ? nullptr : plane.data(),
                           host.setup().width, host.setup().height, r))
        fprintf(stderr, "adas_host: cannot write %s%s\n", overlayDir.c_str(), name);
    }
    // Bit 1 marks a lane warning on either side, and bit 2 marks a warning on any car.
    uint8_t warn = (r.leftWarn == 0xFF || r.rightWarn == 0xFF) ? 1 : 0;
    for (const HostCar& c : r.cars) warn |= c.warn ? 2 : 0;
    // An onset is a bit set now that was clear in the previous result: going from 1 to 3 counts
    // one onset, and going from 3 to 1 counts none.
    if (warn & ~prevWarn) ++onsets;
    prevWarn = warn;
    // Written only when a path was given and the result carries a table, overwriting the file read
    // at start.
    if (r.saveRequest && !calibPath.empty() && !r.saveTable.empty()) {
      if (!SaveCalibration(calibPath, CalibrationOf(r)))
        fprintf(stderr, "adas_host: cannot save the calibration to %s: %s\n", calibPath.c_str(), strerror(errno));
    }
  };
  // Zero leaves the library's own fast-cycle cap in place.
  if (maxFps) *lib.maxFastFps = maxFps;

  host.Start();
  const char* versionText = host.setup().versionText;
  fprintf(stderr, "adas_host: %s\n", versionText ? versionText : "(no version text)");
  fprintf(stderr, "adas_host: guide lines left %d,%d-%d,%d right %d,%d-%d,%d\n",
          host.setup().leftGuide[0], host.setup().leftGuide[1], host.setup().leftGuide[2],
          host.setup().leftGuide[3], host.setup().rightGuide[0], host.setup().rightGuide[1],
          host.setup().rightGuide[2], host.setup().rightGuide[3]);
  // The slow counter is sampled before and after the run to show how many detection windows
  // passed.
  const uint32_t slowBefore = *lib.cntSlow;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint32_t slowAfter = *lib.cntSlow;
  // Stop returns the time it took, which is printed below as the ReleaseAdas duration. The log is
  // flushed after Stop so that results delivered while stopping are written too.
  const auto releaseMs = host.Stop();
  log->flush();

  fprintf(stderr,
          "adas_host: %d results in %.1f s (%.1f per second), detection window count %u -> %u, "
          "%d warning onsets, ReleaseAdas took %lld ms\n",
          host.outCalls(), seconds, seconds > 0 ? host.outCalls() / seconds : 0.0, slowBefore,
          slowAfter, onsets, static_cast<long long>(releaseMs.count()));
  // Exits with 0 only when the host saw no bad user pointers and no order faults. Otherwise it
  // exits with 1, as for load and file errors; usage errors exit with 2.
  return host.badUserPointers() == 0 && host.orderFaults() == 0 ? 0 : 1;
}
