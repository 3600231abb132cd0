// Process-wide state of the phone-app server and its start-up steps.
//
// Threads: the main thread (start-up, then waits for a signal); civetweb's
// HTTP workers (every request; past the start-up latch one at a time under
// the router's router_mutex); the notification thread `run` (mev_notify.h).
// Globals two of them touch:
//   p_sys_init and the system-message driver: main uses them before the
//     latch opens; after it, workers only, under router_mutex.
//   p_sys_config, p_wifi_passport, g_config_valid, g_passport_valid: made
//     by main before the listener starts; then workers only, under
//     router_mutex.
//   the file lists (mev_list.h): workers and the notification thread; the
//     pointers atomic, their making and their items under mutex_mev_linkedlist;
//     a rebuild's emptying, walk and total list, and a file notification's
//     change with its total list, each whole under mutex_mev_rebuild (taken
//     first).
//   exit_flag: written by the signal handler, read by main.
#pragma once
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>

#include "config_record.h"
#include "httpkit.h"
#include "sys_msg.h"

extern SYS_INIT_DATA* p_sys_init;    // fetched once at start-up
extern _CONFIG_DATA* p_sys_config;   // the configuration cache
extern _ConfStruct p_wifi_passport;  // the Wi-Fi record cache
extern volatile sig_atomic_t exit_flag;
// Never locked, on purpose: the lists guard themselves with mutex_mev_linkedlist.
extern std::mutex mutex_fileList;
// The caches hold the controller's record only after a successful fetch.
extern bool g_config_valid;
extern bool g_passport_valid;

constexpr int g_HWObd = 0;
constexpr int g_folder_option = 0;
constexpr int kMevProcId = 8;

// Field ids of the server's commands.
enum : unsigned {
  SFIELD_MEVSERVER_REG_CLIENT = 12288,
  SFIELD_MEVSERVER_GET_SYSTEM_INITIAL = 12289,
  SFIELD_MEVSERVER_GET_CONFIG = 12290,
  SFIELD_MEVSERVER_SAVE_CONFIG = 12291,
  SFIELD_MEVSERVER_GET_FORMAT_READY = 12292,
  SFIELD_MEVSERVER_FORMAT = 12293,
  SFIELD_MEVSERVER_INIT_CONFIG = 12294,
  SFIELD_MEVSERVER_TIME_SET = 12295,
  SFIELD_MEVSERVER_GET_WIFI_PASSPORT = 12296,
  SFIELD_MEVSERVER_SET_WIFI_PASSPORT = 12297,
  SFIELD_MEVSERVER_START_DOWNLOAD = 12298,
  SFIELD_MEVSERVER_STOP_DOWNLOAD = 12299,
  SFIELD_MEVSERVER_START_VIDEO_REC = 12300,
  SFIELD_MEVSERVER_STOP_VIDEO_REC = 12301,
  SFIELD_MEVSERVER_START_VOD = 12305,
  SFIELD_MEVSERVER_STOP_VOD = 12306,
  SFIELD_MEVSERVER_START_LIVE = 12307,
  SFIELD_MEVSERVER_STOP_LIVE = 12308,
  SFIELD_MEVSERVER_START_STREAM = 12309,
  SFIELD_MEVSERVER_STOP_STREAM = 12310,
  SFIELD_MEVSERVER_START_CONFIG = 12311,
  SFIELD_MEVSERVER_STOP_CONFIG = 12312,
  SFIELD_MEVSERVER_START_MENU_VOD = 12313,
  SFIELD_MEVSERVER_STOP_MENU_VOD = 12314,
  SFIELD_MEVSERVER_START_MENU_LIVE = 12315,
  SFIELD_MEVSERVER_STOP_MENU_LIVE = 12316,
  SFIELD_MEVSERVER_START_MENU_CONFIG = 12317,
  SFIELD_MEVSERVER_STOP_MENU_CONFIG = 12318,
  SFIELD_MEVSERVER_EXIT_APP_BUTTON = 12319,
  SFIELD_MEVSERVER_EXIT_APP_BACK = 12320,
};

// Allocates and zeroes the records (step 1 and 10 of the start-up).
void mev_alloc_records();
void mev_free_records();
// Step 8: registration with the controller.
void mev_register();
// Steps 11, 12 and 13: the system-initial record.
void mev_get_sys_init();
void mev_register_and_get_sys_init();

// Device paths of the server.
constexpr const char kCardRoot[] = "/mnt/extsd";
constexpr const char kDocumentRoot[] = "/tmp/mevserver/www";

int mevserver_main();
