// Records of the system-message channel between the phone-app server and
// the controller (key 0x36F9): the message, the system-initial record, the
// Wi-Fi record and the command numbers. Shared by both programs.
//
// The message crosses processes as its text: 536 bytes after the type word,
// with the target's offsets (cmd at 4, data at 20, length at 532, offset at
// 536 of the 540-byte message). Send and receive it with size
// SYS_MSG_SIZE.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int SYS_MSG_KEY = 0x36F9;
constexpr int SYS_MSG_DATA_SIZE = 512;
constexpr int SYS_MSG_TEXT_SIZE = 536;
constexpr int SYS_MSG_SIZE = 540;  // on the target: type word and text

struct SYS_MSG_BUF {
  long mtype;
  int32_t cmd;
  int32_t src;
  int32_t shmid;
  int32_t reserved;
  unsigned char data[SYS_MSG_DATA_SIZE];
  int32_t length;
  int32_t offset;
};
// Text offsets are the target's offsets minus its 4-byte type word.
static_assert(offsetof(SYS_MSG_BUF, cmd) == sizeof(long));
static_assert(offsetof(SYS_MSG_BUF, src) - offsetof(SYS_MSG_BUF, cmd) == 4);
static_assert(offsetof(SYS_MSG_BUF, shmid) - offsetof(SYS_MSG_BUF, cmd) == 8);
static_assert(offsetof(SYS_MSG_BUF, reserved) - offsetof(SYS_MSG_BUF, cmd) == 12);
static_assert(offsetof(SYS_MSG_BUF, data) - offsetof(SYS_MSG_BUF, cmd) == 16);
static_assert(offsetof(SYS_MSG_BUF, length) - offsetof(SYS_MSG_BUF, cmd) == 528);
static_assert(offsetof(SYS_MSG_BUF, offset) - offsetof(SYS_MSG_BUF, cmd) == 532);
static_assert(offsetof(SYS_MSG_BUF, offset) + 4 - offsetof(SYS_MSG_BUF, cmd) == SYS_MSG_TEXT_SIZE);
static_assert(SYS_MSG_SIZE - 4 == SYS_MSG_TEXT_SIZE);

// The system-initial record, answer of command 1001 (76 bytes).
struct SYS_INIT_DATA {
  int32_t system_sd;
  int32_t system_microsd;
  int32_t system_enable_obd;
  int32_t system_rearcam_connect;
  int32_t system_reqformat;
  int32_t system_obd_error;
  int32_t model_id;
  int32_t system_obd_version;
  int32_t formatfree;
  int32_t brand_flag;
  int32_t relativegsensor;
  int32_t voice_guidance;
  char system_rootfs[16];
  char system_rearcam[8];
  int32_t rear_type;
};
static_assert(sizeof(SYS_INIT_DATA) == 76);
static_assert(offsetof(SYS_INIT_DATA, system_rearcam_connect) == 12);
static_assert(offsetof(SYS_INIT_DATA, model_id) == 24);
static_assert(offsetof(SYS_INIT_DATA, formatfree) == 32);
static_assert(offsetof(SYS_INIT_DATA, brand_flag) == 36);
static_assert(offsetof(SYS_INIT_DATA, relativegsensor) == 40);
static_assert(offsetof(SYS_INIT_DATA, voice_guidance) == 44);
static_assert(offsetof(SYS_INIT_DATA, system_rootfs) == 48);
static_assert(offsetof(SYS_INIT_DATA, system_rearcam) == 64);
static_assert(offsetof(SYS_INIT_DATA, rear_type) == 72);

// The Wi-Fi record of commands 1009 and 1010 (36 bytes).
struct _ConfStruct {
  char ssid[16];      // zero-padded
  char password[16];  // zero-padded
  int32_t wifi_channel;
};
static_assert(sizeof(_ConfStruct) == 36);
static_assert(offsetof(_ConfStruct, password) == 16);
static_assert(offsetof(_ConfStruct, wifi_channel) == 32);

// Commands of the phone-app server to the controller.
enum : int32_t {
  SYS_MSG_MEVSERVER_REG_CLIENT = 1000,
  SYS_MSG_MEVSERVER_SYSTEM_INITIAL = 1001,
  SYS_MSG_MEVSERVER_GET_HTTP_PORT = 1002,
  SYS_MSG_MEVSERVER_GET_CONFIG = 1003,
  SYS_MSG_MEVSERVER_SAVE_CONFIG = 1004,
  SYS_MSG_MEVSERVER_GET_FORMAT_READY = 1005,
  SYS_MSG_MEVSERVER_FORMAT = 1006,
  SYS_MSG_MEVSERVER_INIT_CONFIG = 1007,
  SYS_MSG_MEVSERVER_TIME_SET = 1008,
  SYS_MSG_MEVSERVER_GET_WIFI_PASSPORT = 1009,
  SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT = 1010,
  SYS_MSG_MEVSERVER_START_DOWNLOAD = 1011,
  SYS_MSG_MEVSERVER_STOP_DOWNLOAD = 1012,
  SYS_MSG_MEVSERVER_START_VIDEO_REC = 1013,
  SYS_MSG_MEVSERVER_STOP_VIDEO_REC = 1014,
  SYS_MSG_MEVSERVER_FIRMWARE_START = 1015,
  SYS_MSG_MEVSERVER_FIRMWARE_END = 1016,
  SYS_MSG_MEVSERVER_FIRMWARE_ERROR = 1017,
  SYS_MSG_MEVSERVER_START_VOD = 1018,
  SYS_MSG_MEVSERVER_STOP_VOD = 1019,
  SYS_MSG_MEVSERVER_START_LIVE_STREAM = 1020,
  SYS_MSG_MEVSERVER_STOP_LIVE_STREAM = 1021,
  SYS_MSG_MEVSERVER_START_STREAM = 1022,
  SYS_MSG_MEVSERVER_STOP_STREAM = 1023,
  SYS_MSG_MEVSERVER_START_CONFIG = 1024,
  SYS_MSG_MEVSERVER_STOP_CONFIG = 1025,
  SYS_MSG_MEVSERVER_START_MENU_VOD = 1026,
  SYS_MSG_MEVSERVER_STOP_MENU_VOD = 1027,
  SYS_MSG_MEVSERVER_START_MENU_LIVE = 1028,
  SYS_MSG_MEVSERVER_STOP_MENU_LIVE = 1029,
  SYS_MSG_MEVSERVER_START_MENU_CONFIG = 1030,
  SYS_MSG_MEVSERVER_STOP_MENU_CONFIG = 1031,
  SYS_MSG_MEVSERVER_EXIT_APP_BUTTON = 1032,
  SYS_MSG_MEVSERVER_EXIT_APP_BACK = 1033,
};
