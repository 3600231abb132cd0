/*
 * Prints usage, starts the platform, turns the command-line arguments into the key-value map the
 * platform's file encoder takes, and runs that encoder on the raw-frame file until the user
 * presses x or input ends. fillEncoderMap checks the pixel format, the height and the encoding
 * type, then adds fixed H264 settings. run creates, starts, stops and destroys the encoder only
 * when that map was accepted. Whenever platform start-up succeeded, run finalizes the platform and
 * returns 0.
 */
#include "yuv_encoder.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "corva.h"
#include "recording_tool.h"

#define LOG_TAG ""
#define LOG_FILE "yuv_encoder"

namespace yuv_encoder {

namespace {

const char kDashes[] = "------------------------------------------------------\n";

// The frame height names the resolution; nothing else is accepted.
const char* resolutionOf(long height) {
  switch (height) {
    case 360:
      return "360p";
    case 480:
      return "480p";
    case 720:
      return "720p";
    case 1080:
      return "1080p";
    case 1440:
      return "1440p";
    // Any other height, such as 1200, gives null, which fillEncoderMap reports as an unsupported
    // size.
    default:
      return nullptr;
  }
}

void printMenu() {
  printf("%s[Menu]\n", kDashes);
  fflush(stdout);
  __tlog0(kLogNotice, LOG_TAG, "    x: exit\n");
  printf("%s", kDashes);
  fflush(stdout);
}

// Fills the encoder map; false (after its message) for refused arguments.
bool fillEncoderMap(corva::KeyValueMap& map, int argc, char** argv) {
  // Reads argv[2] to argv[5] without checking, so argc must be at least 6; run returns before
  // calling here otherwise.
  const char* format = argv[2];
  map["file-type"] = "video";
  map["in-format"] = format;
  if (strcasecmp(format, "YUV420") != 0 && strcasecmp(format, "NV12") != 0) {
    TLOG(kLogError, "format \"%s\" not supported\n", format);
    return false;
  }
  map["in-width"] = argv[3];
  map["in-height"] = argv[4];
  // strtol has no error check: "abc" parses as 0, and "1080abc" parses as 1080. Only the height
  // decides the resolution, so 960x720 and 1280x720 both give "720p".
  long height = strtol(argv[4], nullptr, 10);
  const char* resolution = resolutionOf(height);
  if (resolution == nullptr) {
    TLOG(kLogError, "%dx%d size not supported\n", static_cast<int>(strtol(argv[3], nullptr, 10)),
         static_cast<int>(height));
    return false;
  }
  // The seventh argument is optional; without it the encoding type is H264.
  const char* type = argc > 6 ? argv[6] : "H264";
  map["fps"] = argv[5];
  map["encoding-type"] = type;
  if (strcasecmp(type, "H264") != 0 && strcasecmp(type, "H265") != 0) {
    TLOG(kLogError, "\"%s\" not supported encoding type\n", type);
    return false;
  }
  // Copies the type exactly as typed, so "h264" stays lower case here.
  map["vencoder-type"] = map["encoding-type"];
  // H265 passes the check above, so it is refused here with its own message.
  if (strcasecmp(type, "H265") == 0) {
    TLOG(kLogError, "H265 currently not supported\n");
    return false;
  }
  map["h264-profile"] = "high";
  map["h264-level"] = "level51";
  map["resolution"] = resolution;
  map["bitrate"] = corva::format("%d", 10000000);
  // The framerate and keyframe interval stay 30 whatever fps was given on the command line; only
  // "fps" carries argv[5].
  map["h264-framerate"] = corva::format("%d", 30);
  map["h264-enable-cabac"] = "1";
  map["h264-min-qp"] = "10";
  map["h264-max-qp"] = "31";
  map["h264-keyframe-interval"] = corva::format("%d", 30);
  map["h264-enable-fixqp"] = "0";
  map["h264-fix-iqp"] = "10";
  map["h264-fix-pqp"] = "20";
  return true;
}

}  // namespace

int run(int argc, char** argv, TTYRaw& tty) {
  printf("USAGE: yuv_encoder <yuv file path> <format> <width> <height> <fps> [encoding type]\n");
  printf("       format: YUV420, NV12\n");
  printf("       encoding type (optional): H264\n");
  fflush(stdout);
  // Usage is printed on every run; with fewer than five arguments after the program name, the
  // platform is never touched.
  if (argc < 6) return -1;

  if (tools::initializePlatform("1024") < 0) {
    TLOG(kLogError, "Corva init failed\n");
    return -1;
  }
  corva::KeyValueMap map;
  if (fillEncoderMap(map, argc, argv)) {
    auto encoder = corva::createFileEncoder(argv[1], map);
    if (encoder != nullptr) {
      corva::startFileEncoding(encoder);
      for (;;) {
        printMenu();
        int key = tty.tty_getchar();
        // Clearing bit 0x20 folds ASCII case, so 'x' (0x78) and 'X' (0x58) both stop; a negative
        // result from the terminal also ends the loop.
        if (key < 0 || (key & ~0x20) == 'X') break;
      }
      // Encoding is stopped before the encoder is destroyed.
      corva::stopFileEncoding(encoder);
      corva::destroyFileEncoder(encoder);
    }
  }
  // Also reached when the arguments were refused or creation failed; the result is still 0.
  corva::finalize();
  return 0;
}

}  // namespace yuv_encoder
