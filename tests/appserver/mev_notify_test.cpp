// Notifications from a client (the controller is client 3) to the server's
// receive thread: replies, list changes and the thread's end.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <memory>
#include <thread>

#include "clock.h"
#include "device_tree.h"
#include "ipc_purge.h"
#include "mev_list.h"
#include "mev_notify.h"

namespace {

constexpr int kClient = 3;
constexpr int kSlot3 = 0x3000;
constexpr int kBarrierCmd = 99;

class MevNotifyTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    clk::real();  // the replies come from the receive thread
    testsupport::ipc_purge();
    IsMevserverQuit = 0;
    RearCamInsert = 1;
    mev_open_notifications();
    // The test is the controller: a process of its own, with its own
    // attach of the segment.
    controller_area_ = std::make_unique<SegmentAttach>(MevserverMid);
    InitMEVList();
    start_thread();
  }
  void TearDown() override {
    stop_thread();
    controller_area_.reset();
    FreeMEVList();
    Mevserver_DeregClient();
    MevserverProcId = 0;
    testsupport::ipc_purge();
    DeviceTreeTest::TearDown();
  }

  void start_thread() {
    IsMevserverQuit = 0;
    thread_ = std::thread([] { run(nullptr); });
  }
  // The thread's globals are read once it has ended: the queue that
  // orders its replies is no synchronisation the sanitizer sees.
  void stop_thread() {
    if (!thread_.joinable()) return;
    send(0, 1, 0, 1, 0, 0, "");  // src 1 ends the thread
    thread_.join();
  }

  void send(int cmd, int ack, int result, int src, int length, int offset, const std::string& payload) {
    if (!payload.empty()) controller_area_->write(kSlot3, payload.data(), static_cast<int>(payload.size()));
    MEVSERVER_MSG_BUF m{};
    m.mtype = 1;
    m.cmd = cmd;
    m.src = src;
    m.shmid = MevserverMid;
    m.length = length;
    m.offset = offset;
    m.ack = ack;
    m.result = result;
    ASSERT_EQ(Msg_Send(MevserverMsgQId, &m, MEVSERVER_MSG_SIZE), 0);
  }
  // Sends one notification from client 3, then a barrier answered by the
  // thread: every reply up to the barrier's is returned.
  std::vector<MEVSERVER_MSG_BUF> notify(int cmd, int ack, int result, const std::string& payload,
                                        int length = -1, int offset = kSlot3) {
    send(cmd, ack, result, kClient, length < 0 ? static_cast<int>(payload.size()) : length, offset, payload);
    send(kBarrierCmd, 0, 0, kClient, 0, kSlot3, "");
    std::vector<MEVSERVER_MSG_BUF> replies;
    for (;;) {
      MEVSERVER_MSG_BUF r{};
      if (Msg_Rsv_Timed(MevserverMsgQId, kClient, &r, MEVSERVER_MSG_SIZE, 5000) < 0) break;
      if (r.cmd == kBarrierCmd) break;
      replies.push_back(r);
    }
    return replies;
  }
  static std::string item(const std::string& name, int64_t size, int type, const std::string& key = "") {
    MEVListItem w{};
    memcpy(w.name, name.data(), std::min(name.size(), sizeof w.name - 1));
    memcpy(w.key, key.data(), std::min(key.size(), sizeof w.key - 1));
    w.size = size;
    w.nRecType = type;
    return std::string(reinterpret_cast<const char*>(&w), sizeof w);
  }
  static std::vector<std::string> names(mevlist* l) {
    std::vector<std::string> out;
    MEVItem i;
    for (int p = 0; mev_get_item(l, p, &i) == 1; ++p) out.push_back(i.name);
    return out;
  }

  std::unique_ptr<SegmentAttach> controller_area_;
  std::thread thread_;
};

TEST_F(MevNotifyTest, RegistrationWithAckOneIsNotAnswered) {
  EXPECT_TRUE(notify(MEVSERVER_REG_SYS, 1, 0, std::string(1, '\1')).empty());
}

TEST_F(MevNotifyTest, AddPutsTheBareNameFirstAndIsAnsweredWithTheSameBytes) {
  auto r = notify(MEVSERVER_ADD_FILE, 0, 0, item("/mnt/extsd/AlwaysMovie/alwa_20240101_101010_F.avi", 77, 0));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mtype, kClient);
  EXPECT_EQ(r[0].src, 1);
  EXPECT_EQ(r[0].cmd, MEVSERVER_ADD_FILE);
  EXPECT_EQ(r[0].length, 112);
  EXPECT_EQ(r[0].offset, kSlot3);
  EXPECT_EQ(names(mevserver_filelst[0]), std::vector<std::string>{"alwa_20240101_101010_F.avi"});
  EXPECT_EQ(names(mevserver_TotalFileList), std::vector<std::string>{"alwa_20240101_101010_F.avi"});
  MEVItem got;
  mev_get_front(mevserver_filelst[0], &got);
  EXPECT_EQ(got.key, "20240101_101010");
  EXPECT_EQ(got.size, 77);
}

TEST_F(MevNotifyTest, PayloadsAreBoundedToTheirTypeAndTheSegment) {
  // 200 bytes announced: the 112 of the item are read, nothing more.
  std::string p = item("event_20240101_101010_F.avi", 5, 1) + std::string(88, '\x7f');
  EXPECT_EQ(notify(MEVSERVER_ADD_FILE, 0, 0, p, 200).size(), 1u);
  EXPECT_EQ(names(mevserver_filelst[1]), std::vector<std::string>{"event_20240101_101010_F.avi"});
  // An offset past the segment: logged, answered, nothing changed.
  EXPECT_EQ(notify(MEVSERVER_ADD_FILE, 0, 0, "", 112, 0x1B000 - 50).size(), 1u);
  // A record type outside 0..2 is ignored.
  EXPECT_EQ(notify(MEVSERVER_ADD_FILE, 0, 0, item("x.avi", 1, 7)).size(), 1u);
  EXPECT_EQ(mev_count(mevserver_TotalFileList), 1);
}

TEST_F(MevNotifyTest, DeleteOfTheLastItemPopsItAndOfAnotherReadsTheFolderAgain) {
  tree()->write("/mnt/extsd/AlwaysMovie/alwa_20240102_000000_F.avi", "x");
  notify(MEVSERVER_ADD_FILE, 0, 0, item("alwa_20240101_000000_F.avi", 1, 0));
  notify(MEVSERVER_ADD_FILE, 0, 0, item("alwa_20240103_000000_F.avi", 1, 0));
  // The list: 0103, 0101 (back). Deleting the back item pops it.
  notify(MEVSERVER_DEL_FILE, 0, 0, item("/x/alwa_20240101_000000_F.avi", 1, 0));
  EXPECT_EQ(names(mevserver_filelst[0]), std::vector<std::string>{"alwa_20240103_000000_F.avi"});
  // Another name: the folder is read again and sorted.
  notify(MEVSERVER_DEL_FILE, 0, 0, item("alwa_20240109_000000_F.avi", 1, 0));
  EXPECT_EQ(names(mevserver_filelst[0]), std::vector<std::string>{"alwa_20240102_000000_F.avi"});
  EXPECT_EQ(names(mevserver_TotalFileList), std::vector<std::string>{"alwa_20240102_000000_F.avi"});
}

// The seam of a list change that has to wait for a running rebuild: it
// posts a marker where the test waits for the notification's reply.
constexpr int kWaitsCmd = 98;
void post_waits_marker() {
  MEVSERVER_MSG_BUF m{};
  m.mtype = kClient;
  m.cmd = kWaitsCmd;
  Msg_Send(MevserverMsgQId, &m, MEVSERVER_MSG_SIZE);
}

// Stopping the recording for the app's list closes a clip, and its
// notification comes while the list is rebuilt: the clip is listed once,
// with the size it was closed with.
TEST_F(MevNotifyTest, AClipClosedWhileTheAppsListIsRebuiltIsListedOnce) {
  constexpr int kSettleMs = 1000;
  constexpr uint64_t kMergePauseUs = 5000;  // the total list's first pause
  tree()->write("/mnt/extsd/AlwaysMovie/alwa_20240101_000000_F.avi", "x");
  tree()->write("/mnt/extsd/AlwaysMovie/alwa_20240102_000000_F.avi", "xxxxx");
  const std::string closed = item("/mnt/extsd/AlwaysMovie/alwa_20240102_000000_F.avi", 5, 0);
  const struct {
    const char* when;
    uint64_t at_sleep_us;  // the rebuild's sleep the notification comes in; 0: before the rebuild
  } cases[] = {
      {"first, before any list exists", 0},
      {"during the settle after the stop", kSettleMs * 1000ull},
      {"while the walked lists are merged", kMergePauseUs},
  };
  g_mev_rebuild_waits = post_waits_marker;
  g_filelist_settle_ms = kSettleMs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    FreeMEVList();
    Msg_Purge_Type(MevserverMsgQId, kClient, MEVSERVER_MSG_SIZE);
    bool reply_pending = false;
    // Sends the notification and waits until the thread has handled it
    // or has to wait for the rebuild.
    auto deliver = [&] {
      send(MEVSERVER_ADD_FILE, 0, 0, kClient, 112, kSlot3, closed);
      MEVSERVER_MSG_BUF r{};
      ASSERT_GE(Msg_Rsv(MevserverMsgQId, kClient, &r, MEVSERVER_MSG_SIZE), 0);
      reply_pending = r.cmd == kWaitsCmd;
    };
    if (c.at_sleep_us == 0) deliver();
    const std::thread::id rebuilder = std::this_thread::get_id();
    bool delivered = false;
    clk::fake({1709798709, 0}, {1000, 0});
    clk::on_sleep([&](uint64_t us) {
      if (us != c.at_sleep_us || std::this_thread::get_id() != rebuilder || delivered) return;
      delivered = true;
      deliver();
    });
    makeNewFileList();
    clk::on_sleep(nullptr);
    if (reply_pending) {
      MEVSERVER_MSG_BUF r{};
      ASSERT_GE(Msg_Rsv(MevserverMsgQId, kClient, &r, MEVSERVER_MSG_SIZE), 0);
      EXPECT_EQ(r.cmd, MEVSERVER_ADD_FILE);
    }
    EXPECT_EQ(names(mevserver_TotalFileList),
              (std::vector<std::string>{"alwa_20240102_000000_F.avi", "alwa_20240101_000000_F.avi"}));
    MEVItem newest;
    ASSERT_EQ(mev_get_front(mevserver_TotalFileList, &newest), 1);
    EXPECT_EQ(newest.size, 5);
  }
  g_mev_rebuild_waits = nullptr;
  g_filelist_settle_ms = 2000;
}

TEST_F(MevNotifyTest, SystemStatesSetTheRearCameraFlag) {
  const std::pair<int32_t, int> cases[] = {{2, 0}, {1, 1}, {3, 0}, {4, 0}, {99, 0}, {1, 1}};
  for (const auto& [event, rear] : cases) {
    notify(MEVSERVER_SYSTEM_STATE, 0, 0, std::string(reinterpret_cast<const char*>(&event), 4));
    stop_thread();
    EXPECT_EQ(RearCamInsert, rear) << event;
    start_thread();
  }
}

TEST_F(MevNotifyTest, StartFileKeepsAtMostSixtyThreeCharacters) {
  std::string name(70, 'n');
  notify(MEVSERVER_START_FILE, 0, 0, item(name, 0, 0, "AlwaysMovie"));
  stop_thread();
  EXPECT_EQ(std::string(g_currentRecordingFileName), std::string(63, 'n'));
  EXPECT_STREQ(g_currentRecordingFolder, "AlwaysMovie");
}

TEST_F(MevNotifyTest, ResultOneIsNotAnsweredAndResultThreeComesBackAsSent) {
  EXPECT_TRUE(notify(MEVSERVER_SYSTEM_STATE, 0, 1, std::string(4, '\0')).empty());
  std::string p = item("event_20240101_101010_F.avi", 5, 1);
  auto r = notify(MEVSERVER_ADD_FILE, 0, 3, p);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].result, 3);
  std::string slot(112, '\0');
  controller_area_->read(kSlot3, slot.data(), 112);
  EXPECT_EQ(slot, p);
}

TEST_F(MevNotifyTest, SourceOneEndsTheThreadUnhandled) {
  send(MEVSERVER_ADD_FILE, 0, 0, 1, 112, kSlot3, item("alwa_20240101_000000_F.avi", 1, 0));
  thread_.join();
  EXPECT_EQ(IsMevserverQuit, 1);
  EXPECT_EQ(mev_count(mevserver_filelst[0]), 0);
}

TEST_F(MevNotifyTest, AQueueThatFailsEndsTheThreadAfterTheFourthReceive) {
  msgctl(MevserverMsgQId, IPC_RMID, nullptr);
  thread_.join();
  EXPECT_EQ(IsMevserverQuit, 1);
}

}  // namespace
