/*
 * Records continuously from two cameras with motion detection on the preview, and can chain event
 * and motion clips automatically. The main thread reads raw keys and posts codes to the shared
 * CommandQueue, and commandThread performs every start and stop on the recorder in queue order.
 * The recording and preview observers post to the same queue, so clip completions and motion
 * detections feed back into commandThread. auto_recording_event_ decides which of these feedback
 * paths are active. 'x' or SIGINT clears the atomic timer_running, which starts the shutdown.
 */
#include "sniffer.h"

#include <signal.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "clock.h"
#include "corva.h"
#include "recording_tool.h"

#define LOG_TAG ""
#define LOG_FILE "sniffer"

namespace sniffer {

namespace {

constexpr int kMdLevel = 6;
constexpr int kFrontBitrate = 8388608;
constexpr int kRearBitrate = 4194304;
constexpr uint64_t kRestartPauseUs = 1000000;
constexpr uint32_t kLogObserver = 0x20000;
constexpr uint32_t kLogMotion = 0x10000;
const char kDashes[] = "------------------------------------------------------\n";

using Recorder = std::shared_ptr<corva::Object>;

// Lock-free, so the SIGINT handler may clear it.
std::atomic<bool> timer_running{true};
// Mode from the optional fifth argument, read through the three helpers below. 1 restarts both
// event and motion clips as each one completes. 2 restarts only motion clips. 3 restarts event
// clips and starts motion clips on detection. 0, the default, starts motion clips on detection
// only. Any other value enables none of these.
int auto_recording_event_ = 0;
uint8_t ma_strd_data_header_[tools::kStreamHeaderLength];
// Lets the SIGINT handler cancel a key read in progress, so the key loop can see the cleared flag.
TTYRaw* tty_for_handler = nullptr;
CommandQueue* queue = nullptr;

void postCommand(int code) { queue->postCommand(code); }

void cancel_handler(int) {
  timer_running = false;
  if (tty_for_handler != nullptr) tty_for_handler->tty_cancel();
}

bool autoEvents() { return auto_recording_event_ == 1 || auto_recording_event_ == 3; }
bool autoMotion() { return auto_recording_event_ == 1 || auto_recording_event_ == 2; }
bool motionOnDetect() { return auto_recording_event_ == 0 || auto_recording_event_ == 3; }

class MyRecordingObserver : public corva::MediaObserver {
 public:
  void onStarted(void*, const std::string& path) override {
    TLOG(kLogObserver, "Sniffing started, file path \"%s\"\n", path.c_str());
  }
  void onStopped(void*, corva::media_report_reason_t reason, void*) override {
    TLOG(kLogObserver, "Sniffing stopped, reason: %d(%s)\n", reason, corva::mediaReportReasonString(reason));
    // A zero reason counts as a normal stop; any other reason queues kStopRecording so
    // commandThread can update its recording flag.
    if (reason != 0) postCommand(kStopRecording);
  }
  void onFileChanged(void*, const std::string&) override {}
  void onError(void*, corva::media_report_reason_t reason, void*) override {
    TLOG(kLogObserver, "Sniffing error, reason: %d(%s)\n", reason, corva::mediaReportReasonString(reason));
  }
  void onInfo(void*, const corva::MediaInfo& info) override {
    TLOG(kLogObserver, "Sniffing duration %lld.%06lld usec , ts: %d %d %d %d                          \n",
         static_cast<long long>(info.duration / 1000000), static_cast<long long>(info.duration % 1000000),
         info.ts_flag, info.ts[0], info.ts[1], info.ts[2]);
  }
  void onInfoEx(void*, const corva::MediaInfoEx& info) override {
    tools::logInfoEx(info, tools::InfoExTexts{LOG_TAG,
                                              "Sniffing duration %02d:%02d:%02d.%06d, wq#%d(%d), eq#%d(%d), "
                                              "meq#%d(%d), oq(n#%d, e#%d, nz#%zd,ez#%zd),  nohits#%u, "
                                              "mb.avail#%d/%d (free mem %.3fMB, cpu %.2f%%)\r\n",
                                              "    ", true});
  }
  void onEventRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) override {
    TLOG(kLogObserver, "Event Recording started @ \"%s\".\n", path.c_str());
  }
  void onEventRecordingCompleted(void*, corva::media_report_reason_t, const std::string& path) override {
    TLOG(kLogObserver, "Event Recording completed @ \"%s\".\n", path.c_str());
    // In modes 1 and 3, each finished event clip queues the next, so event clips follow one
    // another until exit.
    if (autoEvents()) postCommand(kStartEventRecording);
  }
  void onMotionRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) override {
    TLOG(kLogObserver, "Motion Recording started @ \"%s\".\n", path.c_str());
  }
  void onMotionRecordingCompleted(void*, corva::media_report_reason_t, const std::string& path) override {
    TLOG(kLogObserver, "Motion Recording completed @ \"%s\".\n", path.c_str());
    // In modes 1 and 2, each finished motion clip queues the next one.
    if (autoMotion()) postCommand(kStartMotionRecording);
  }
  void queryNewFilePath(void*, corva::recording_mode_t, bool, bool, std::string&) override {}
};

class MyPreviewObserver : public corva::ui::PreviewObserver {
 public:
  void onMotionDetected(int camera, int value) override {
    // Zero values are ignored; detections are logged and turned into motion clips only in modes 0
    // and 3.
    if (value == 0 || !motionOnDetect()) return;
    TLOG(kLogMotion, "camera#%d, detected? %d\n", camera, value);
    postCommand(kStartMotionRecording);
  }
};

// The pattern must take year, month, day, hour, minute and second, then the format string, all
// from local wall-clock time. tm_year and tm_mon are offset by 1900 and 1.
std::string clipPath(const char* pattern, const char* format) {
  timespec wall{};
  clk::gettime(CLOCK_REALTIME, &wall);
  struct tm t {};
  clk::local(wall.tv_sec, &t);
  return corva::format(pattern, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, format);
}

// Reads the window scale and threshold for cameras 0 and 1 into one array, scales first, and logs
// them. An entry a getter does not write stays 0.
void logWindows(const std::shared_ptr<corva::Object>& preview, const char* lead) {
  float v[4] = {0, 0, 0, 0};
  corva::ui::previewGetMotionDetectWindowScale(preview, 0, &v[0]);
  corva::ui::previewGetMotionDetectWindowScale(preview, 1, &v[1]);
  corva::ui::previewGetMotionDetectWindowThreshold(preview, 0, &v[2]);
  corva::ui::previewGetMotionDetectWindowThreshold(preview, 1, &v[3]);
  TLOG(kLogNotice, "%s, camera0 md window scale %.2f\n", lead, v[0]);
  TLOG(kLogNotice, "%s, camera1 md window scale %.2f\n", lead, v[1]);
  TLOG(kLogNotice, "%s, camera0 md window threshold %.2f\n", lead, v[2]);
  TLOG(kLogNotice, "%s, camera1 md window threshold %.2f\n", lead, v[3]);
}

// Stops the preview, waits one second, starts it again and logs the motion-detect settings read
// back. It runs on the command thread, so queued recorder commands wait for the whole pause.
void restartPreview(const std::shared_ptr<corva::Object>& preview) {
  TLOG(kLogNotice, "stopping preview...\n");
  corva::ui::previewStop(preview);
  clk::sleep_us(kRestartPauseUs);
  TLOG(kLogNotice, "start preview...\n");
  corva::ui::previewStart(preview);
  // value is reused for each getter; a getter that fails leaves its line unlogged.
  int value = 0;
  if (corva::ui::previewGetMotionDetectStateSize(preview, 0, &value) == 0)
    TLOG(kLogNotice, "camera0 md state size %d\n", value);
  if (corva::ui::previewGetMotionDetectStateSize(preview, 1, &value) == 0)
    TLOG(kLogNotice, "camera1 md state size %d\n", value);
  if (corva::ui::previewGetMotionDetectThreshold(preview, 0, &value) == 0)
    TLOG(kLogNotice, "camera0 md threshold %d\n", value);
  logWindows(preview, "after restart(stop and start)");
}

// Owns the recording flag and serialises recorder calls, like the recorder test, adding motion
// clips and preview restarts. Motion and event starts are refused while not recording.
void commandThread(const Recorder& recorder, const std::shared_ptr<corva::MediaObserver>& observer,
                   const char* format, const std::shared_ptr<corva::Object>& preview) {
  bool recording = false;
  for (;;) {
    int code = queue->waitCommand();
    switch (code) {
      case kRecorderExitNow:
        TLOG(kLogNotice, "got kRecorderExitNow\n");
        // Drops queued commands, including those posted by the chaining observers. Open event and
        // motion clips are then stopped before the main recording.
        queue->dropQueued();
        if (recording) {
          if (corva::isEventRecording(recorder)) corva::stopEventRecording(recorder);
          if (corva::isMotionRecording(recorder)) corva::stopMotionRecording(recorder);
          corva::stopRecording(recorder);
        }
        return;
      case kStartRecording:
        if (corva::startRecording(recorder, observer, nullptr, true, ma_strd_data_header_,
                                  tools::kStreamHeaderLength) >= 0)
          recording = true;
        else
          TLOG(kLogError, "start recording failed\n");
        break;
      case kStopRecording:
        if (corva::stopRecording(recorder) == 0) recording = false;
        TLOG(kLogNotice, "got kStopRecording, stopped? %d\n", recording);
        break;
      case kStartEventRecording:
        if (!recording) {
          TLOG(kLogError, "not recording\n");
        } else if (corva::startEventRecording(recorder,
                                              clipPath("/mnt/extsd/EVENT/evt_%4d%02d%02d_%02d%02d%02d.%s", format),
                                              ma_strd_data_header_, tools::kStreamHeaderLength) < 0) {
          TLOG(kLogWarn, "start event recording failed!\n");
        }
        break;
      case kStartMotionRecording:
        if (!recording) {
          TLOG(kLogError, "not recording\n");
        } else if (corva::startMotionRecording(
                       recorder, clipPath("/mnt/extsd/PARKING/park_%4d%02d%02d_%02d%02d%02d.%s", format),
                       ma_strd_data_header_, tools::kStreamHeaderLength) < 0) {
          TLOG(kLogWarn, "start motion recording failed!\n");
        }
        break;
      case kStopEventRecording:
        if (corva::isEventRecording(recorder)) corva::stopEventRecording(recorder);
        break;
      case kStopMotionRecording:
        if (corva::isMotionRecording(recorder)) corva::stopMotionRecording(recorder);
        break;
      case kRestartPreview:
        restartPreview(preview);
        break;
      default:
        break;
    }
  }
}

void printMenu() {
  printf("%s[Menu]\n", kDashes);
  fflush(stdout);
  __tlog0(kLogNotice, LOG_TAG, "    m: record a motion event\n");
  __tlog0(kLogNotice, LOG_TAG, "    e: record an event\n");
  __tlog0(kLogNotice, LOG_TAG, "    r: restart preview\n");
  __tlog0(kLogNotice, LOG_TAG, "    x: exit\n");
  printf("%s", kDashes);
  fflush(stdout);
}

// Turns motion detection on and ADAS off for both preview and recorder, since run passes this map
// to both; the rear recorder keys are always enabled here.
void fillRecorderMap(corva::KeyValueMap& map, const char* format, int front, int rear, int rotation) {
  map.clear();
  map["rotation"] = corva::format("%d", rotation);
  map["enable-motion-detect"] = "1";
  map["motion-detect-version"] = "2";
  map["motion-detect-height-max"] = "100";
  map["enable-adas"] = "0";
  tools::addRecorderKeys(map, tools::RecorderKeys{format, front, rear, true, "corva-", "9600", "60", "10",
                                                  kFrontBitrate, kRearBitrate, "baseline", "0", false, "12",
                                                  "255,128,0", "/data/GenBkBasB.ttf"});
  map["recording-size-limit-threshold-seconds"] = "1";
}

// Base-10 parse; text that is not a number gives 0.
int decimal(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

}  // namespace

// Prints usage every time. Returns -1 on too few arguments, platform init failure, equal camera
// ids or UI setup failure, and 0 otherwise.
int run(int argc, char** argv, TTYRaw& tty, CommandQueue& cmdq) {
  queue = &cmdq;
  // Set before the SIGINT handler is installed so the handler can reach the terminal.
  tty_for_handler = &tty;
  timer_running = true;
  printf("\n\nUSAGE: %s <avi|mp4> <front camera1 id> <rear camera2 id> <rotation> [auto recording type]\n"
         "       auto recording type: 1 for motion+event, 2 for motion, 3 for event\n"
         "Example: %s avi 0 1 90 1\n\n",
         argv[0], argv[0]);
  fflush(stdout);
  if (argc < 5) return -1;
  // Text that is not a number gives mode 0.
  if (argc > 5) auto_recording_event_ = decimal(argv[5]);

  if (tools::initializePlatform("512") < 0) {
    TLOG(kLogError, "Corva init failed\n");
    return -1;
  }
  corva::KeyValueMap map;
  const char* format = argv[1];
  int front = decimal(argv[2]);
  int rear = decimal(argv[3]);
  if (front == rear) {
    fprintf(stderr, "Enter the different cameras.\n");
    return -1;
  }
  int rotation = decimal(argv[4]);

  printf("MD level: %d\n", kMdLevel);
  // From here on, Ctrl-C clears timer_running and cancels the pending key read.
  signal(SIGINT, cancel_handler);
  printf("rear is 1080p\n");
  fflush(stdout);

  map.clear();
  map["isp-camera-id"] = "0";
  map["lcd-dpi-x"] = "166.013071";
  map["lcd-dpi-y"] = "166.013071";
  map["system-font-size"] = "9";
  map["system-font-path"] = "/data/GenBasR.ttf";
  map["hide-unmanaged-ui-layer"] = "11";
  if (corva::ui::setup(map) < 0) return -1;
  std::thread ui_thread([] { corva::ui::run(); });

  map.clear();
  map["front-camera-id"] = "0";
  map["front-capture-buffers"] = "5";
  map["front-capture-resolution"] = "1080p";
  map["front-fps"] = "30";
  map["front-subchannel-rotation"] = corva::format("%d", rotation);
  // Both cameras are always configured here, with the fixed ids 0 and 1.
  map["rear-camera-id"] = "1";
  map["rear-capture-buffers"] = "5";
  map["rear-capture-resolution"] = "1080p";
  map["rear-fps"] = "30";
  corva::configCameras(map);
  auto screen = corva::ui::getDefaultScreen();
  int width = corva::ui::screenWidth(screen);
  int height = corva::ui::screenHeight(screen);

  fillRecorderMap(map, format, front, rear, rotation);
  TLOG(kLogNotice, "bitrates: front %d, rear %d\n", kFrontBitrate, kRearBitrate);

  auto window = corva::ui::createWindow("Live1");
  auto fixed = corva::ui::createFixed();
  corva::ui::containerAdd(window, fixed);
  auto preview = corva::ui::createPreview(0, map);
  corva::ui::setSize(preview, width, height);
  corva::ui::fixedPut(fixed, preview, 0, 0);
  corva::ui::screenAdd(screen, window);
  corva::ui::previewSetPIPSize(preview, width / 2, height / 2);
  corva::ui::previewAlignPIPSurface(preview, static_cast<corva::ui::PositionType>(1),
                                    static_cast<corva::ui::PositionType>(2));

  auto preview_observer = std::make_shared<MyPreviewObserver>();
  corva::ui::setPreviewObserver(preview, preview_observer);

  // Motion detection is enabled on both cameras and tuned before previewStart. The window values
  // are logged before and after the setters to show whether they took effect.
  corva::ui::previewEnableMotionDetect(preview, 0, true);
  corva::ui::previewEnableMotionDetect(preview, 1, true);
  corva::ui::previewSetMotionDetectSensitivityLevel(preview, 5);
  corva::ui::previewSetMotionDetectStateSize(preview, 5);
  corva::ui::previewSetMotionDetectThreshold(preview, 500);
  logWindows(preview, "before set");
  corva::ui::previewSetMotionDetectWindowScale(preview, 2.0f);
  corva::ui::previewSetMotionDetectWindowThreshold(preview, 2.5f);
  logWindows(preview, "after set before start");
  corva::ui::previewStart(preview);

  auto observer = std::make_shared<MyRecordingObserver>();
  // If creation fails, nothing records and the code falls through to the preview and UI shutdown.
  Recorder recorder = corva::createRecorder("/mnt/extsd/DRIVING", map);
  if (recorder == nullptr) {
    TLOG(kLogError, "recorder creation failed!\n");
  } else {
    tools::fillStreamHeader(ma_strd_data_header_);
    std::thread command_thread(commandThread, std::cref(recorder),
                               std::static_pointer_cast<corva::MediaObserver>(observer), format, preview);
    std::thread osd_thread([&recorder] {
      tools::runOsd(recorder, timer_running, tools::OsdTexts{LOG_TAG, LOG_FILE, "preview osd: %ld\n", " 12.0V 12H/11.9V"});
    });
    // kStartRecording is queued first, so the optional event and motion starts behind it find
    // recording already true if the start succeeded.
    postCommand(kStartRecording);
    if (autoEvents()) postCommand(kStartEventRecording);
    if (autoMotion()) postCommand(kStartMotionRecording);

    while (timer_running) {
      printMenu();
      // Clearing bit 0x20 folds letter case, so 'm' and 'M' both give 'M'. The loop re-checks
      // timer_running after each read, and the SIGINT handler clears it.
      int key = tty.tty_getchar() & 0xDF;
      if (key == 'M') {
        postCommand(kStartMotionRecording);
      } else if (key == 'E') {
        postCommand(kStartEventRecording);
      } else if (key == 'R') {
        postCommand(kRestartPreview);
      } else if (key == 'X') {
        timer_running = false;
      }
    }
    // The loop ends only with timer_running false, so no reset is needed before the OSD join. The
    // exit command then stops the clips and the recording before the recorder is destroyed.
    osd_thread.join();
    postCommand(kRecorderExitNow);
    command_thread.join();
    corva::destroyRecorder(recorder);
  }
  // Teardown order: stop the preview, clean up the UI, join the UI thread, then finalize the
  // library.
  corva::ui::previewStop(preview);
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace sniffer
