/*
 * Runs a dual-camera live preview from four command-line arguments, then takes single-key commands
 * from a terminal until x. run brings the platform up in a fixed order: platform init, UI setup on
 * its own thread, camera configuration, a window holding one preview with a picture-in-picture,
 * observer, then start. Shutdown reverses that order. The file-scope flags carry the parsed format
 * between parsing and camera setup. timer_running_ is the one flag shared with the clock thread,
 * which logs the monotonic time once and then idles until run clears it.
 */
#include "previewer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "adas_log.h"
#include "clock.h"
#include "corva.h"
#include "recording_tool.h"

#define LOG_TAG ""
#define LOG_FILE "previewer"

namespace previewer {

namespace {

// 40 ms in microseconds, the clock thread's sleep step. It also bounds how long joining that
// thread waits.
constexpr uint64_t kClockPeriodUs = 40000;
constexpr double kMiB = 1048576.0;
const char kDashes[] = "------------------------------------------------------\n";

using Handle = std::shared_ptr<corva::Object>;

// Lock-free like the other tools' run flags.
std::atomic<bool> timer_running_{true};
bool front_hd_ = false;
bool rear_fhd_ = false;
bool rear_disabled_ = false;

class MyPreviewObserver : public tools::AdasLogObserver {
 public:
  MyPreviewObserver() : AdasLogObserver(LOG_TAG, LOG_FILE) {}
  // Free memory is divided by 1048576, so 3145728 prints as 3.000MB.
  void onMotionDetected(int camera, int) override {
    TLOG(kLogNotice, "camera<%d> motion detected (free mem %.3fMB)\n", camera, corva::getFreeMemorySize() / kMiB);
  }
};

void printUsage(const char* program) {
  printf(
      "USAGE: %s <front+rear format> <front camera1 id> <rear camera2 id> <rotation>\n"
      "         front+rear format:\n"
      "                            0 for FHD+HD\n"
      "                            1 for FHD+FHD\n"
      "                            2 for HD+HD\n"
      "                            3 for HD+FHD\n"
      "         rotation:\n"
      "                            90, 270\n"
      "         Example:\n"
      "                            %s 0 0 1 90 for FHD+HD, front camera id 0, rear camera id 90, rotation 90\n"
      "                            %s 1 0 -1 270 for FHD+FHD, front camera id 0, rear camera disabled, rotation 270\n",
      program, program, program);
  fflush(stdout);
}

void printMenu() {
  printf("%s[Menu]\n", kDashes);
  // stdout is flushed so the dashes come out before the menu lines sent through the log.
  fflush(stdout);
  __tlog0(kLogNotice, LOG_TAG, "   s: stop adas\n");
  __tlog0(kLogNotice, LOG_TAG, "   r: enable adas with parameters\n");
  __tlog0(kLogNotice, LOG_TAG, "   x: exit\n");
  printf("%s", kDashes);
  fflush(stdout);
}

// The preview takes the left half and its PIP the right half. For example, with w=800 and h=480
// each is 400x480, and the PIP sits at x=400.
void sideBySide(const Handle& preview, int w, int h) {
  corva::ui::setPos(preview, 0, 0);
  corva::ui::setSize(preview, w / 2, h);
  corva::ui::previewSetPIPSize(preview, w / 2, h);
  corva::ui::previewSetPIPPos(preview, w / 2, 0);
}

// The preview takes the top half and its PIP the bottom half. For example, with w=800 and h=480
// each is 800x240, and the PIP sits at y=240.
void aboveEachOther(const Handle& preview, int w, int h) {
  corva::ui::setPos(preview, 0, 0);
  corva::ui::setSize(preview, w, h / 2);
  corva::ui::previewSetPIPPos(preview, 0, h / 2);
  corva::ui::previewSetPIPSize(preview, w, h / 2);
}

void enableAdas(const Handle& preview) {
  corva::KeyValueMap adas;
  adas["adas-gps-enabled"] = "0";
  adas["adas-gsensor-enabled"] = "1";
  adas["adas-force-default-view-angle"] = "1";
  adas["adas-default-horz-view-angle"] = "120";
  adas["adas-default-vert-view-angle"] = "46";
  adas["adas-collision-avoidance-sensitivity"] = "0";
  adas["adas-lane-departure-sensitivity"] = "0";
  adas["adas-frame-mode"] = "0";
  corva::ui::previewEnableADASWithParameters(preview, adas);
}

void clockThread() {
  timespec mono{};
  clk::gettime(CLOCK_MONOTONIC, &mono);
  // The time is converted to microseconds: 2 s plus 500000000 ns gives 2500000.
  TLOG(kLogNotice, "preview osd: %ld\n", static_cast<long>(mono.tv_sec * 1000000L + mono.tv_nsec / 1000));
  while (timer_running_.load()) clk::sleep_us(kClockPeriodUs);
}

// Base-10 parse; text with no leading digits gives 0.
int decimal(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

}  // namespace

int run(int argc, char** argv, TTYRaw& tty) {
  // The flags are reset so that run can be called more than once in one process.
  timer_running_ = true;
  rear_disabled_ = false;
  if (argc < 5) {
    printUsage(argv[0]);
    return -1;
  }
  int combination = decimal(argv[1]);
  if (combination < 0 || combination > 3) {
    printUsage(argv[0]);
    return -1;
  }
  // Format 0 gives FHD+HD, 1 gives FHD+FHD, 2 gives HD+HD and 3 gives HD+FHD. For example, 3 sets
  // front_hd_ because it is >= 2, and sets rear_fhd_.
  front_hd_ = combination >= 2;
  rear_fhd_ = combination == 1 || combination == 3;
  int front = decimal(argv[2]);
  int rear = decimal(argv[3]);
  // Equal ids are refused. A negative rear id turns the rear camera off instead.
  if (front == rear) {
    fprintf(stderr, "Enter the different cameras.\r\n");
    return -1;
  }
  if (rear < 0) rear_disabled_ = true;
  int rotation = decimal(argv[4]);
  __tlog0(kLogNotice, LOG_TAG, "Front+Rear combination: %s+%s, rear:%s, rotation %d\r\n", front_hd_ ? "HD" : "FHD",
          rear_fhd_ ? "FHD" : "HD", rear_disabled_ ? "OFF" : "ON", rotation);

  if (tools::initializePlatform("1024") < 0) {
    TLOG(kLogError, "Corva init failed\n");
    return -1;
  }

  corva::KeyValueMap map;
  map["isp-camera-id"] = "0";
  map["lcd-dpi-x"] = "166.013071";
  map["lcd-dpi-y"] = "166.013071";
  map["system-font-size"] = "9";
  map["system-font-path"] = "/data/consola.ttf";
  map["display-rotation"] = "90";
  map["hide-unmanaged-ui-layer"] = "11";
  if (corva::ui::setup(map) < 0) return -1;
  std::thread ui_thread([] { corva::ui::run(); });

  // The map is cleared between stages so keys from one call do not reach the next.
  map.clear();
  map["front-camera-id"] = "0";
  map["front-capture-buffers"] = "4";
  map["front-capture-resolution"] = front_hd_ ? "720p" : "1080p";
  map["front-fps"] = "30";
  map["front-subchannel-rotation"] = corva::format("%d", rotation);
  // Rear capture keys are sent only when the rear camera is on.
  if (!rear_disabled_) {
    map["rear-camera-id"] = "1";
    map["rear-capture-buffers"] = "4";
    map["rear-capture-resolution"] = rear_fhd_ ? "1080p" : "720p";
    map["rear-fps"] = "30";
  }
  corva::configCameras(map);
  auto screen = corva::ui::getDefaultScreen();
  int width = corva::ui::screenWidth(screen);
  int height = corva::ui::screenHeight(screen);

  map.clear();
  map["rotation"] = corva::format("%d", rotation);
  map["motion-sensitivity-level"] = "5";
  map["enable-motion-detect"] = "0";
  map["enable-adas"] = "0";
  map["front-camera-id"] = corva::format("%d", front);
  map["rear-camera-id"] = corva::format("%d", rear);
  auto window = corva::ui::createWindow("Live1");
  auto fixed = corva::ui::createFixed();
  corva::ui::containerAdd(window, fixed);
  auto preview = corva::ui::createPreview(0, map);
  corva::ui::fixedPut(fixed, preview, 0, 0);
  corva::ui::screenAdd(screen, window);
  sideBySide(preview, width, height);

  corva::ui::setPreviewObserver(preview, std::make_shared<MyPreviewObserver>());
  corva::ui::previewStart(preview);
  std::thread clock_thread(clockThread);

  for (;;) {
    printMenu();
    int key = static_cast<unsigned char>(tty.tty_getchar());
    // Clearing bit 0x20 upper-cases lowercase letters, so 's' becomes 'S'. Digits are left alone,
    // and 1 and 2 switch between the two layouts.
    if (key >= 'a' && key <= 'z') key &= 0xDF;
    if (key == 'S') {
      corva::ui::previewEnableADAS(preview, false);
    } else if (key == 'R') {
      enableAdas(preview);
    } else if (key == '1') {
      sideBySide(preview, width, height);
    } else if (key == '2') {
      aboveEachOther(preview, width, height);
    } else if (key == 'X') {
      break;
    }
  }

  // The clock thread is stopped and joined first. The preview is then stopped and the UI cleaned
  // up before the UI thread is joined, and corva::finalize comes last, once both threads have
  // ended.
  timer_running_ = false;
  clock_thread.join();
  corva::ui::previewStop(preview);
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace previewer
