/*
 * Runs a continuous recorder with preview, OSD text and ADAS, driven by command bytes polled from
 * a file once per second. The main thread checks arguments and sets up the library, the UI thread,
 * the cameras, the preview and the recorder, then polls the file. Recorder actions go through the
 * shared CommandQueue to commandThread, which performs every start and stop on the recorder. The
 * recording observer also posts to that queue when recording stops for a nonzero reason. Shutdown
 * runs in a fixed order: OSD thread, command thread via kRecorderExitNow, recorder, preview, UI,
 * then the library.
 */
#include "record_test.h"

#include <signal.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "clock.h"
#include "command_file.h"
#include "corva.h"
#include "adas_log.h"
#include "recording_tool.h"

#define LOG_TAG "APP"
#define LOG_FILE "record_test"

namespace record_test {

namespace {

constexpr uint32_t kLogApp = 0x80000;
constexpr uint32_t kLogObserver = 0x20000;
constexpr int kFrontBitrate = 7340032;
constexpr int kRearBitrate = 5242880;
constexpr uint64_t kPollUs = 1000000;
constexpr uint64_t kStartPauseUs = 80000;
constexpr uint64_t kBannerPauseUs = 20000;
constexpr int kWaitTimeoutReason = 411;
const char kDashes[] = "------------------------------------------------------\n";
const char kCommandFile[] = "/tmp/cmd.txt";

using Handle = std::shared_ptr<corva::Object>;

// Lock-free, so the SIGINT handler may clear it.
std::atomic<bool> timer_running_{true};
// Set from a negative rear id; when true the rear camera keys are left out of the camera map, and
// addRecorderKeys receives its negation.
bool rear_disabled_ = false;
// Tells toggleAdas which way to switch; run sets it true because fillRecorderMap enables ADAS in
// the map the preview is created from.
bool adas_enabled_ = false;
// Filled once by fillStreamHeader before the command thread starts, and passed to every recording
// start call.
uint8_t ma_strd_data_header_[tools::kStreamHeaderLength];
// Set by run before any thread, observer or signal can post; postCommand relies on it being
// non-null.
CommandQueue* queue = nullptr;

void postCommand(int code) { queue->postCommand(code); }

// Only clears the atomic flag; the poll loop sees it after its current sleep and then runs the
// normal shutdown sequence.
void cancel_handler(int) { timer_running_ = false; }

class MyRecordingObserver : public corva::MediaObserver {
 public:
  void onStarted(void*, const std::string& path) override {
    TLOG(kLogObserver, "Recording started, file path \"%s\"\r\n", path.c_str());
  }
  void onStopped(void*, corva::media_report_reason_t reason, void*) override {
    TLOG(kLogObserver, "Recording stopped, reason: %d(%s)\r\n", reason, corva::mediaReportReasonString(reason));
    // A zero reason counts as a normal stop; any other reason queues kStopRecording so
    // commandThread can update its recording flag.
    if (reason != 0) postCommand(kStopRecording);
  }
  void onFileChanged(void*, const std::string& path) override {
    TLOG(kLogObserver, "New file used: \"%s\"\r\n", path.c_str());
  }
  void onError(void*, corva::media_report_reason_t reason, void* details) override {
    // For the wait-timeout reason, the details pointer carries a camera index, so it is cast back
    // to an integer instead of being printed as a pointer.
    if (reason == kWaitTimeoutReason)
      TLOG(kLogObserver, "Recording error, reason: %d(%s), camera<%d>\r\n", reason,
           corva::mediaReportReasonString(reason), static_cast<int>(reinterpret_cast<intptr_t>(details)));
    else
      TLOG(kLogObserver, "Recording error, reason: %d(%s), details: %p\r\n", reason,
           corva::mediaReportReasonString(reason), details);
  }
  void onInfo(void*, const corva::MediaInfo& info) override {
    // duration is in microseconds, so 12345678 logs as 12.345678 sec.
    TLOG(kLogObserver, "Recording duration %lld.%06lld sec\r\n", static_cast<long long>(info.duration / 1000000),
         static_cast<long long>(info.duration % 1000000));
  }
  void onInfoEx(void*, const corva::MediaInfoEx& info) override {
    tools::logInfoEx(info, tools::InfoExTexts{LOG_TAG,
                                              "Recording duration %02d:%02d:%02d.%06d, wq#%d(%d), eq#%d(%d), "
                                              "meq#%d(%d), oq(n#%d, e#%d, nz#%zd, ez#%zd),  nohits#%u, "
                                              "mb.avail#%d/%d (free mem %.3fMB, cpu %.2f%%)\r\n",
                                              "\t", false});
  }
  void onEventRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) override {
    TLOG(kLogObserver, "Event Recording started @ \"%s\".\r\n", path.c_str());
  }
  void onEventRecordingCompleted(void*, corva::media_report_reason_t, const std::string& path) override {
    TLOG(kLogObserver, "Event Recording completed @ \"%s\".\r\n", path.c_str());
  }
  void queryNewFilePath(void*, corva::recording_mode_t mode, bool rear, bool sound, std::string& path) override {
    TLOG(kLogObserver, "queryNewFilePath: mode: %d, rear on %d, sound on %d, path: %s\r\n", mode, rear ? 1 : 0,
         sound ? 1 : 0, path.c_str());
  }
};

class MyPreviewObserver : public tools::AdasLogObserver {
 public:
  MyPreviewObserver() : AdasLogObserver(LOG_TAG, LOG_FILE) {}
  void onMotionDetected(int camera, int value) override {
    if (value != 0) TLOG(kLogApp, "image#%d, detected? %d\r\n", camera, value);
  }
};

class MyFrameObserver : public corva::ui::PreviewFrameObserver {
 public:
  void onFrame(int, const uint8_t*, int, int, int) override {}
};

// Runs on its own thread and owns the recording state, handling one queued command at a time.
// recording becomes true only when startRecording succeeds, and false only when stopRecording
// returns 0. Event commands are refused while it is false. swap alternates the argument order, so
// repeated 'w' keys send 1,0 then 0,1 and flip the surfaces back and forth.
void commandThread(const Handle& recorder, const std::shared_ptr<corva::MediaObserver>& observer,
                   const char* format, const Handle& preview) {
  bool recording = false;
  bool swap = true;
  for (;;) {
    int code = queue->waitCommand();
    switch (code) {
      case kRecorderExitNow:
        TLOG(kLogApp, "got kRecorderExitNow\r\n");
        // Drops commands still queued so that nothing runs after the exit. The event clip is
        // stopped before the main recording.
        queue->dropQueued();
        if (recording) {
          if (corva::isEventRecording(recorder)) corva::stopEventRecording(recorder);
          corva::stopRecording(recorder);
        }
        return;
      case kStartRecording:
        if (corva::startRecording(recorder, observer, nullptr, ma_strd_data_header_, tools::kStreamHeaderLength) >=
            0) {
          recording = true;
          TLOG(kLogApp, "recording started\n");
        } else {
          TLOG(kLogError, "start recording failed\r\n");
        }
        break;
      case kStopRecording:
        if (corva::stopRecording(recorder) == 0) recording = false;
        TLOG(kLogApp, "got kStopRecording, stopped? %d\r\n", recording);
        break;
      case kStartEventRecording: {
        if (!recording) {
          TLOG(kLogError, "not recording\r\n");
          break;
        }
        // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. The name becomes
        // event_YYYYMMDD_HHMMSS followed by the format as the extension.
        timespec wall{};
        clk::gettime(CLOCK_REALTIME, &wall);
        struct tm t {};
        clk::local(wall.tv_sec, &t);
        std::string path = corva::format("%s/event_%4d%02d%02d_%02d%02d%02d.%s", "/mnt/extsd/EVENT", t.tm_year + 1900,
                                         t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, format);
        if (corva::startEventRecording(recorder, path, ma_strd_data_header_, tools::kStreamHeaderLength) < 0)
          TLOG(kLogError, "start event recording failed!\r\n");
        break;
      }
      case kStopEventRecording:
        if (corva::isEventRecording(recorder)) corva::stopEventRecording(recorder);
        break;
      case kSwapPreviewSurfaces:
        if (swap)
          corva::ui::previewSwapSurfaces(preview, 1, 0);
        else
          corva::ui::previewSwapSurfaces(preview, 0, 1);
        swap = !swap;
        break;
      default:
        break;
    }
  }
}

// Prints the menu after each accepted command byte, echoing that byte after run has mapped 's' and
// 'b' to 'e'.
void print_menu(int c) {
  TLOG(kLogApp, "%s", kDashes);
  TLOG(kLogApp, "[Menu] = %c \n", c);
  for (const char* line : {"    w: swap preview surfaces\n", "    e: start event recording\n",
                           "    a: enable/disable ADAS\n", "    f: make PLIX queue full (test only)\n",
                           "    h: make PLIX queue half-full (test only)\n",
                           "    r: release PLIX queue full or half-full (test only)\n", "    x: exit\n"})
    __tlog0(kLogNotice, LOG_TAG, "%s", line);
  TLOG(kLogApp, "%s", kDashes);
}

// Reuses run's map, which is no longer needed after createRecorder, and clears it to hold only the
// five ADAS keys. Disabling needs no parameters. Enabling counts as on only when the call returns
// 0, so after a failed enable the next 'a' tries to enable again.
void toggleAdas(const Handle& preview, corva::KeyValueMap& map) {
  if (adas_enabled_) {
    TLOG(kLogNotice, "disable adas\n");
    adas_enabled_ = false;
    corva::ui::previewEnableADAS(preview, false);
    return;
  }
  TLOG(kLogNotice, "enable adas\n");
  map.clear();
  map["adas-gps-enabled"] = "0";
  map["adas-gsensor-enabled"] = "1";
  map["adas-force-default-view-angle"] = "1";
  map["adas-default-horz-view-angle"] = "105";
  map["adas-default-vert-view-angle"] = "63";
  adas_enabled_ = corva::ui::previewEnableADASWithParameters(preview, map) == 0;
}

// Builds the configuration that run passes to both createPreview and createRecorder, so these keys
// apply to both. The command-line camera ids reach the recorder only through addRecorderKeys.
void fillRecorderMap(corva::KeyValueMap& map, const char* format, int front, int rear, int rotation) {
  map.clear();
  map["rotation"] = corva::format("%d", rotation);
  map["enable-motion-detect"] = "0";
  map["enable-adas"] = "1";
  map["adas-gps-enabled"] = "0";
  map["adas-gsensor-enabled"] = "1";
  map["adas-force-default-view-angle"] = "0";
  map["adas-default-horz-view-angle"] = "54";
  map["adas-default-vert-view-angle"] = "39";
  map["adas-collision-avoidance-sensitivity"] = "0";
  map["adas-lane-departure-sensitivity"] = "0";
  tools::addRecorderKeys(map, tools::RecorderKeys{format, front, rear, !rear_disabled_, "alwa_", "19200", "120",
                                                  "20", kFrontBitrate, kRearBitrate, "high", "1", true, "10",
                                                  "250,250,250", "/data/fonts/GenBkBasB.ttf"});
}

// Base-10 parse; text that is not a number gives 0.
int decimal(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

}  // namespace

// Returns -1 on too few arguments, library init failure, equal camera ids or UI setup failure, and
// 0 otherwise, including when recorder creation fails.
int run(int argc, char** argv, CommandQueue& cmdq) {
  queue = &cmdq;
  // Reset so the poll loop starts enabled on every call.
  timer_running_ = true;
  clk::sleep_us(kStartPauseUs);
  __tlog0(kLogNotice, LOG_TAG, "\r\n");
  __tlog0(kLogNotice, LOG_TAG, "===start_info===: %s_%s_%s \r\n\r\n", "record_test", "2018.10.24", "v0.20.24");
  clk::sleep_us(kBannerPauseUs);
  // Needs the format, the front id, the rear id and the rotation after argv[0].
  if (argc < 5) {
    TLOG(kLogNotice,
         "USAGE: %s <avi|mp4> <front camera1 id> <rear camera2 id> <rotation>\nExample: %s avi 0 1 90\nto disable "
         "rear, %s avi 0 -1 90\n",
         argv[0], argv[0], argv[0]);
    return -1;
  }

  corva::KeyValueMap map;
  map["plix-qsize-max"] = "8192";
  map["plix-overwrite-if-exist"] = "1";
  map["plix-write-alignemnt"] = "8192";
  map["plix-cache-size"] = "1024";
  map["media-cache-size"] = "40960";
  // The library must be initialized before any UI, camera or recorder call below.
  if (corva::initialize(map) < 0) {
    TLOG(kLogError, "Corva init failed\n");
    return -1;
  }
  const char* format = argv[1];
  int front = decimal(argv[2]);
  int rear = decimal(argv[3]);
  // Equal ids are rejected; a negative rear id such as -1 switches the rear camera off.
  if (front == rear) {
    TLOG(kLogError, "Enter the different cameras.\r\n");
    return -1;
  }
  rear_disabled_ = rear < 0;
  int rotation = decimal(argv[4]);

  // From here on, SIGINT ends the poll loop instead of killing the process, so the shutdown
  // sequence still runs.
  signal(SIGINT, cancel_handler);
  TLOG(kLogApp, "rear is 1080p\r\n");

  map.clear();
  map["isp-camera-id"] = "0";
  map["lcd-dpi-x"] = "166.013071";
  map["lcd-dpi-y"] = "166.013071";
  map["system-font-size"] = "9";
  map["system-font-path"] = "/data/fonts/GenBasR.ttf";
  if (corva::ui::setup(map) < 0) return -1;
  // UI events run on this thread until cleanup, and the thread is joined only after cleanup at the
  // end.
  std::thread ui_thread([] { corva::ui::run(); });

  map.clear();
  // The camera map uses the fixed ids 0 and 1; the ids given on the command line go to the
  // recorder keys in fillRecorderMap.
  map["front-camera-id"] = "0";
  map["front-capture-buffers"] = "5";
  map["front-capture-resolution"] = "1080p";
  map["front-fps"] = "30";
  map["front-subchannel-rotation"] = corva::format("%d", rotation);
  if (!rear_disabled_) {
    map["rear-camera-id"] = "1";
    map["rear-capture-buffers"] = "5";
    map["rear-capture-resolution"] = "1080p";
    map["rear-fps"] = "30";
  }
  corva::configCameras(map);
  auto screen = corva::ui::getDefaultScreen();
  int width = corva::ui::screenWidth(screen);
  int height = corva::ui::screenHeight(screen);

  fillRecorderMap(map, format, front, rear, rotation);
  adas_enabled_ = true;

  auto window = corva::ui::createWindow("Live1");
  auto fixed = corva::ui::createFixed();
  corva::ui::containerAdd(window, fixed);
  auto preview = corva::ui::createPreview(0, map);
  corva::ui::setSize(preview, width, height);
  corva::ui::fixedPut(fixed, preview, 0, 0);
  corva::ui::screenAdd(screen, window);
  // The PIP takes a quarter of the screen, for example 400x240 on an 800x480 screen.
  corva::ui::previewSetPIPSize(preview, width / 2, height / 2);
  corva::ui::previewAlignPIPSurface(preview, static_cast<corva::ui::PositionType>(0),
                                    static_cast<corva::ui::PositionType>(2));

  corva::ui::setPreviewObserver(preview, std::make_shared<MyPreviewObserver>());
  corva::ui::setPreviewFrameObserver(preview, std::make_shared<MyFrameObserver>());
  corva::ui::previewSetAdasFrameMode(preview, 0);
  corva::ui::previewStart(preview);

  auto observer = std::make_shared<MyRecordingObserver>();
  // The recorder is created after the preview has started. If creation fails, the code skips
  // straight to the preview and UI shutdown.
  Handle recorder = corva::createRecorder("/mnt/extsd/DRIVING", map);
  TLOG(kLogApp, "recorder created %p\r\n", static_cast<void*>(recorder.get()));
  if (recorder == nullptr) {
    TLOG(kLogError, "recorder creation failed!\r\n");
  } else {
    tools::fillStreamHeader(ma_strd_data_header_);
    // recorder lives on run's stack and is passed by reference; both threads are joined before it
    // is destroyed.
    std::thread command_thread(commandThread, std::cref(recorder),
                               std::static_pointer_cast<corva::MediaObserver>(observer), format, preview);
    // The OSD loop receives the same running flag that the poll loop checks.
    std::thread osd_thread([&recorder] {
      tools::runOsd(recorder, timer_running_,
                    tools::OsdTexts{LOG_TAG, LOG_FILE, nullptr, " / pemlo test lib20 / 12H /11.9V"});
    });
    CommandFile commands(kCommandFile);
    // Writes '0' first so a byte left in the file from earlier is not replayed; the same reset
    // follows each accepted byte.
    commands.putChar('0');
    postCommand(kStartRecording);

    bool exit_now = false;
    while (!exit_now && timer_running_) {
      clk::sleep_us(kPollUs);
      int c = commands.getChar();
      // Any value at or below '0' counts as idle: -1 or 0 when there is no file or no byte, and
      // the '0' written back after each command.
      if (c <= '0') continue;
      commands.putChar('0');
      // 's' and 'b' are aliases for the event key, and the menu then shows 'e'.
      if (c == 's' || c == 'b') c = 'e';
      print_menu(c);
      switch (c) {
        case 'e':
        case 'E':
          postCommand(kStartEventRecording);
          break;
        case 'w':
        case 'W':
          postCommand(kSwapPreviewSurfaces);
          break;
        case 'a':
        case 'A':
          // ADAS toggling runs on this thread directly, not through the queue.
          toggleAdas(preview, map);
          break;
        case 'x':
        case 'X':
          exit_now = true;
          break;
        default:
          break;
      }
    }
    // Cleared here too because 'x' ends the loop with the flag still set. The OSD thread is joined
    // first, then the exit command lets commandThread stop any recording, and only then is the
    // recorder destroyed.
    timer_running_ = false;
    osd_thread.join();
    postCommand(kRecorderExitNow);
    command_thread.join();
    corva::destroyRecorder(recorder);
  }
  // Also reached when recorder creation failed. The preview stops before UI cleanup, and the UI
  // thread is joined only after cleanup.
  corva::ui::previewStop(preview);
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace record_test
