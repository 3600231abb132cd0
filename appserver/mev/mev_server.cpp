/*
 * Holds the phone-app server's process-wide records and runs its start-up and shutdown.
 * mevserver_main zeroes the records, installs signal handlers and starts the HTTP listener with
 * the router's match and handler. It then starts the system-message driver, registers, starts the
 * detached notification thread and fetches the system-initial record, and only then opens the
 * router latch. After that, main only polls exit_flag, which the signal handler sets, and then
 * stops the server and frees the lists and records.
 */
#include "mev_server.h"

#include <pthread.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "clock.h"
#include "devroot.h"
#include "mev_list.h"
#include "mev_notify.h"
#include "mev_router.h"
#include "sys_drv.h"
#include "sys_fields.h"

SYS_INIT_DATA* p_sys_init = nullptr;
_CONFIG_DATA* p_sys_config = nullptr;
_ConfStruct p_wifi_passport{};
volatile sig_atomic_t exit_flag = 0;
std::mutex mutex_fileList;
bool g_config_valid = false;
bool g_passport_valid = false;

namespace {

constexpr int kModelRewritten = 20;
constexpr int kModelReported = 19;
constexpr uint64_t kServeSliceMs = 200;

// Re-installs itself first, so a platform that resets the handler on delivery still routes the
// next signal here. SIGCHLD only reaps every exited child without blocking; any other signal
// stores its number, which ends main's loop.
void signal_handler(int sig) {
  signal(sig, signal_handler);
  if (sig == SIGCHLD) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return;
  }
  exit_flag = sig;
}

}  // namespace

// Allocates only on the first call, but every call zeroes all three records and marks both caches
// invalid.
void mev_alloc_records() {
  if (p_sys_init == nullptr) p_sys_init = static_cast<SYS_INIT_DATA*>(calloc(1, sizeof(SYS_INIT_DATA)));
  if (p_sys_config == nullptr) p_sys_config = static_cast<_CONFIG_DATA*>(calloc(1, sizeof(_CONFIG_DATA)));
  memset(p_sys_init, 0, sizeof *p_sys_init);
  memset(p_sys_config, 0, sizeof *p_sys_config);
  memset(&p_wifi_passport, 0, sizeof p_wifi_passport);
  g_config_valid = false;
  g_passport_valid = false;
}

void mev_free_records() {
  free(p_sys_init);
  free(p_sys_config);
  p_sys_init = nullptr;
  p_sys_config = nullptr;
}

void mev_register() {
  // ControlSystemData refuses a count of 0, so registration sends a single zero byte.
  char one = 0;
  ControlSystemData(SFIELD_MEVSERVER_REG_CLIENT, &one, 1);
}

void mev_register_and_get_sys_init() {
  mev_register();
  mev_get_sys_init();
}

void mev_get_sys_init() {
  SYS_INIT_DATA rec{};
  if (ControlSystemData(SFIELD_MEVSERVER_GET_SYSTEM_INITIAL, reinterpret_cast<char*>(&rec), sizeof rec) < 0)
    printf("Error [SFIELD_MEVSERVER_GET_SYSTEM_INITIAL] : num=%d\r\n", SFIELD_MEVSERVER_GET_SYSTEM_INITIAL);
  *p_sys_init = rec;
  // Model id 20 is stored as 19 before the log line or any reader sees it.
  if (p_sys_init->model_id == kModelRewritten) p_sys_init->model_id = kModelReported;
  const SYS_INIT_DATA* s = p_sys_init;
  printf(
      "SD[%d] microSD[%d] OBD[%d] RCAM[%d] FORMAT[%d] OBD_ERROR[%d] MODEL[%d][%.16s][%d][%.8s] formatfree[%d]nelo[%d] "
      "rearType[%d]",
      s->system_sd, s->system_microsd, s->system_enable_obd, s->system_rearcam_connect, s->system_reqformat,
      s->system_obd_error, s->model_id, s->system_rootfs, s->system_obd_version, s->system_rearcam, s->formatfree,
      s->brand_flag, s->rear_type);
  printf("End getSysInitFromServer\r\n");
  fflush(stdout);
}

int mevserver_main() {
  mev_alloc_records();
  for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGKILL}) signal(sig, signal_handler);

  httpkit::Options opts;
  const char* port = getenv("MEVSERVER_PORT");
  // An unset or empty MEVSERVER_PORT keeps the default port of httpkit::Options.
  if (port != nullptr && port[0] != '\0') opts.port = port;
  printf("Starting web server on port %s\n", opts.port.c_str());
  fflush(stdout);
  // A dedicated, empty document root: nothing but the card is served.
  opts.document_root = devroot::path(kDocumentRoot);
  opts.card_root = devroot::path(kCardRoot);
  std::error_code ec;
  // The error_code overload keeps a failure from throwing; start-up goes on either way.
  std::filesystem::create_directories(opts.document_root, ec);

  httpkit::Server server;
  // Requests can arrive from here on, but the router holds them until mev_open_latch.
  if (!server.start(opts, mev_router_match, my_handle_request)) {
    printf("Failed to create listener\n");
    return 1;
  }
  mev_open_notifications();
  if (SysDrvInit(kMevProcId) != 0) {
    printf("System message driver initialize failed.\n");
    fflush(stdout);
    exit(1);
  }
  mev_register();
  pthread_t notify_thread;
  if (pthread_create(&notify_thread, nullptr, run, nullptr) != 0) {
    printf("n ERROR creating thread 1");
    fflush(stdout);
    return 1;
  }
  // Not stopped at exit: the process end ends it.
  pthread_detach(notify_thread);
  // Fetched while the latch is still closed; once it opens, only request handlers use p_sys_init
  // and the driver.
  mev_get_sys_init();
  mev_open_latch();

  while (exit_flag == 0) clk::sleep_ms(kServeSliceMs);
  printf("Exiting on signal %d ...", static_cast<int>(exit_flag));
  fflush(stdout);
  server.stop();
  FreeMEVList();
  mev_free_records();
  return 0;
}
