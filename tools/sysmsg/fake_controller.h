// A stand-in for the controller's end of the system-message channel (key
// 0x36F9): serves the phone-app server's commands 1000-1033 as the
// controller does, with switches to refuse, stay silent, delay or answer
// given bytes, and a journal of every message. Used in-process by tests
// and as the program sysmsg_fake.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config_record.h"
#include "ipc_wrappers.h"
#include "sys_msg.h"

namespace sysfake {

// An answer put in place of the served one: the reply's length, and bytes
// written to the requester's slot (offset set to the slot) or to `data`.
struct Answer {
  int32_t length = 0;
  std::string bytes;
  bool in_slot = true;
};

struct Switch {
  bool refuse = false;    // reply length -1
  bool no_reply = false;  // journal only
  int delay_ms = 0;       // before the reply
  std::optional<Answer> answer;
};

struct JournalEntry {
  int32_t cmd = 0;
  int32_t src = 0;
  int32_t length = 0;
  int32_t offset = 0;
  int32_t reserved = 0;
  std::string data;  // the request's data bytes, min(length, 512)
  std::string slot;  // the requester's slot, min(length, 12288), when offset names it
  bool replied = false;
  int32_t reply_length = 0;
  int32_t reply_offset = 0;
};

// Folder of the program's state, switch and journal files in the tree.
constexpr const char* kFakeDir = "/tmp/sysmsg_fake";

class FakeController {
 public:
  explicit FakeController(int model = 3);
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  // Opens queue and segment and starts serving; false when they cannot be
  // opened.
  bool start();
  void stop();

  void set_system_initial(const SYS_INIT_DATA& rec);
  void set_config(const _CONFIG_DATA& rec);
  _CONFIG_DATA config() const;
  // Overrides the Wi-Fi record otherwise built from the configuration.
  void set_passport(const _ConfStruct& rec);
  void set_acc(bool on);
  void set_switch(int cmd, const Switch& s);
  void clear_switches();

  // State files in kFakeDir (config.bin, sys_init.bin, passport.bin, acc);
  // the switch file "switches" is read on every message when set.
  void load_state_files();
  void use_switch_file(bool on);
  // Appends one line per message to this file ("" for none).
  void set_journal_file(const std::string& mapped_path);

  std::vector<JournalEntry> journal() const;
  void clear_journal();
  // Waits up to timeout_ms for at least n journal entries.
  bool wait_journal(size_t n, int timeout_ms) const;

  // Sends one notification as client 3 from a thread of its own, so an
  // ack-0 wait never holds the serving loop. Returns the sender's result.
  int notify(int cmd, const std::string& payload, int ack);

  // Sends the notifications listed in the file "notify" of kFakeDir, one
  // per line, and removes the file; the number sent. Lines:
  //   add|del <name> <size> <type>, state <event>, start <name> <folder>
  int send_notify_file();

  static std::string journal_line(const JournalEntry& e);

 private:
  void serve();
  void handle(SYS_MSG_BUF* msg, JournalEntry* entry, bool* reply);
  int serve_command(SYS_MSG_BUF* msg);
  Switch switch_for(int cmd);
  void write_slot(int src, const void* bytes, int len);
  std::string read_slot(int src, int len) const;
  void record(const JournalEntry& e);

  int qid_ = -1;
  int shmid_ = -1;
  // The controller's own attach of the segment, from start to stop: its
  // slot copies never share an address with the requester's.
  std::unique_ptr<SegmentAttach> segment_;
  std::thread thread_;
  std::atomic<bool> running_{false};

  mutable std::mutex mu_;  // guards everything below
  mutable std::condition_variable journal_cv_;
  SYS_INIT_DATA sys_init_{};
  _CONFIG_DATA config_{};
  std::optional<_ConfStruct> passport_;
  bool acc_ = true;
  std::map<int, Switch> switches_;
  bool switch_file_ = false;
  std::string journal_file_;
  std::vector<JournalEntry> journal_;
};

// Parses one switch line ("1005 delay 600", "1001 refuse", "1003 noreply",
// "1011 answer 4 01000000 slot|data"); false for a malformed line.
bool parse_switch_line(const std::string& line, int* cmd, Switch* s);

}  // namespace sysfake
