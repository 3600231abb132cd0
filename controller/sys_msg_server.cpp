/*
 * Serves the system message queue shared with the media server. MsgTask receives one message at a
 * time through MsgTask_Serve_One and passes it to HandlerSysMsg, which runs each command under
 * Tick_Words_Lock. Data answers go into the requester's slot of the shared area, and the reply
 * message on the same queue is addressed to the requester. Init_SharedMemory_v3start has to run
 * first, because the queue and area ids stay -1 until it sets them. A config change copies the
 * record under v3Cfg_Run_Lock and publishes it to every store, then may start a card format or the
 * reboot flow.
 */
#include "sys_msg_server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "card_flow.h"
#include "clock.h"
#include "config_change.h"
#include "config_files.h"
#include "config_print.h"
#include "config_record.h"
#include "config_validate.h"
#include "controller_globals.h"
#include "gpio.h"
#include "gps_module.h"
#include "gui_words.h"
#include "ipc_wrappers.h"
#include "led.h"
#include "log_line.h"
#include "mevserver_client.h"
#include "model_table.h"
#include "order_cells.h"
#include "page_init.h"
#include "plix_cfg_file.h"
#include "power_flows.h"
#include "rear_camera.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "rtc_clock.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "step_records.h"
#include "threads.h"
#include "v3start.h"
#include "wifi.h"

// Queue id, used both for receiving and for replies; -1 until Init_SharedMemory_v3start sets it.
int startQId = -1;
int startMId = -1;
int gSysMsgId = -1;
// Flags of the last comparison made by save_config; its format, reboot and record fields decide
// what follows a stored record.
_CONFIG_CHECK_REBOOT Load_config_check;

namespace {

// Only senders 2 to 10 own a slot, nine in all; slot_offset maps sender 2 to offset 0.
constexpr int kFirstSlotSrc = 2;
constexpr int kLastSlotSrc = 10;
// A SYSTEM_INITIAL request must be exactly this long, and the answer is written at this length.
constexpr int kInitDataLen = 76;
constexpr int kPassportLen = 36;
constexpr int kWordLen = 4;
constexpr int kHttpPortLen = 2;
// The time text is copied into a buffer one byte longer, so it always ends in a zero.
constexpr int kTimeTextMax = 31;  // and its terminator
// The first three consecutive receive failures are silent; the fourth and later ones are logged.
constexpr int kReceiveFailQuiet = 3;
constexpr int kReceiveFailPauseMs = 10;
constexpr int kWifiFieldLen = 16;
// A format flag of 4 counts as finished, so a new format may start, just as at 0.
constexpr int kWifiFormatDone = 4;
constexpr int kRegistrationClient = 3;
constexpr int kRearType720 = 720;

bool slot_src(int src) { return src >= kFirstSlotSrc && src <= kLastSlotSrc; }

// Commands whose answer goes into the requester's slot of the area.
bool data_reply_cmd(int cmd) {
  // True for the commands answered through a slot: the ones listed plus the whole START_VOD to
  // STOP_MENU_CONFIG range that view_change serves. HandlerSysMsg rejects these when the sender
  // has no slot.
  switch (cmd) {
    case SYS_MSG_MEVSERVER_SYSTEM_INITIAL:
    case SYS_MSG_MEVSERVER_GET_HTTP_PORT:
    case SYS_MSG_MEVSERVER_GET_CONFIG:
    case SYS_MSG_MEVSERVER_SAVE_CONFIG:
    case SYS_MSG_MEVSERVER_GET_FORMAT_READY:
    case SYS_MSG_MEVSERVER_GET_WIFI_PASSPORT:
    case SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT:
    case SYS_MSG_MEVSERVER_START_DOWNLOAD:
    case SYS_MSG_MEVSERVER_STOP_DOWNLOAD:
      return true;
    default:
      return cmd >= SYS_MSG_MEVSERVER_START_VOD && cmd <= SYS_MSG_MEVSERVER_STOP_MENU_CONFIG;
  }
}

// Example: sender 5 writes at 3 x kIpcSlotSize.
int slot_offset(int src) { return (src - kFirstSlotSrc) * kIpcSlotSize; }

// Every handled command is a sign of life of the phone app.
int link_ending() {
  // Writes '2' to the shared char, restarts the Wi-Fi idle timer and marks the app active. The 1
  // it returns is what MsgTask_Serve_One counts as handled.
  Wchar_shm_s_to_w('2');
  Wifi_Reset_Idle_Timer();
  Wifi_Set_App_Active(1);
  Log_Line("[v3start] Wifi HandlerSysMsg Conn_Ok. RunTimer_1sec.wifi_onn=0 ");
  return 1;
}

// The answer into the requester's slot; src was checked before acting.
int data_reply(SYS_MSG_BUF* msg, const void* data, int len) {
  // The offset travels in the queue reply, so the requester knows where its answer lies.
  msg->offset = slot_offset(msg->src);
  ShareMemWriteByMid(startMId, msg->offset, data, len);
  Log_Line("[v3start] pMsg->length[%d]\r\n", msg->length);
  return link_ending();
}

void short_reply_inline(SYS_MSG_BUF* msg) {
  const int32_t one = 1;
  // The short answer is one 32-bit word holding 1, in the message data.
  msg->length = kWordLen;
  memcpy(msg->data, &one, sizeof one);
}

int short_data_reply(SYS_MSG_BUF* msg) {
  short_reply_inline(msg);
  return data_reply(msg, msg->data, kWordLen);
}

void live_vod_off() {
  Wifi_Live_Cmd = 0;
  Wifi_Vod_Cmd = 0;
}

void stop_with_wifi_leds() {
  Stop_Order_live_rec_All();
  Led_W_Blu.mode = 3;
  Led_W_Red.mode = 3;
}

void start_wifi_format() {
  // Any other pending value means a format is under way, so the request is dropped. Starting one
  // sets the flag to 1 and zeroes its count.
  const int pending = SdFormat_from_Wifi_Flag.load();
  if (pending != 0 && pending != kWifiFormatDone) return;
  SdFormat_from_Wifi_Flag = 1;
  SdFormat_from_Wifi_Count = 0;
}

// The caller holds Tick_Words_Lock or is the tick.
void start_reboot_flow(int save_cfg) {
  // A reboot flow already running is left alone, so a second request neither restarts its count
  // nor changes save_cfg. save_config passes 1; the server and GUI paths pass 0.
  if (State_Flag.reboot != 0) return;
  Count_Step.reboot = 0;
  PoffBoot_exit_rec = 1;
  PoffBoot_save_cfg = save_cfg;
  PoffBoot_type_set = 0;
  State_Flag.reboot = 1;
}

// The running record, published and written to every place. The caller
// holds v3Cfg_Run_Lock.
void store_running_record_locked(const _CONFIG_DATA* rec) {
  // The record is copied and its checksum set, and then converted into the run tables. Only after
  // that are the same bytes written to the shared packet, tmp, card and NAND, followed by the
  // derived files and the printout.
  memcpy(&v3Cfg_Run_, rec, sizeof v3Cfg_Run_);
  const uint32_t sum = getCheckSum(&v3Cfg_Run_);
  if (sum != v3Cfg_Run_.checksum) v3Cfg_Run_.checksum = sum;
  Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&v3Cfg_Run_);
  Write_shm_packet_cfg(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_tmp(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_Card(bytes, CONFIG_DATA_SIZE);
  ZV_Write_Config_to_Nand(bytes, CONFIG_DATA_SIZE);
  After_Coversion_save_file(&v3Cfg_Run_, CONFIG_DATA_SIZE);
  Make_Data_plix_cfg_file();
  Config_Print(&v3Cfg_Run_);
}

void after_record_applied() {
  // Called after v3Cfg_Run_Lock is released. The LCD pages are reset only when the LCD is in use.
  Set_Security_Led_State_Now();
  if (Use_LCD_Disp == 1) Init_Value_PageID_All();
}

// A Wi-Fi text field: at most 16 bytes of text, zero-padded.
void copy_wifi_field(char* dst, const char* src) {
  // strnlen caps the length at 16, so a 16-byte source keeps no terminator. The memset clears the
  // old tail: "abc" leaves 3 bytes and 13 zeros.
  const size_t n = strnlen(src, kWifiFieldLen);
  memset(dst, 0, kWifiFieldLen);
  memcpy(dst, src, n);
}

// The password is shown by its length only.
std::string masked(const char* field) { return std::string(strnlen(field, kWifiFieldLen), '*'); }

int system_initial(SYS_MSG_BUF* msg) {
  // The answer starts from a zeroed SYS_INIT_DATA with fixed capability flags. The rear camera
  // counts as connected only with two channels set, front-only off and a connection state of 1.
  if (msg->length != kInitDataLen) return -1;
  Log_Line("[v3start]::SYS_MSG_MEVSERVER_SYSTEM_INITIAL\r");
  SYS_INIT_DATA d;
  memset(&d, 0, sizeof d);
  d.system_sd = 1;
  d.system_rearcam_connect =
      (Set_Rear_2Ch == 1 && v3Cfg_Run_.front_1ch_only == 0 && G_rcam_conn_.state == 1) ? 1 : 0;
  d.model_id = Get_Wifi_Model_Id(Cfg_Model_Number);
  d.formatfree = 1;
  d.brand_flag = 0;
  d.relativegsensor = 0;
  d.voice_guidance = 1;
  snprintf(d.system_rootfs, sizeof d.system_rootfs, "%s", kV3start_Fw_Text);
  // rear_type is 1 only for the 720 camera type and 0 for every other type.
  d.rear_type = Rear_Camera_Type == kRearType720 ? 1 : 0;
  memcpy(msg->data, &d, sizeof d);
  Log_Line("[v3start]::SYS_MSG_MEVSERVER_SYSTEM_INITIAL sys.relativegsensor=%d [%s][%s] [END] len=%d\r\n",
           d.relativegsensor, d.system_rootfs, d.system_rearcam, msg->length);
  return data_reply(msg, msg->data, kInitDataLen);
}

int save_config(SYS_MSG_BUF* msg) {
  // isValid_config_data repairs the received copy in place and returns how many fields it fixed.
  if (msg->length != CONFIG_DATA_SIZE) return -1;
  Log_Line("[v3start]::SYS_MSG_MEVSERVER_SAVE_CONFIG pMsg->length[%d] sizeof(CONFIG_DATA)[%d]\r\n", msg->length,
           CONFIG_DATA_SIZE);
  _CONFIG_DATA rec;
  memcpy(&rec, msg->data, sizeof rec);
  const int repaired = isValid_config_data(&rec);
  if (repaired > 0) Log_Line("[v3start] vsValid_config_err=%d \r\n", repaired);
  int n;
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    // A positive n means the record differs from the running one. It is stored while the lock is
    // still held, so no other thread reads a half-applied record.
    n = Compare_Config_Data_for_Reboot(&rec, &v3Cfg_Run_, &Load_config_check);
    Log_Line("[v3start] Compare nRet=%d notuse=%d change=%d record=%d reboot=%d format=%d \r\n", n,
             Load_config_check.notuse, Load_config_check.change, Load_config_check.record, Load_config_check.reboot,
             Load_config_check.format);
    if (n > 0) store_running_record_locked(&rec);
  }
  // Format comes before reboot, and reboot before record; a record change is only logged. The
  // reboot here asks for the config to be saved.
  if (n > 0) {
    after_record_applied();
    if (Load_config_check.format >= 1) {
      Log_Line("[[v3start] Load_config_check.format=%d Format Start Now. \r\n", Load_config_check.format);
      start_wifi_format();
    } else if (Load_config_check.reboot >= 1) {
      Log_Line("[v3start] Load_config_check.reboot=%d reboot Now. \r\n", Load_config_check.reboot);
      start_reboot_flow(1);
    } else if (Load_config_check.record >= 1) {
      Log_Line("[v3start] Load_config_check.record=%d record Start again. \r\n", Load_config_check.record);
    }
  }
  // The answer echoes msg->data as received, not the repaired copy.
  return data_reply(msg, msg->data, CONFIG_DATA_SIZE);
}

int time_set(SYS_MSG_BUF* msg) {
  Log_Line("[v3start]::SYS_MSG_MEVSERVER_TIME_SET\r");
  // Accepts 1 to 31 bytes of text.
  if (msg->length < 1 || msg->length > kTimeTextMax) return -1;
  char text[kTimeTextMax + 1] = {};
  memcpy(text, msg->data, static_cast<size_t>(msg->length));
  const time_t set = ServerTime_to_Rtc_SetTime(text);
  // The GPS time is taken from a copy of GpsHd.
  Gps_PsData gps = GpsHd;
  const time_t gps_t = Make_time_t_value_from_GpsTime__at_TimeSync(&gps);
  // Both clocks must be positive. The gap (server minus GPS) becomes an offset id, and only an id
  // that differs from the menu's time_gmt changes the record. With only the change flag set, that
  // change starts neither a format nor a reboot.
  if (set > 0 && gps_t > 0) {
    // Two clocks up to a century apart differ by more than an int holds.
    const long long gap = std::clamp<long long>(set - gps_t, INT_MIN, INT_MAX);
    const int id = Make_GpsOffset_id_from_TimeGap(static_cast<int>(gap));
    if (id != Cfg_T11_HmMenu_.time_gmt) {
      // The copy is taken under the lock and changed outside it; Change_Config_from_Server stores
      // it under the lock again.
      _CONFIG_DATA copy;
      {
        std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
        copy = v3Cfg_Run_;
      }
      copy.time_gmt = id;
      Log_Line("[v3start]::Server TimeSet, Change time_gmt=%d Server Time \r\n", id);
      _CONFIG_CHECK_REBOOT chk{};
      chk.change = 1;
      Change_Config_from_Server(&copy, &chk);
    }
  }
  Log_Line("[v3start]::SYS_MSG_MEVSERVER_TIME_SET = %s [END] \r\n", text);
  // No slot is written here; the requester gets only the queue reply.
  return link_ending();
}

int get_passport(SYS_MSG_BUF* msg) {
  // A 36-byte request. The Wi-Fi fields are read under the lock and zero-padded to 16 bytes.
  if (msg->length != kPassportLen) return -1;
  _ConfStruct c;
  memset(&c, 0, sizeof c);
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    copy_wifi_field(c.ssid, v3Cfg_Run_.wifi_ssid);
    copy_wifi_field(c.password, v3Cfg_Run_.wifi_password);
    c.wifi_channel = v3Cfg_Run_.wifi_channel;
  }
  memcpy(msg->data, &c, sizeof c);
  Log_Line("[v3start] passport.SSID[%.16s]\n", c.ssid);
  Log_Line("[v3start] passport.WPA[%s]\n", masked(c.password).c_str());
  return data_reply(msg, msg->data, kPassportLen);
}

int set_passport(SYS_MSG_BUF* msg) {
  // With the reboot flag set, the new SSID, password and channel lead Change_Config_from_Server
  // into the reboot flow with save_cfg 0. The answer echoes the request.
  if (msg->length != kPassportLen) return -1;
  Log_Line("[v3start]::SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT pMsg->length[%d]\r\n", msg->length);
  _ConfStruct c;
  memcpy(&c, msg->data, sizeof c);
  _CONFIG_DATA copy;
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    copy = v3Cfg_Run_;
  }
  Log_Line("[v3start] Conf_wifi ssid=%.16s pass=%s ", c.ssid, masked(c.password).c_str());
  copy_wifi_field(copy.wifi_ssid, c.ssid);
  copy_wifi_field(copy.wifi_password, c.password);
  copy.wifi_channel = c.wifi_channel;
  Log_Line("[v3start] tmp_config ssid=%.16s pass=%s ", copy.wifi_ssid, masked(copy.wifi_password).c_str());
  _CONFIG_CHECK_REBOOT chk{};
  chk.reboot = 1;
  Change_Config_from_Server(&copy, &chk);
  return data_reply(msg, msg->data, kPassportLen);
}

// 1018..1031: the phone app's view changes, each answered in the slot.
int view_change(SYS_MSG_BUF* msg) {
  // VOD and live are exclusive: each start sets one command word and clears the other. The menu
  // entries stop recording, set both Wi-Fi LEDs to mode 3 and clear both words. Every other
  // command in the range falls to the default.
  const int cmd = msg->cmd;
  switch (cmd) {
    case SYS_MSG_MEVSERVER_START_VOD:
      Start_Rtsp_Order();
      Wifi_Live_Cmd = 0;
      Wifi_Vod_Cmd = 1;
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_START_VOD ++\r");
      break;
    case SYS_MSG_MEVSERVER_START_LIVE_STREAM:
    case SYS_MSG_MEVSERVER_START_STREAM:
      Start_Rtsp_Order();
      Wifi_Live_Cmd = 1;
      Wifi_Vod_Cmd = 0;
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_START_LIVE_STREAM ++\r");
      break;
    case SYS_MSG_MEVSERVER_START_CONFIG:
    case SYS_MSG_MEVSERVER_START_MENU_CONFIG:
      stop_with_wifi_leds();
      live_vod_off();
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_START_MENU_CONFIG ++   Rec_to_Live_Flag=%d \r\n", Rec_to_Live_Flag.load());
      break;
    case SYS_MSG_MEVSERVER_START_MENU_VOD:
      stop_with_wifi_leds();
      live_vod_off();
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_START_MENU_VOD ++\r");
      break;
    case SYS_MSG_MEVSERVER_START_MENU_LIVE:
      stop_with_wifi_leds();
      live_vod_off();
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_START_MENU_LIVE ++\r");
      break;
    default:  // the stops
      Stop_Order_live_rec_All();
      live_vod_off();
      if (cmd == SYS_MSG_MEVSERVER_STOP_VOD)
        Log_Line("[v3start]::SYS_MSG_MEVSERVER_STOP_VOD ++\r");
      else if (cmd == SYS_MSG_MEVSERVER_STOP_LIVE_STREAM || cmd == SYS_MSG_MEVSERVER_STOP_STREAM)
        Log_Line("[v3start]::SYS_MSG_MEVSERVER_STOP_LIVE_STREAM ++\r");
      else if (cmd == SYS_MSG_MEVSERVER_STOP_CONFIG || cmd == SYS_MSG_MEVSERVER_STOP_MENU_CONFIG)
        Log_Line("[v3start]::SYS_MSG_MEVSERVER_STOP_MENU_CONFIG ++   Live_to_Rec_Flag=%d \r\n",
                 Live_to_Rec_Flag.load());
      else if (cmd == SYS_MSG_MEVSERVER_STOP_MENU_VOD)
        Log_Line("[v3start]::SYS_MSG_MEVSERVER_STOP_MENU_VOD ++\r");
      else
        Log_Line("[v3start]::SYS_MSG_MEVSERVER_STOP_MENU_LIVE ++\r");
      break;
  }
  // Every view change is answered with the word 1 in the slot.
  return short_data_reply(msg);
}

}  // namespace

void SetSysMsgId(int id) { gSysMsgId = id; }
int GetSysMsgId() { return gSysMsgId; }

int Init_SharedMemory_v3start() {
  // The queue and the area share one key. A failed area init is only printed; the queue id is
  // stored regardless, and the area id is returned.
  startQId = Msg_Init(SYS_MSG_KEY);
  startMId = ShareMemInit(SYS_MSG_KEY);
  if (startMId < 0) fprintf(stderr, "Server Error: Share memory init fail\n");
  SetSysMsgId(startQId);
  Log_Line("%s startQId=%d startMId=%d \n", __func__, startQId, startMId);
  return startMId;
}

int Mevserver_Control(int cmd, void* buf, int len, int ack) { return Mevserver_Control2(cmd, buf, len, ack); }

int Sys_RegMevserverMsg() {
  Log_Line("[v3start] Registor Mevserver message\r");
  // Registers as client 3, then sends one byte of 1 and waits for the ack. HandlerSysMsg ignores
  // the result.
  Mevserver_RegClient(kRegistrationClient);
  unsigned char payload = 1;
  const int r = Mevserver_Control(MEVSERVER_REG_SYS, &payload, 1, MEVSERVER_ACK);
  Log_Line("[v3start] Registor Mevserver message\r");
  return r;
}

int HandlerSysMsg(SYS_MSG_BUF* msg) {
  // Returns 1 when handled and -1 on rejected input; MsgTask_Serve_One turns -1 into a reply
  // length of -1.
  const int cmd = msg->cmd;
  Log_Line("[v3start] src=%d, cmd=%d\r\n", msg->src, cmd);
  // The area has slots for processes 2..10 only: never write outside them.
  if (data_reply_cmd(cmd) && !slot_src(msg->src)) return -1;
  // The registration waits for the server's answer and touches no word of
  // the tick, so it never holds up a pass.
  if (cmd == SYS_MSG_MEVSERVER_REG_CLIENT) {
    Log_Line("[v3start]::SYS_MSG_MEVSERVER_REG_CLIENT\r");
    Sys_RegMevserverMsg();
    return link_ending();
  }
  // Held until return, with v3Cfg_Run_Lock taken inside it, so the lock order is always tick
  // first, then config.
  std::lock_guard<std::mutex> tick(Tick_Words_Lock);
  switch (cmd) {
    case SYS_MSG_MEVSERVER_SYSTEM_INITIAL:
      return system_initial(msg);
    case SYS_MSG_MEVSERVER_GET_HTTP_PORT:
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_GET_HTTP_PORT src=%d, cmd=%d \r\n", msg->src, cmd);
      // The length is set to two, and those first two data bytes go to the slot.
      msg->length = kHttpPortLen;
      return data_reply(msg, msg->data, kHttpPortLen);
    case SYS_MSG_MEVSERVER_GET_CONFIG:
      if (msg->length != CONFIG_DATA_SIZE) return -1;
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_GET_CONFIG src=%d, cmd=%d  pMsg->length[%d]\r\n", msg->src, cmd,
               msg->length);
      {
        std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
        memcpy(msg->data, &v3Cfg_Run_, CONFIG_DATA_SIZE);
      }
      return data_reply(msg, msg->data, CONFIG_DATA_SIZE);
    case SYS_MSG_MEVSERVER_SAVE_CONFIG:
      return save_config(msg);
    case SYS_MSG_MEVSERVER_GET_FORMAT_READY: {
      if (msg->length != kWordLen) {
        Log_Line("[v3start]Invalid param\r");
        return -1;
      }
      // Ready is 1 whenever the ignition is on, 0 otherwise.
      const int32_t ready = RunState_start.acc_on == 0 ? 0 : 1;
      memcpy(msg->data, &ready, sizeof ready);
      return data_reply(msg, msg->data, kWordLen);
    }
    case SYS_MSG_MEVSERVER_FORMAT: {
      if (msg->length != kWordLen) return -1;
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_FORMAT\r");
      int32_t code;
      memcpy(&code, msg->data, sizeof code);
      // Only the server's three format choices start a format.
      if (code >= 1 && code <= 3) {
        Log_Line("[v3start] from Wifi order, Format Start Now. \r");
        start_wifi_format();
      }
      return link_ending();
    }
    case SYS_MSG_MEVSERVER_INIT_CONFIG:
      // Always refused, so the requester gets a length of -1.
      return -1;
    case SYS_MSG_MEVSERVER_TIME_SET:
      return time_set(msg);
    case SYS_MSG_MEVSERVER_GET_WIFI_PASSPORT:
      return get_passport(msg);
    case SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT:
      return set_passport(msg);
    case SYS_MSG_MEVSERVER_START_DOWNLOAD:
      // The download word is set, and the answer is the word 1 in the slot.
      Wifi_FileDown_Cmd = 1;
      return short_data_reply(msg);
    case SYS_MSG_MEVSERVER_STOP_DOWNLOAD:
      Wifi_FileDown_Cmd = 0;
      return short_data_reply(msg);
    case SYS_MSG_MEVSERVER_START_VIDEO_REC:
      Stop_Order_live_rec_All();
      live_vod_off();
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_START_VIDEO_REC ++   Live_to_Rec_Flag=%d \r\n", Live_to_Rec_Flag.load());
      // The answer sits only in the queue reply; nothing goes to the slot.
      short_reply_inline(msg);
      return link_ending();
    case SYS_MSG_MEVSERVER_STOP_VIDEO_REC:
      stop_with_wifi_leds();
      live_vod_off();
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_STOP_VIDEO_REC ++ Rec_to_Live_Flag=%d \r\n", Rec_to_Live_Flag.load());
      short_reply_inline(msg);
      return link_ending();
    case SYS_MSG_MEVSERVER_FIRMWARE_START:
    case SYS_MSG_MEVSERVER_FIRMWARE_END:
    case SYS_MSG_MEVSERVER_FIRMWARE_ERROR:
      return link_ending();
    case SYS_MSG_MEVSERVER_EXIT_APP_BUTTON:
    case SYS_MSG_MEVSERVER_EXIT_APP_BACK:
      live_vod_off();
      Log_Line("[v3start]::SYS_MSG_MEVSERVER_EXIT_APP_BACK_BUTTON ++   Live_to_Rec_Flag=%d \r\n",
               Live_to_Rec_Flag.load());
      Log_Line("[v3start] app Exit state : Wifi_Power_Off_Now ");
      // Flag 2 with its count zeroed, plus the off flag, makes the Wi-Fi flows power the module
      // down.
      Wifi_Server_Flag = 2;
      Wifi_Server_Count = 0;
      WifiOff_from_TxRx_Flag = 1;
      short_reply_inline(msg);
      // The server reads its answer from the slot as for the other orders.
      if (slot_src(msg->src)) {
        msg->offset = slot_offset(msg->src);
        ShareMemWriteByMid(startMId, msg->offset, msg->data, kWordLen);
      }
      return link_ending();
    default:
      if (cmd >= SYS_MSG_MEVSERVER_START_VOD && cmd <= SYS_MSG_MEVSERVER_STOP_MENU_CONFIG) return view_change(msg);
      Log_Line("[v3start] Unknown message. Quit\r");
      // Clearing src tells MsgTask_Serve_One to send no reply. Sender 2 is still answered.
      if (msg->src != 2) msg->src = 0;
      return link_ending();
  }
}

// Receives a message of type 1. Returns -1 after a failed receive (after a 10 ms pause), otherwise
// 0.
int MsgTask_Serve_One(int* fail_count) {
  SYS_MSG_BUF msg;
  memset(&msg, 0, sizeof msg);
  if (Msg_Rsv(startQId, 1, &msg, SYS_MSG_SIZE) < 0) {
    const int err = errno;
    if (++*fail_count > kReceiveFailQuiet) {
      Log_Line("[v3start] System server receive msg fail ");
      fprintf(stderr, "ERROR: %s\n", strerror(err));
    }
    // A queue that went away must not spin the thread.
    clk::sleep_ms(kReceiveFailPauseMs);
    return -1;
  }
  *fail_count = 0;
  // A stop request seen after a receive drops the message unanswered.
  if (Stop_Threads_Request.load()) return 0;
  // Process numbers start at 2; 0 and 1 have no slot and no reply queue.
  if (msg.src <= 1) {
    Log_Line("[v3start] Got Error message");
    return 0;
  }
  // A handled message carries the area id; a failed one carries length -1.
  if (HandlerSysMsg(&msg) == 1)
    msg.shmid = startMId;
  else
    msg.length = -1;
  if (msg.src == 0) return 0;
  // The reply's type is the requester's process number, and src 1 marks it as coming from this
  // server.
  msg.mtype = msg.src;
  msg.src = 1;
  Msg_Send(startQId, &msg, SYS_MSG_SIZE);
  return 0;
}

void* MsgTask(void*) {
  int fails = 0;
  while (!Stop_Threads_Request.load()) MsgTask_Serve_One(&fails);
  return nullptr;
}

// The caller's record gets its checksum corrected in place before it is stored. Format, reboot and
// record follow the same precedence as in save_config, but the reboot does not save the config.
// time_set passes only change, set_passport only reboot.
void Change_Config_from_Server(_CONFIG_DATA* record, _CONFIG_CHECK_REBOOT* check) {
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    const uint32_t sum = getCheckSum(record);
    if (sum != record->checksum) record->checksum = sum;
    store_running_record_locked(record);
  }
  after_record_applied();
  if (check->format >= 1) {
    Log_Line("[v3start] cfgCheck.format=%d Format Start Now. \r\n", check->format);
    start_wifi_format();
  } else if (check->reboot >= 1) {
    Log_Line("[v3start] cfgCheck.reboot=%d reboot Now. \r\n", check->reboot);
    start_reboot_flow(0);
  } else if (check->record >= 1) {
    Log_Line("[v3start] cfgCheck.record=%d record Start again. \r\n", check->record);
  }
}

void Check_Format_Reboot_for_Gui(_CONFIG_CHECK_REBOOT* check) {
  // A format starts the card format steps directly rather than the Wi-Fi format flag, and clears
  // both record requests. A reboot clears them too.
  if (check->format >= 1) {
    Log_Line("[v3start] cfgCheck->format=%d Format Start Now. \r\n", check->format);
    SdFormatProc_Step = 0;
    SD_Format_Step_Start = 1;
    SdFormatPeriod_Start = 1;
    check->rec_start_req = 0;
    check->rec_stop_req = 0;
    return;
  }
  if (check->reboot >= 1) {
    Log_Line("[v3start] cfgCheck->reboot=%d reboot Now. \r\n", check->reboot);
    start_reboot_flow(0);
    check->rec_start_req = 0;
    check->rec_stop_req = 0;
    return;
  }
  if (check->record >= 1) Log_Line("[v3start] cfgCheck->record=%d record Start again. \r\n", check->record);
  // The stop request is handled before the start request, so when both are set, both flags are
  // raised with their counts zeroed.
  if (check->rec_stop_req == 1) {
    check->rec_stop_req = 0;
    Rec_to_Stop_Flag = 1;
    Rec_to_Stop_Count = 0;
  }
  if (check->rec_start_req == 1) {
    check->rec_start_req = 0;
    Stop_to_Rec_Flag = 1;
    Stop_to_Rec_Count = 0;
  }
  // Any change turns the GUI record LED off.
  if (check->change >= 1) Gui_RecLed_Off_Flag = 1;
}
