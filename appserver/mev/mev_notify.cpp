/*
 * Receives the controller's notifications from a message queue, reads each payload from the shared
 * segment by its offset and length, and applies it. Added and deleted files change the per-type
 * recorded-file lists and then rebuild the total list; system states set RearCamInsert; a started
 * file sets the current recording name and folder. mev_open_notifications must run before run,
 * which reads the queue and segment ids it sets; a failed segment open sets IsMevserverQuit, so
 * the loop never starts. List changes hold mev_rebuild_lock, so they never interleave with a
 * rebuild the app requests.
 */
#include "mev_notify.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "mev_list.h"

// Stays -1 until mev_open_notifications sets it.
int MevserverMid = -1;
volatile int IsMevserverQuit = 0;
int RearCamInsert = 1;
char g_currentRecordingFileName[64];
char g_currentRecordingFolder[16];

namespace {

// Traced: receive failures 1, 2 and 3 are retried (failures goes 0→1→2→3), and the fourth in a row
// finds 3 > 2 and breaks.
constexpr int kMaxFailuresInARow = 2;  // the next one ends the thread
// A message whose src is below this ends the receive loop.
constexpr int kFirstClient = 2;
constexpr int kResultNoReply = 1;

// Indexed by the event number itself: slot 0 is never printed, and events 2 and 3 print the same
// line.
const char* const kEventLines[] = {
    nullptr,
    "Send_RearCamInsert\r",
    "Send_RearCamRemoved\r",
    "Send_RearCamRemoved\r",
    "Send_SD_Removed\r",
    "Send_microSD_Removed\r",
    "Send_Go_LowPower\r",
    "Send_Exit_LowPower\r",
    "Send_Go_HighTemp\r",
    "Send_Exit_HighTemp\r",
    "Send_microSD_Insert\r",
    "Send_OBD_Error4\r",
    "Send_OBD_Normal\r",
    "Send_OBD_GEP_R_START\r",
    "Send_OBD_GEP_R_EXIT\r",
    "Send_SD_BUSY\r",
};
// Must equal the last index of kEventLines, or system_state would read past the table.
constexpr int kLastEvent = 15;

// The payload, at most the size of its type; false when the segment
// refuses the range.
bool read_payload(const MEVSERVER_MSG_BUF& m, void* out, int type_size) {
  // Zeroed first: a short payload leaves the rest zero, so the name stays terminated and an unsent
  // nRecType reads as 0.
  memset(out, 0, static_cast<size_t>(type_size));
  // The length is clamped to the type's size, so a longer payload cannot overrun out.
  int len = m.length < type_size ? m.length : type_size;
  // A zero or negative length reads nothing and counts as success, with the all-zero payload.
  if (len <= 0) return true;
  if (ShareMemReadByMid(MevserverMid, m.offset, out, len) < 0) {
    printf("notification cmd %d: payload at %d (%d bytes) cannot be read\r\n", m.cmd, m.offset, m.length);
    return false;
  }
  return true;
}

// strnlen stops at 64 bytes, so a name that fills its field without a terminator is still bounded.
std::string bounded_name(const MEVListItem& w) { return std::string(w.name, strnlen(w.name, sizeof w.name)); }

// "/a/b/X.MP4" gives "X.MP4"; a name without '/' is returned whole.
std::string last_component(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void print_item(const std::string& name, const MEVListItem& w) {
  printf("mevListItem.name[%.*s] mevListItem.size[%lld] mevListItem.nRecType[%d]\r\n", static_cast<int>(name.size()),
         name.c_str(), static_cast<long long>(w.size), w.nRecType);
}

// A notification before the first rebuild creates the lists.
bool file_type_ok(int type) {
  // Checked before the type indexes mevserver_filelst or MEV_FILE_PATH.
  if (type < 0 || type >= kMevRecTypes) {
    printf("notification for record type %d ignored\r\n", type);
    return false;
  }
  InitMEVList();
  return true;
}

void add_file(const MEVSERVER_MSG_BUF& m) {
  MEVListItem w;
  if (!read_payload(m, &w, sizeof w)) return;
  std::string name = bounded_name(w);
  print_item(name, w);
  if (!file_type_ok(w.nRecType)) return;
  MEVItem item{last_component(name), "", w.size, w.nRecType};
  makeStrSorting(&item, w.nRecType);
  std::unique_lock<std::mutex> rebuild = mev_rebuild_lock();
  // A rebuild's walk may have listed the clip already, with the size it
  // had then.
  mev_push_front_once(mevserver_filelst[w.nRecType], item);
  MEVFileList(mevserver_filelst[w.nRecType]);
  printf("RearCamInsert[%d]\r\n", RearCamInsert);
  // Runs while the rebuild lock is still held, so the total list never mixes an old and a new type
  // list.
  MakeTotalFileList(0);
}

void del_file(const MEVSERVER_MSG_BUF& m) {
  MEVListItem w;
  if (!read_payload(m, &w, sizeof w)) return;
  std::string name = last_component(bounded_name(w));
  print_item(name, w);
  if (!file_type_ok(w.nRecType)) return;
  std::unique_lock<std::mutex> rebuild = mev_rebuild_lock();
  mevlist* list = mevserver_filelst[w.nRecType];
  MEVItem back;
  // A null or empty list yields an empty back item, which the empty-name test below never matches.
  if (mev_get_back(list, &back) == 0) back = MEVItem{};
  printf("popItem.filename[%.64s] backItem.filename[%.64s]\r\n", name.c_str(), back.name.c_str());
  if (!back.name.empty() && back.name == name) {
    mev_pop_back(list, nullptr);
    MEVFileList(list);
  } else {
    // On any other name the whole type list is walked again from its folder and sorted newest
    // first.
    clearlinkedlist(list);
    get_filelist(w.nRecType, MEV_FILE_PATH[w.nRecType], "", 1);
    mev_listSorting(list);
    printf("\r\n##########mevserver_filelst remakemevListItem.nRecType[%d]###########\r\n", w.nRecType);
  }
  MakeTotalFileList(0);
}

void system_state(const MEVSERVER_MSG_BUF& m) {
  printf("MEVSERVER_SYSTEM_STATE\r\n");
  int32_t event = 0;
  if (!read_payload(m, &event, sizeof event)) return;
  // Numbers outside 1..15 are ignored and change no state.
  if (event < 1 || event > kLastEvent) return;
  printf("%s\n", kEventLines[event]);
  if (event == 1) RearCamInsert = 1;
  if (event == 2 || event == 3) RearCamInsert = 0;
}

void start_file(const MEVSERVER_MSG_BUF& m) {
  MEVListItem w;
  if (!read_payload(m, &w, sizeof w)) return;
  printf("MEVSERVER_START_FILE mevListItem.name[%.64s][%.32s] mevListItem.size[%lld] mevListItem.nRecType[%d]\r\n",
         w.name, w.key, static_cast<long long>(w.size), w.nRecType);
  // Both buffers are zeroed and at most size-1 bytes are copied, so each stays terminated: 63
  // bytes of name, 15 of key.
  memset(g_currentRecordingFileName, 0, sizeof g_currentRecordingFileName);
  memset(g_currentRecordingFolder, 0, sizeof g_currentRecordingFolder);
  memcpy(g_currentRecordingFileName, w.name, strnlen(w.name, sizeof g_currentRecordingFileName - 1));
  memcpy(g_currentRecordingFolder, w.key, strnlen(w.key, sizeof g_currentRecordingFolder - 1));
  printf("MEVSERVER_START_FILE g_currentRecordingFileName[%s]\r\n", g_currentRecordingFileName);
}

}  // namespace

void mev_open_notifications() {
  MevserverMsgQId = Mevserver_InitMessage();
  printf("MevserverMsgQId[%d]\r\n", MevserverMsgQId);
  MevserverMid = Mevserver_InitSharedMemory();
  // run's loop tests this flag, so a failed segment open ends the thread before its first receive.
  if (MevserverMid < 0) IsMevserverQuit = 1;
  printf("MevserverMid[%d]\r\n", MevserverMid);
  fflush(stdout);
}

int processMevserverMsg(MEVSERVER_MSG_BUF* msg) {
  switch (msg->cmd) {
    case MEVSERVER_REG_SYS: printf("MEVSERVER_REG_SYS\r\n"); break;
    case MEVSERVER_ADD_FILE: add_file(*msg); break;
    case MEVSERVER_DEL_FILE: del_file(*msg); break;
    case MEVSERVER_SYSTEM_STATE: system_state(*msg); break;
    case MEVSERVER_START_FILE: start_file(*msg); break;
    default: break;
  }
  fflush(stdout);
  // Commands not listed fall through untouched and still return their result.
  return msg->result;
}

void* run(void* /*unused*/) {
  printf("Run Mevserver Message Thread\r\n");
  fflush(stdout);
  int failures = 0;
  while (IsMevserverQuit == 0) {
    MEVSERVER_MSG_BUF msg;
    if (Msg_Rsv(MevserverMsgQId, 1, &msg, MEVSERVER_MSG_SIZE) < 0) {
      if (failures > kMaxFailuresInARow) break;
      ++failures;
      continue;
    }
    if (msg.src < kFirstClient) break;
    int result = processMevserverMsg(&msg);
    // A result of 3 gets no slot write-back: the sender reads its own bytes.
    if (result != kResultNoReply && msg.ack == 0) {
      // The reply goes back on the same queue, addressed to the sender's src, and marked as coming
      // from 1.
      msg.mtype = msg.src;
      msg.src = 1;
      Msg_Send(MevserverMsgQId, &msg, MEVSERVER_MSG_SIZE);
    }
    // Reset after each good receive, so only failures in a row count.
    failures = 0;
  }
  // Set on every exit path, including the failure and src breaks.
  IsMevserverQuit = 1;
  return nullptr;
}
