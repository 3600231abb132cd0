/*
 * Maps each HTTP request for the phone app to one row of a fixed table, matched on the target's
 * path with the query removed. A row either runs a generic Action, which writes one 32-bit
 * argument to a system field through ControlSystemData and appends an ok, fail or code reply, or a
 * special handler for configuration, lists, wifi, time, format and upload. my_handle_request logs
 * the request, refuses other sites' pages (403) and methods other than GET and POST (405), waits
 * until start-up opens the latch, then runs the row under router_mutex. Its result tells the
 * caller whether a reply was written.
 */
#include "mev_router.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log_line.h"
#include "mev_actions.h"
#include "mev_config.h"
#include "mev_list.h"
#include "mev_server.h"
#include "runner.h"
#include "sys_fields.h"

// Only the request line and the header names, never their values, joined by spaces; used for logs
// and refusals.
std::string mev_request_text(const httpkit::Request& req) {
  std::string text = req.request_line;
  for (const std::string& name : req.header_names) text += " " + name;
  return text;
}

namespace {

// One member of the action family.
struct Action {
  // The action's name in the stamp log line.
  const char* name;
  // The field's name as text, for the error line.
  const char* field_name;
  // The system field written.
  unsigned field_id;
  // The 32-bit value written to the field.
  int arg;
  // True: reply through mev_code_reply with the value and the outcome; false: the fixed ok or fail
  // reply.
  bool code_reply;
  // Chooses stderr over stdout for the error line.
  bool error_to_stderr;
  enum class Log { Stamp, Stream, None } log;
  const char* error_text;  // the error line's lead when it is not "Error : <field name>"
};

using Action_Log = Action::Log;

// Writes the argument as 4 bytes to the field; ok means ControlSystemData returned 0 or more. The
// error line and the reply both follow from that single result.
void run_action(const Action& a, httpkit::Request& req) {
  int32_t value = a.arg;
  switch (a.log) {
    case Action_Log::Stamp:
      Log_Line("[%s] %s  = %s \r\n", a.name, a.name, a.field_name);
      break;
    case Action_Log::Stream:
      fprintf(stderr, "_____________info_stream value=%d!!!\n", value);
      break;
    case Action_Log::None:
      break;
  }
  // The reply uses value as it stands after this call.
  const bool ok = ControlSystemData(a.field_id, reinterpret_cast<char*>(&value), sizeof value) >= 0;
  if (!ok) {
    FILE* to = a.error_to_stderr ? stderr : stdout;
    if (a.error_text != nullptr) fprintf(to, "Error : %s num=%d\r\n", a.error_text, a.field_id);
    else fprintf(to, "Error : %s num=%d\r\n", a.field_name, a.field_id);
    fflush(to);
  }
  if (a.code_reply) req.out += mev_code_reply(value, ok);
  else req.out += ok ? kMevOkReply : kMevFailReply;
}

// #field spells the constant's own name into field_name, and error_text stays null, so errors
// print that name.
#define ACTION(name, field, arg, code, err, log) \
  Action { name, #field, field, arg, code, err, Action_Log::log, nullptr }

const Action kStartMenuVod = ACTION("startMenuVod", SFIELD_MEVSERVER_START_MENU_VOD, 0, false, true, Stamp);
const Action kStopMenuVod = ACTION("stopMenuVod", SFIELD_MEVSERVER_STOP_MENU_VOD, 0, false, true, Stamp);
const Action kStartVod = ACTION("start_vod", SFIELD_MEVSERVER_START_VOD, 0, false, false, Stamp);
const Action kStopVod = ACTION("stop_vod", SFIELD_MEVSERVER_STOP_VOD, 0, false, false, Stamp);
const Action kStartMenuLive = ACTION("startMenuLive", SFIELD_MEVSERVER_START_MENU_LIVE, 0, false, true, Stamp);
const Action kStopMenuLive = ACTION("stopMenuLive", SFIELD_MEVSERVER_STOP_MENU_LIVE, 0, false, true, Stamp);
const Action kStartLive = ACTION("startLive", SFIELD_MEVSERVER_START_LIVE, 0, false, false, Stamp);
const Action kStopLive = ACTION("stopLive", SFIELD_MEVSERVER_STOP_LIVE, 0, false, false, Stamp);
const Action kStartStream = ACTION("start_stream", SFIELD_MEVSERVER_START_STREAM, 0, false, true, Stamp);
const Action kStopStream = ACTION("stop_stream", SFIELD_MEVSERVER_STOP_STREAM, 0, false, true, Stamp);
const Action kStartMenuConfig = ACTION("startMenuConfig", SFIELD_MEVSERVER_START_MENU_CONFIG, 0, true, false, Stamp);
const Action kStopMenuConfig = ACTION("stopMenuConfig", SFIELD_MEVSERVER_STOP_MENU_CONFIG, 0, true, false, Stamp);
const Action kStartConfig = ACTION("startConfig", SFIELD_MEVSERVER_START_CONFIG, 0, true, false, Stamp);
const Action kStopConfig = ACTION("stopConfig", SFIELD_MEVSERVER_STOP_CONFIG, 0, true, false, Stamp);
const Action kStartVideoRec = ACTION("startVideoRecording", SFIELD_MEVSERVER_START_VIDEO_REC, 0, true, false, Stamp);
const Action kStopVideoRec = ACTION("stopVideoRecording", SFIELD_MEVSERVER_STOP_VIDEO_REC, 0, true, false, Stamp);
const Action kExitAppButton = ACTION("exitAppButton", SFIELD_MEVSERVER_EXIT_APP_BUTTON, 0, true, false, Stamp);
const Action kExitAppBack = ACTION("exitAppBack", SFIELD_MEVSERVER_EXIT_APP_BACK, 0, true, false, Stamp);
const Action kStartDownload = ACTION("start_download", SFIELD_MEVSERVER_START_DOWNLOAD, 0, false, false, Stamp);
const Action kStopDownload = ACTION("stop_download", SFIELD_MEVSERVER_STOP_DOWNLOAD, 0, false, false, Stamp);
// The front stream, rear stream and conn_wifi actions write the same field and differ only in
// argument, log kind and error lead; their error line leads with error_text instead of the field
// name.
const Action kFrontStream{"info_stream", "SFIELD_MEVSERVER_START_DOWNLOAD", SFIELD_MEVSERVER_START_DOWNLOAD, 12, true,
                          false, Action_Log::Stream, "start_stream"};
const Action kRearStream{"info_stream", "SFIELD_MEVSERVER_START_DOWNLOAD", SFIELD_MEVSERVER_START_DOWNLOAD, 13, true,
                         false, Action_Log::Stream, "start_stream"};
const Action kConnWifi{"conn_wifi", "SFIELD_MEVSERVER_START_DOWNLOAD", SFIELD_MEVSERVER_START_DOWNLOAD, 20, true,
                       false, Action_Log::None, "conn_wifi"};

// Handlers beyond the generic Action; None marks a row that runs its Action.
enum class Special : uint8_t {
  None,
  SysInit,
  GetConfigXml,
  SaveConfig,
  FolderList,
  FileList,
  WifiRead,
  WifiWrite,
  HttpPort,
  GetConfig,
  TimeSet,
  FormatReady,
  Format,
  Nothing,
  UploadEnd,
};

// One request path: ev_line prints an ev line to stderr before the row runs; action, when set,
// takes precedence over special.
struct Row {
  const char* text;
  Special special;
  const Action* action;
  bool ev_line;
};

// Each row is one request path; no two rows share one.
const Row kRows[] = {
    {"/get_system_init.xml", Special::SysInit, nullptr, false},
    {"/get_config.xml", Special::GetConfigXml, nullptr, true},
    {"/save_config.xml", Special::SaveConfig, nullptr, true},
    {"/makefolderlist.xml", Special::FolderList, nullptr, true},
    {"/makefilelist.xml", Special::FileList, nullptr, true},
    {"/get_wifi_passport.xml", Special::WifiRead, nullptr, true},
    {"/set_wifi_passport.xml", Special::WifiWrite, nullptr, true},
    {"/get_httpport", Special::HttpPort, nullptr, false},
    {"/get_config", Special::GetConfig, nullptr, false},
    {"/set_time.xml", Special::TimeSet, nullptr, true},
    {"/get_format_ready.xml", Special::FormatReady, nullptr, false},
    {"/format.xml", Special::Format, nullptr, false},
    {"/startMenuVod.xml", Special::None, &kStartMenuVod, false},
    {"/stopMenuVod.xml", Special::None, &kStopMenuVod, false},
    {"/start_vod.xml", Special::None, &kStartVod, false},
    {"/stop_vod.xml", Special::None, &kStopVod, false},
    {"/startMenulive.xml", Special::None, &kStartMenuLive, false},
    {"/stopMenulive.xml", Special::None, &kStopMenuLive, false},
    {"/startLive.xml", Special::None, &kStartLive, false},
    {"/stopLive.xml", Special::None, &kStopLive, false},
    {"/start_stream.xml", Special::None, &kStartStream, false},
    {"/stop_stream.xml", Special::None, &kStopStream, false},
    {"/startMenuConfig.xml", Special::None, &kStartMenuConfig, false},
    {"/stopMenuConfig.xml", Special::None, &kStopMenuConfig, false},
    {"/startConfig.xml", Special::None, &kStartConfig, false},
    {"/stopConfig.xml", Special::None, &kStopConfig, false},
    {"/startVideoRecord.xml", Special::None, &kStartVideoRec, false},
    {"/stopVideoRecord.xml", Special::None, &kStopVideoRec, false},
    {"/exitAppButton.xml", Special::None, &kExitAppButton, false},
    {"/exitAppBack.xml", Special::None, &kExitAppBack, false},
    {"/exitApp.xml", Special::None, &kExitAppBack, false},
    {"/start_download.xml", Special::None, &kStartDownload, false},
    {"/stop_download.xml", Special::None, &kStopDownload, false},
    {"/front_stream.xml", Special::None, &kFrontStream, false},
    {"/rear_stream.xml", Special::None, &kRearStream, false},
    {"/update.do", Special::Nothing, nullptr, false},
    {"/upload_end.xml", Special::UploadEnd, nullptr, false},
    {"/upload_error.xml", Special::Nothing, nullptr, false},
    {"/conn_wifi.xml", Special::None, &kConnWifi, false},
};

// The path alone: an action named in the query or a header is no request
// for it.
const Row* find_row(const std::string& path) {
  // An exact, case-sensitive compare in table order, so "/startMenulive.xml" matches only with its
  // lower-case "l".
  for (const Row& r : kRows)
    if (path == r.text) return &r;
  return nullptr;
}

// "/get_config.xml?a=1" gives "/get_config.xml"; with no '?', find returns npos and the whole
// target is kept.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// One request at a time through the handlers, the caches and the driver.
std::mutex router_mutex;

// Guards latch_open; requests wait on latch_cv until start-up opens it.
std::mutex latch_mutex;
// Woken once, by mev_open_latch.
std::condition_variable latch_cv;
// Only ever set to true; once set, every later request passes at once.
bool latch_open = false;

// The predicate lets a request that arrives after opening pass straight through, and it covers
// spurious wake-ups.
void wait_latch() {
  std::unique_lock<std::mutex> l(latch_mutex);
  latch_cv.wait(l, [] { return latch_open; });
}

// For a request that carries a page of another site.
constexpr int kStatusForbidden = 403;
// For any method besides GET and POST; comes with an Allow header.
constexpr int kStatusBadMethod = 405;

// The app reads with GET and sends bodies with POST; nothing else acts.
bool method_ok(const std::string& method) { return method == "GET" || method == "POST"; }

// Replaces anything already in the output with the fail reply; only 405 sets the Allow header.
void refuse(httpkit::Request& req, int status, const char* why, const std::string& text) {
  fprintf(stderr, "refused (%s): %s\r\n", why, text.c_str());
  req.status = status;
  if (status == kStatusBadMethod) req.allow = "GET, POST";
  req.out = kMevFailReply;
}

// A failure is only logged; the upload_end row writes no reply either way.
void drop_caches() {
  // In-process by the runner: no shell. The page cache is only a hint.
  if (runner::system("echo 1 > /proc/sys/vm/drop_caches") != 0)
    fprintf(stderr, "upload_end: drop_caches failed\n");
}

// Runs a row; true when it wrote a reply.
bool run_row(const Row& row, httpkit::Request& req, const std::string& text) {
  // The ev number is always 0; only the wifi-write line ends in "\r\n".
  if (row.ev_line) fprintf(stderr, row.special == Special::WifiWrite ? "ev=%d,request=%s\r\n" : "ev=%d,request=%s\n", 0,
                           text.c_str());
  if (row.action != nullptr) {
    run_action(*row.action, req);
    return true;
  }
  // Each case that returns false has written nothing to req, and the caller sends no reply of its
  // own.
  switch (row.special) {
    case Special::SysInit:
      getSysInit(req);
      fprintf(stderr, "get_system_init End !!\n");
      return true;
    case Special::GetConfigXml:
      mev_config_reply(req);
      fprintf(stderr, "get_config End !!\n");
      return true;
    case Special::SaveConfig:
      mev_save_config(req);
      fprintf(stderr, "save_config End !!\n");
      return true;
    case Special::WifiRead:
      mev_wifi_read(req);
      return true;
    case Special::WifiWrite:
      mev_wifi_write(req);
      return true;
    case Special::HttpPort:
      // The controller never answers the port query: nothing is sent.
      return false;
    case Special::GetConfig:
      // Fills the configuration cache; its outcome is not written to this request.
      get_config();
      return false;
    case Special::TimeSet:
      mev_time_set(req);
      return true;
    case Special::FormatReady:
      get_format_ready(req);
      return true;
    case Special::Format:
      start_format(req);
      return true;
    case Special::UploadEnd:
      drop_caches();
      return false;
    case Special::FileList:
      mev_file_list_action(req);
      fprintf(stderr, "makefilelist End !!\n");
      return true;
    // The folder-list row prints its ev line and does nothing else.
    case Special::FolderList:
    case Special::Nothing:
    case Special::None:
      return false;
  }
  // Reached only by a value outside the enum.
  return false;
}

}  // namespace

// Compares the string as given, with no query stripping, so "/get_config.xml?a=1" is no match
// here.
bool mev_router_match(const std::string& path) { return find_row(path) != nullptr; }

// Set under latch_mutex before notify_all, so a waiter that has just checked the flag cannot miss
// the wake-up.
void mev_open_latch() {
  std::lock_guard<std::mutex> l(latch_mutex);
  latch_open = true;
  latch_cv.notify_all();
}

bool my_handle_request(httpkit::Request& req) {
  const std::string text = mev_request_text(req);
  fprintf(stderr, "REQ:[%s]\r\n", text.c_str());
  const Row* row = find_row(path_of(req.target));
  if (row == nullptr) {
    fprintf(stderr, "unknown req, ev=%d,request=%s\n", 0, text.c_str());
    // Unknown paths write nothing, and false leaves the request to the caller.
    return false;
  }
  // Origin and method are checked before the latch, so a refused request never waits for start-up.
  if (req.foreign_origin) {
    refuse(req, kStatusForbidden, "a page of another site", text);
    return true;
  }
  if (!method_ok(req.method)) {
    refuse(req, kStatusBadMethod, "method", text);
    return true;
  }
  // The latch comes before router_mutex, so requests held back at start-up do not hold the handler
  // lock.
  wait_latch();
  // Held for the whole row; for "/makefilelist.xml" that spans the rebuild's settle wait, 2 s by
  // default, so every other request waits too.
  std::lock_guard<std::mutex> l(router_mutex);
  return run_row(*row, req, text);
}
