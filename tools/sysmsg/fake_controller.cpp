/*
 * Plays the controller's side of the system-message queue. start opens the queue and segment and
 * runs serve on a thread; serve receives messages of type kController, drops those from ids 1 or
 * below, and passes the rest to handle. handle applies a switch (a file line or the map) and,
 * unless it overrides, calls serve_command, which answers mostly by writing the held init,
 * configuration or Wi-Fi record into the requester's slot. Each message is journaled, optionally
 * appended to a file, and signalled to waiters. stop posts a wake-up so the blocked receive
 * returns, then joins.
 */
#include "fake_controller.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "clock.h"
#include "config_defaults.h"
#include "controller_globals.h"
#include "devroot.h"
#include "ipc_wrappers.h"
#include "mevserver_client.h"
#include "mev_list_item.h"
#include "model_table.h"

namespace sysfake {
namespace {

constexpr int kController = 1;
constexpr int kNotifyClient = 3;
constexpr int kStopCmd = -1;  // a wake-up the fake posts to itself on stop
constexpr int kSysInitLength = 76;
constexpr int kConfigLength = 500;
constexpr int kPassportLength = 36;
constexpr int kIntLength = 4;
constexpr const char kRootfsText[] = "ZQ 1_8_9";

// Each requester id owns one kIpcSlotSize block of the segment: id 2 starts at offset 0, id 3 at
// kIpcSlotSize. Ids below 2 would give a negative offset, but serve lets only ids above 1 through.
int slot_of(int src) { return (src - 2) * kIpcSlotSize; }

// Two lowercase digits per byte, high nibble first: the byte 0x3A becomes "3a".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses hex for even-length text. It returns false on odd length or on a pair strtol cannot
// read as two digits; "0g" stops after one character. out is cleared first, so on failure it holds
// the bytes decoded before the bad pair.
bool unhex(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long v = strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// The path is resolved under the device root. A missing file gives an empty string, which callers
// treat like an empty file.
std::string read_file(const std::string& device_path) {
  std::ifstream in(devroot::path(device_path), std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// memcpy rather than a store through a cast, because the data bytes promise no alignment for
// int32_t; host byte order is kept.
void put_int(unsigned char* at, int32_t v) { memcpy(at, &v, sizeof v); }

}  // namespace

// Starts from the model's factory configuration and a zeroed init record with a few fixed fields.
// The rear camera reads as connected only when Set_Rear_2Ch is nonzero and the configuration is
// not front-only. Setters or load_state_files later replace these records whole.
FakeController::FakeController(int model) {
  Cfg_Model_Number = model;
  Set_Use_Model_Type_Define(model);
  Load_Factory_Reset_Config__V3_Model(&config_);
  memset(&sys_init_, 0, sizeof sys_init_);
  sys_init_.system_sd = 1;
  sys_init_.system_rearcam_connect = (Set_Rear_2Ch != 0 && config_.front_1ch_only == 0) ? 1 : 0;
  sys_init_.model_id = Get_Wifi_Model_Id(model);
  sys_init_.formatfree = 1;
  sys_init_.brand_flag = 0;
  sys_init_.relativegsensor = 0;
  sys_init_.voice_guidance = 1;
  // sizeof counts the terminating NUL, so the text is copied with its terminator.
  memcpy(sys_init_.system_rootfs, kRootfsText, sizeof kRootfsText);
}

FakeController::~FakeController() { stop(); }

// A call while already running returns true without reopening. running_ is set before the thread
// starts, so serve does not read its first receive error as a stop.
bool FakeController::start() {
  if (running_) return true;
  qid_ = Msg_Init(SYS_MSG_KEY);
  shmid_ = pShareMemInit(SYS_MSG_KEY);
  if (qid_ < 0 || shmid_ < 0) return false;
  segment_ = std::make_unique<SegmentAttach>(shmid_);
  if (!segment_->ok()) return false;
  running_ = true;
  thread_ = std::thread([this] { serve(); });
  return true;
}

// serve blocks in Msg_Rsv, so clearing running_ alone would not end it. The wake-up of type
// kController with cmd kStopCmd makes the receive return, and serve exits on it because running_
// is already false. The segment is detached only after join, since serve may write slots until
// then.
void FakeController::stop() {
  if (!running_) return;
  running_ = false;
  SYS_MSG_BUF wake;
  memset(&wake, 0, sizeof wake);
  wake.mtype = kController;
  wake.cmd = kStopCmd;
  wake.src = -1;
  Msg_Send(qid_, &wake, SYS_MSG_SIZE);
  thread_.join();
  segment_.reset();
}

// Each setter replaces its record under mu_, so the serving thread sees either the old or the new
// record, never a mix.
void FakeController::set_system_initial(const SYS_INIT_DATA& rec) {
  std::lock_guard<std::mutex> l(mu_);
  sys_init_ = rec;
}
void FakeController::set_config(const _CONFIG_DATA& rec) {
  std::lock_guard<std::mutex> l(mu_);
  config_ = rec;
}
_CONFIG_DATA FakeController::config() const {
  std::lock_guard<std::mutex> l(mu_);
  return config_;
}
void FakeController::set_passport(const _ConfStruct& rec) {
  std::lock_guard<std::mutex> l(mu_);
  passport_ = rec;
}
void FakeController::set_acc(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  acc_ = on;
}
void FakeController::set_switch(int cmd, const Switch& s) {
  std::lock_guard<std::mutex> l(mu_);
  switches_[cmd] = s;
}
void FakeController::clear_switches() {
  std::lock_guard<std::mutex> l(mu_);
  switches_.clear();
}
void FakeController::use_switch_file(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  switch_file_ = on;
}
void FakeController::set_journal_file(const std::string& mapped_path) {
  std::lock_guard<std::mutex> l(mu_);
  journal_file_ = mapped_path;
}

// A record is taken only when its file's size equals the struct exactly, so a missing, short or
// stale file keeps the current value. For acc, any first character other than '0' turns it on.
void FakeController::load_state_files() {
  const std::string dir = kFakeDir;
  std::lock_guard<std::mutex> l(mu_);
  std::string b = read_file(dir + "/config.bin");
  if (b.size() == sizeof config_) memcpy(&config_, b.data(), b.size());
  b = read_file(dir + "/sys_init.bin");
  if (b.size() == sizeof sys_init_) memcpy(&sys_init_, b.data(), b.size());
  b = read_file(dir + "/passport.bin");
  if (b.size() == sizeof(_ConfStruct)) {
    _ConfStruct p;
    memcpy(&p, b.data(), b.size());
    passport_ = p;
  }
  b = read_file(dir + "/acc");
  if (!b.empty()) acc_ = b[0] != '0';
}

std::vector<JournalEntry> FakeController::journal() const {
  std::lock_guard<std::mutex> l(mu_);
  return journal_;
}
void FakeController::clear_journal() {
  std::lock_guard<std::mutex> l(mu_);
  journal_.clear();
}
// Returns false on timeout with fewer than n entries. record notifies after each push, and the
// predicate also counts entries recorded before the wait began.
bool FakeController::wait_journal(size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> l(mu_);
  return journal_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return journal_.size() >= n; });
}

// The lambda captures by reference and is joined before return, so payload and result outlive it.
// It registers as client 3 unless MevserverProcId already is 3; if registration fails, -1 is
// returned. payload is copied because Control2 takes a mutable pointer.
int FakeController::notify(int cmd, const std::string& payload, int ack) {
  int result = -1;
  std::thread t([&] {
    if (MevserverProcId != kNotifyClient && Mevserver_RegClient(kNotifyClient) != 0) return;
    std::string copy = payload;
    result = Mevserver_Control2(cmd, copy.data(), static_cast<int>(copy.size()), ack);
  });
  t.join();
  return result;
}

// The file is removed after reading and before any line is sent, so each line goes out once.
// Unknown verbs are skipped and not counted. A field that fails to parse keeps its zero default,
// so "state" with no number sends event 0.
int FakeController::send_notify_file() {
  const std::string path = devroot::path(std::string(kFakeDir) + "/notify");
  std::istringstream lines(read_file(std::string(kFakeDir) + "/notify"));
  std::remove(path.c_str());
  std::string line;
  int sent = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    std::string payload;
    int cmd = -1;
    if (what == "add" || what == "del" || what == "start") {
      MEVListItem item{};
      std::string name, second;
      long long size = 0;
      int type = 0;
      in >> name;
      if (what == "start") {
        in >> second;
        // Names and keys are cut to one byte less than their field, leaving the zeroed last byte
        // as terminator. "start" reads no size or type, so both stay 0.
        memcpy(item.key, second.data(), std::min(second.size(), sizeof item.key - 1));
      } else {
        in >> size >> type;
      }
      memcpy(item.name, name.data(), std::min(name.size(), sizeof item.name - 1));
      item.size = size;
      item.nRecType = type;
      cmd = what == "add" ? MEVSERVER_ADD_FILE : what == "del" ? MEVSERVER_DEL_FILE : MEVSERVER_START_FILE;
      payload.assign(reinterpret_cast<const char*>(&item), sizeof item);
    } else if (what == "state") {
      int32_t event = 0;
      in >> event;
      cmd = MEVSERVER_SYSTEM_STATE;
      payload.assign(reinterpret_cast<const char*>(&event), sizeof event);
    }
    if (cmd < 0) continue;
    notify(cmd, payload, 0);
    ++sent;
  }
  return sent;
}

// Example: an entry with cmd 1005, src 2, zero length, offset and reserved, and no reply, gives
// "cmd=1005 src=2 length=0 offset=0 reserved=0 -> no reply".
std::string FakeController::journal_line(const JournalEntry& e) {
  char head[160];
  snprintf(head, sizeof head, "cmd=%d src=%d length=%d offset=%d reserved=%d", e.cmd, e.src, e.length, e.offset,
           e.reserved);
  std::string line = head;
  // All-zero data (every get) would only bury the line.
  if (e.data.find_first_not_of('\0') != std::string::npos) line += " data=" + hex(e.data);
  if (!e.slot.empty()) line += " slot=" + hex(e.slot);
  if (e.replied) {
    snprintf(head, sizeof head, " -> length=%d offset=%d", e.reply_length, e.reply_offset);
    line += head;
  } else {
    line += " -> no reply";
  }
  return line;
}

// The switches file is reread on every call. A later line for the same command overwrites an
// earlier one, and the file wins over switches_; only commands it doesn't name fall back to the
// map. With no match, the default Switch serves normally. The file is read outside mu_.
Switch FakeController::switch_for(int cmd) {
  std::map<int, Switch> from_file;
  bool file;
  {
    std::lock_guard<std::mutex> l(mu_);
    file = switch_file_;
  }
  if (file) {
    std::istringstream lines(read_file(std::string(kFakeDir) + "/switches"));
    std::string line;
    while (std::getline(lines, line)) {
      int c;
      Switch s;
      if (parse_switch_line(line, &c, &s)) from_file[c] = s;
    }
    auto it = from_file.find(cmd);
    if (it != from_file.end()) return it->second;
  }
  std::lock_guard<std::mutex> l(mu_);
  auto it = switches_.find(cmd);
  return it == switches_.end() ? Switch{} : it->second;
}

void FakeController::write_slot(int src, const void* bytes, int len) { segment_->write(slot_of(src), bytes, len); }

// Returns an empty string if the read fails, so the journal then shows no slot.
std::string FakeController::read_slot(int src, int len) const {
  std::string out(static_cast<size_t>(len), '\0');
  if (segment_->read(slot_of(src), out.data(), len) < 0) return {};
  return out;
}

// The file is opened and appended for each entry under mu_, so its lines keep journal order. If
// the file cannot be opened, the line is dropped without error.
void FakeController::record(const JournalEntry& e) {
  std::lock_guard<std::mutex> l(mu_);
  journal_.push_back(e);
  if (!journal_file_.empty()) {
    std::ofstream out(journal_file_, std::ios::app);
    out << journal_line(e) << '\n';
  }
  journal_cv_.notify_all();
}

// Receive errors are retried while running and end the loop after stop.
void FakeController::serve() {
  for (;;) {
    SYS_MSG_BUF msg;
    if (Msg_Rsv(qid_, kController, &msg, SYS_MSG_SIZE) < 0) {
      if (!running_) return;
      continue;
    }
    // The wake-up ends the loop only once stop has cleared running_. Received while running, it
    // carries src -1 and is dropped by the next check.
    if (msg.cmd == kStopCmd && !running_) return;
    // The controller drops messages from itself and from negative ids.
    if (msg.src <= kController) continue;

    JournalEntry e;
    e.cmd = msg.cmd;
    e.src = msg.src;
    e.length = msg.length;
    e.offset = msg.offset;
    e.reserved = msg.reserved;
    // data is capped at SYS_MSG_DATA_SIZE. The slot is copied only for ids 2 to 10 whose offset
    // points at their own slot, capped at kIpcSlotSize. Example: src 3, offset kIpcSlotSize and
    // length 76 copies 76 slot bytes.
    if (msg.length > 0) {
      int n = msg.length < SYS_MSG_DATA_SIZE ? msg.length : SYS_MSG_DATA_SIZE;
      e.data.assign(reinterpret_cast<const char*>(msg.data), static_cast<size_t>(n));
      if (msg.src >= 2 && msg.src <= 10 && msg.offset == slot_of(msg.src))
        e.slot = read_slot(msg.src, msg.length < kIpcSlotSize ? msg.length : kIpcSlotSize);
    }
    bool reply = false;
    handle(&msg, &e, &reply);
    // The reply fields are read after handle rewrote msg. The entry is recorded before the reply
    // is sent, so the journal already holds it when the requester gets its answer.
    if (reply) {
      e.replied = true;
      e.reply_length = msg.length;
      e.reply_offset = msg.offset;
    }
    record(e);
    if (reply) {
      // The reply goes back addressed by mtype to the requester's id, the way requests reach this
      // loop as type kController.
      int to = msg.src;
      msg.mtype = to;
      msg.src = kController;
      Msg_Send(qid_, &msg, SYS_MSG_SIZE);
    }
  }
}

// no_reply silences everything. Otherwise refuse wins over answer, which wins over the served
// result. The delay applies even when no reply follows. Example: with no switch, a block command
// from src 4 is answered, while a command outside the block from src 4 is only journaled.
void FakeController::handle(SYS_MSG_BUF* msg, JournalEntry* /*entry*/, bool* reply) {
  Switch sw = switch_for(msg->cmd);
  if (sw.delay_ms > 0) clk::sleep_ms(static_cast<uint64_t>(sw.delay_ms));
  bool served = msg->cmd >= SYS_MSG_MEVSERVER_REG_CLIENT && msg->cmd <= SYS_MSG_MEVSERVER_EXIT_APP_BACK;
  // Outside its block the controller answers only process 2, unless told to.
  *reply = (served || msg->src == 2 || sw.answer.has_value() || sw.refuse) && !sw.no_reply;
  if (!*reply) return;
  int result;
  if (sw.refuse) {
    result = -1;
  } else if (sw.answer) {
    const Answer& a = *sw.answer;
    if (a.in_slot) {
      write_slot(msg->src, a.bytes.data(), static_cast<int>(a.bytes.size()));
      msg->offset = slot_of(msg->src);
    } else {
      size_t n = a.bytes.size() < sizeof msg->data ? a.bytes.size() : sizeof msg->data;
      memcpy(msg->data, a.bytes.data(), n);
    }
    msg->length = a.length;
    result = 1;
  } else {
    result = served ? serve_command(msg) : 1;
  }
  // Success carries the segment id. Every failure, whether refused or rejected by serve_command,
  // leaves length -1.
  if (result == 1) msg->shmid = shmid_;
  else msg->length = -1;
}

// The controller's handling of one command of its block: 1 served, -1
// refused. Slot answers go to the requester's slot with offset and length.
int FakeController::serve_command(SYS_MSG_BUF* msg) {
  // Puts the bytes in the requester's slot and points the reply's offset and length at them.
  auto slot_answer = [&](const void* bytes, int len) {
    write_slot(msg->src, bytes, len);
    msg->offset = slot_of(msg->src);
    msg->length = len;
  };
  const int32_t one = 1;
  // mu_ stays held through the switch, so each answer copies a consistent record; REG_CLIENT
  // releases it before its mevserver calls.
  std::unique_lock<std::mutex> l(mu_);
  switch (msg->cmd) {
    case SYS_MSG_MEVSERVER_REG_CLIENT: {
      l.unlock();
      // The controller registers on the notification channel; ack 1 never waits.
      if (Mevserver_RegClient(kNotifyClient) == 0) {
        unsigned char byte = 1;
        Mevserver_Control2(MEVSERVER_REG_SYS, &byte, 1, MEVSERVER_ACK);
      }
      return 1;
    }
    case SYS_MSG_MEVSERVER_SYSTEM_INITIAL:
      // Sized commands need the exact request length; for example, a 75-byte init request is
      // refused with -1.
      if (msg->length != kSysInitLength) return -1;
      slot_answer(&sys_init_, kSysInitLength);
      return 1;
    case SYS_MSG_MEVSERVER_GET_HTTP_PORT:
      if (msg->src < 2) return -1;
      // The first two data bytes of the request are echoed into the slot.
      slot_answer(msg->data, 2);
      return 1;
    case SYS_MSG_MEVSERVER_GET_CONFIG:
      if (msg->length != kConfigLength) return -1;
      slot_answer(&config_, kConfigLength);
      return 1;
    case SYS_MSG_MEVSERVER_SAVE_CONFIG:
      if (msg->length != kConfigLength) return -1;
      // The checksum is recomputed over the stored copy, replacing the sender's. The reply echoes
      // the sender's bytes, not the stored record.
      memcpy(&config_, msg->data, kConfigLength);
      config_.checksum = getCheckSum(&config_);
      slot_answer(msg->data, kConfigLength);
      return 1;
    case SYS_MSG_MEVSERVER_GET_FORMAT_READY: {
      if (msg->length != kIntLength) return -1;
      // Readiness follows acc_: 1 with acc on, 0 with it off.
      int32_t ready = acc_ ? 1 : 0;
      slot_answer(&ready, kIntLength);
      return 1;
    }
    case SYS_MSG_MEVSERVER_FORMAT:
      return msg->length == kIntLength ? 1 : -1;
    case SYS_MSG_MEVSERVER_INIT_CONFIG:
      return -1;
    case SYS_MSG_MEVSERVER_TIME_SET:
      return 1;
    case SYS_MSG_MEVSERVER_GET_WIFI_PASSPORT: {
      if (msg->length != kPassportLength) return -1;
      _ConfStruct p{};
      // A set passport wins. Otherwise the record is built from the configuration's Wi-Fi fields
      // on each request, so saved changes show up here.
      if (passport_) {
        p = *passport_;
      } else {
        memcpy(p.ssid, config_.wifi_ssid, sizeof p.ssid);
        memcpy(p.password, config_.wifi_password, sizeof p.password);
        p.wifi_channel = config_.wifi_channel;
      }
      slot_answer(&p, kPassportLength);
      return 1;
    }
    case SYS_MSG_MEVSERVER_SET_WIFI_PASSPORT: {
      if (msg->length != kPassportLength) return -1;
      _ConfStruct p;
      memcpy(&p, msg->data, sizeof p);
      memcpy(config_.wifi_ssid, p.ssid, sizeof p.ssid);
      memcpy(config_.wifi_password, p.password, sizeof p.password);
      config_.wifi_channel = p.wifi_channel;
      config_.checksum = getCheckSum(&config_);
      // The override is dropped so later reads build from the configuration just written.
      passport_.reset();
      slot_answer(msg->data, kPassportLength);
      return 1;
    }
    case SYS_MSG_MEVSERVER_START_VIDEO_REC:
    case SYS_MSG_MEVSERVER_STOP_VIDEO_REC:
    case SYS_MSG_MEVSERVER_EXIT_APP_BUTTON:
    case SYS_MSG_MEVSERVER_EXIT_APP_BACK:
      // These four answer inline in data rather than in the slot, with int 1.
      msg->length = kIntLength;
      put_int(msg->data, one);
      return 1;
    case SYS_MSG_MEVSERVER_FIRMWARE_START:
    case SYS_MSG_MEVSERVER_FIRMWARE_END:
    case SYS_MSG_MEVSERVER_FIRMWARE_ERROR:
      return 1;
    default:
      // 1011, 1012 and 1018-1031: int 1 in the slot.
      slot_answer(&one, kIntLength);
      return 1;
  }
}

bool parse_switch_line(const std::string& line, int* cmd, Switch* s) {
  std::istringstream in(line);
  std::string what;
  if (!(in >> *cmd >> what)) return false;
  *s = Switch{};
  if (what == "refuse") {
    s->refuse = true;
  } else if (what == "noreply") {
    s->no_reply = true;
  } else if (what == "delay") {
    if (!(in >> s->delay_ms) || s->delay_ms < 0) return false;
  } else if (what == "answer") {
    Answer a;
    std::string bytes, where = "slot";
    if (!(in >> a.length >> bytes)) return false;
    in >> where;
    if (bytes == "-") bytes.clear();
    if (!unhex(bytes, &a.bytes) || a.bytes.size() > static_cast<size_t>(kIpcSlotSize)) return false;
    if (where != "slot" && where != "data") return false;
    a.in_slot = where == "slot";
    s->answer = a;
  } else {
    return false;
  }
  return true;
}

}  // namespace sysfake
