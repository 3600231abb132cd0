/*
 * Checks the System V wrappers: message queues, shared memory segments, semaphore handles and the
 * mevserver client, which registers a slot number and sends commands whose payload travels through
 * that slot of a shared segment while a queue message says where. The fixture purges leftover IPC
 * objects before and after each test and resets the client globals, so every test starts
 * unregistered with nothing queued. take_text and word read messages as raw bytes, the way another
 * process sees them.
 */
#include "ipc_wrappers.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ipc_purge.h"
#include "mevserver_client.h"
#include "sys_msg.h"

namespace {

class IpcWrappers : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ipc_purge(); }
  void TearDown() override {
    Mevserver_DeregClient();
    MevserverProcId = 0;
    MevserverMsgQId = -1;
    MevserverShmId = -1;
    testsupport::ipc_purge();
  }
  // Messages waiting on the queue; if IPC_STAT fails the zeroed struct makes it 0.
  static int queued(int qid) {
    struct msqid_ds ds{};
    msgctl(qid, IPC_STAT, &ds);
    return static_cast<int>(ds.msg_qnum);
  }
  // The raw text of the next message of type 1, as a peer on any target
  // sees it.
  static std::string take_text(int qid) {
    struct {
      long mtype;
      char text[1024];
    } raw{};
    // Takes type 1 only and never blocks; an empty queue gives an empty string.
    ssize_t n = msgrcv(qid, &raw, sizeof raw.text, 1, IPC_NOWAIT);
    return n < 0 ? std::string() : std::string(raw.text, static_cast<size_t>(n));
  }
  // Reads a 4-byte word at a byte offset in host order; memcpy avoids relying on the alignment of
  // the string data.
  static int32_t word(const std::string& text, size_t at) {
    int32_t w = 0;
    memcpy(&w, text.data() + at, 4);
    return w;
  }
};

// Registering as 3 and sending one byte puts a 28-byte text of seven words on the queue and copies
// the byte into slot 3 at offset 0x3000 of the segment.
TEST_F(IpcWrappers, ControllerRegistrationSendsCommandZeroWithOneByte) {
  ASSERT_EQ(Mevserver_RegClient(3), 0);
  EXPECT_EQ(MevserverProcId, 3);
  unsigned char one = 1;
  EXPECT_EQ(Mevserver_Control2(MEVSERVER_REG_SYS, &one, 1, MEVSERVER_ACK), 0);
  std::string text = take_text(MevserverMsgQId);
  ASSERT_EQ(text.size(), 28u);  // the text only, whatever the size of long here
  EXPECT_EQ(word(text, 0), MEVSERVER_REG_SYS);
  EXPECT_EQ(word(text, 4), 3);               // src
  EXPECT_EQ(word(text, 8), MevserverShmId);  // shmid
  EXPECT_EQ(word(text, 12), 1);              // length
  EXPECT_EQ(word(text, 16), 0x3000);         // offset of slot 3
  EXPECT_EQ(word(text, 20), 1);              // ack
  EXPECT_EQ(word(text, 24), 0);              // result
  unsigned char slot = 0;
  EXPECT_EQ(ShareMemReadByMid(MevserverShmId, 0x3000, &slot, 1), 0);
  EXPECT_EQ(slot, 1);
}

TEST_F(IpcWrappers, PeerReplyWithResultThreeCopiesTheSlotBack) {
  ASSERT_EQ(Mevserver_RegClient(8), 0);
  // The child plays the server: it takes the request, checks offset, length, ack and text, writes
  // "pong" into the same slot and replies with mtype set to the sender's src so the client
  // receives it. Each failed check exits with its own code, and _exit skips the test framework's
  // exit handlers in the child.
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    int qid = Msg_Init(MEVSERVER_KEY);
    MEVSERVER_MSG_BUF m{};
    if (Msg_Rsv(qid, 1, &m, MEVSERVER_MSG_SIZE) != 28) _exit(2);
    char got[6] = {};
    ShareMemReadByMid(m.shmid, m.offset, got, m.length);
    if (m.offset != 73728 || m.length != 5 || m.ack != 0 || strcmp(got, "ping") != 0) _exit(3);
    ShareMemWriteByMid(m.shmid, m.offset, "pong", 5);
    m.mtype = m.src;
    m.src = 1;
    m.result = MEVSERVER_RESULT_SLOT;
    _exit(Msg_Send(qid, &m, MEVSERVER_MSG_SIZE) == 0 ? 0 : 4);
  }
  char buf[5] = {'p', 'i', 'n', 'g', 0};
  // The client returns the peer's result and, for this result, copies the slot back over the
  // buffer.
  EXPECT_EQ(Mevserver_Control2(MEVSERVER_SYSTEM_STATE, buf, 5, 0), MEVSERVER_RESULT_SLOT);
  EXPECT_STREQ(buf, "pong");
  int status = 0;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(IpcWrappers, SendsAreRefusedBeforeAndAfterAFailedRegistration) {
  unsigned char one = 1;
  // Sends fail while no queue is open and while no registration has succeeded, and nothing reaches
  // the queue.
  EXPECT_EQ(Mevserver_Control2(0, &one, 1, 1), -1);
  EXPECT_EQ(Mevserver_InitMessage(), MevserverMsgQId);
  EXPECT_EQ(Mevserver_Control2(0, &one, 1, 1), -1) << "queue open but not registered";
  EXPECT_EQ(queued(MevserverMsgQId), 0);

  struct Case {
    int proc;
    int want;
  } cases[] = {{1, -1}, {0, -1}, {11, -1}, {2, 0}, {10, 0}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Mevserver_RegClient(c.proc), c.want) << c.proc;
    std::string err = testing::internal::GetCapturedStderr();
    if (c.want < 0) {
      EXPECT_EQ(MevserverProcId, 2);
      EXPECT_EQ(err, "Mevserver_RegClient] 55] Error : Client ID is invalid\n");
      EXPECT_EQ(Mevserver_Control2(0, &one, 1, 1), -1) << "no send lands in slot 0";
      EXPECT_EQ(queued(MevserverMsgQId), 0);
    }
  }
  // Deregistering closes sending again.
  Mevserver_DeregClient();
  EXPECT_EQ(Mevserver_Control2(0, &one, 1, 1), -1);
}

TEST_F(IpcWrappers, PayloadMustFitTheSlot) {
  ASSERT_EQ(Mevserver_RegClient(3), 0);
  // Static, so the 0x3001-byte buffer is not on the stack.
  static unsigned char big[0x3001];
  struct Case {
    void* buf;
    int len;
    int want;
  } cases[] = {{big, 0, -1}, {big, -5, -1}, {nullptr, 4, -1}, {big, 0x3001, -1}, {big, 0x3000, 0}, {big, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(Mevserver_Control2(1, c.buf, c.len, 1), c.want) << c.len;
  EXPECT_EQ(queued(MevserverMsgQId), 2);
}

TEST_F(IpcWrappers, SegmentOfAnotherSizeIsOpenedAsItIs) {
  // ShareMemInit opens a segment that already exists at its own size of 100 bytes: a write ending
  // at byte 100 works, one byte further fails, and a negative offset fails.
  int small = shmget(SYS_MSG_KEY, 100, IPC_CREAT | 0600);
  ASSERT_GE(small, 0);
  EXPECT_EQ(ShareMemInit(SYS_MSG_KEY), small);
  EXPECT_EQ(ShareMemWrite(96, "abcd", 4), 0);
  char back[4] = {};
  EXPECT_EQ(ShareMemRead(96, back, 4), 0);
  EXPECT_EQ(memcmp(back, "abcd", 4), 0);
  EXPECT_EQ(ShareMemWrite(97, "abcd", 4), -1) << "past the end of the segment";
  EXPECT_EQ(ShareMemRead(-1, back, 1), -1);

  // A new key creates a segment of 0x1B000 bytes with mode 0660; pShareMemInit then returns the id
  // of the existing small segment.
  int fresh = ShareMemInit(0x4242);
  struct shmid_ds ds{};
  ASSERT_EQ(shmctl(fresh, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, 0x1B000u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(pShareMemInit(SYS_MSG_KEY), small);
  EXPECT_EQ(ShareMemRead(0x1B000 - 4, back, 4), 0) << "pShareMemInit keeps the current segment";
}

TEST_F(IpcWrappers, CopiesThroughASegmentThatCannotBeAttachedFail) {
  int id = ShareMemInit(0x4343);
  ASSERT_GE(id, 0);
  // Once the segment is removed the copies fail, as they do for ids that never existed.
  shmctl(id, IPC_RMID, nullptr);
  char b[4] = {};
  EXPECT_EQ(ShareMemRead(0, b, 4), -1);
  EXPECT_EQ(ShareMemWrite(0, b, 4), -1);
  EXPECT_EQ(ShareMemReadByMid(-1, 0, b, 4), -1);
  EXPECT_EQ(ShareMemWriteByMid(123456, 0, b, 4), -1);
}

TEST_F(IpcWrappers, QueueOpenPrintsTheCreationOnlyOnce) {
  // The first open prints the creation and the id, a second open of the same key only the id, and
  // the kill its own line; afterwards send and receive on the removed queue fail.
  testing::internal::CaptureStderr();
  int q = Msg_Init(0x5151);
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "Creat queue id:" + std::to_string(q) + "\nqueue id:" + std::to_string(q) + "\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Msg_Init(0x5151), q);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "queue id:" + std::to_string(q) + "\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Msg_Kill(q), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kill queue id:" + std::to_string(q) + "\n");
  SYS_MSG_BUF m{};
  EXPECT_EQ(Msg_Send(q, &m, SYS_MSG_SIZE), -1) << "a removed queue fails the send";
  EXPECT_EQ(Msg_Rsv(q, 1, &m, SYS_MSG_SIZE), -1);
  EXPECT_EQ(Msg_Send_Rsv(q, 1, &m, SYS_MSG_SIZE), -1);
}

TEST_F(IpcWrappers, SystemMessageCrossesAsItsTargetText) {
  int q = Msg_Init(SYS_MSG_KEY);
  SYS_MSG_BUF m{};
  m.mtype = 1;
  m.cmd = SYS_MSG_MEVSERVER_GET_CONFIG;
  m.src = 8;
  m.data[0] = 'x';
  m.data[511] = 'y';
  m.length = 500;
  m.offset = 73728;
  ASSERT_EQ(Msg_Send(q, &m, SYS_MSG_SIZE), 0);
  std::string text = take_text(q);
  // The system message crosses as 536 bytes: command at 0 (1003 here), src at 4, 512 data bytes
  // from 16, length at 528 and offset at 532.
  ASSERT_EQ(text.size(), 536u);
  EXPECT_EQ(word(text, 0), 1003);
  EXPECT_EQ(word(text, 4), 8);
  EXPECT_EQ(text[16], 'x');
  EXPECT_EQ(text[527], 'y');
  EXPECT_EQ(word(text, 528), 500);
  EXPECT_EQ(word(text, 532), 73728);
  // A reply waiting on the queue is taken into the same record by the
  // send-and-receive, after the request went out.
  m.mtype = 8;
  m.src = 1;
  m.length = -1;
  ASSERT_EQ(Msg_Send(q, &m, SYS_MSG_SIZE), 0);
  SYS_MSG_BUF r{};
  r.mtype = 1;
  r.cmd = SYS_MSG_MEVSERVER_SYSTEM_INITIAL;
  // Sends r as a type 1 request with command 1001, then takes the waiting type 8 reply into r and
  // returns its size; the request stays queued and is read back below.
  EXPECT_EQ(Msg_Send_Rsv(q, 8, &r, SYS_MSG_SIZE), 536);
  EXPECT_EQ(r.src, 1);
  EXPECT_EQ(r.length, -1);
  EXPECT_EQ(r.data[511], 'y');
  EXPECT_EQ(word(take_text(q), 0), 1001);
}

TEST_F(IpcWrappers, LocksReportInvalidHandles) {
  // A handle from MakeSem works through wait, release and destroy; a null handle makes each call
  // return -1 and print its own error line.
  SemHandle h = MakeSem();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SemWait(h), 0);
  EXPECT_EQ(SemRelease(h), 0);
  EXPECT_EQ(DestroySem(h), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SemWait(nullptr), -1);
  EXPECT_EQ(SemRelease(nullptr), -1);
  EXPECT_EQ(DestroySem(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: SemWait: Invalid Semaphore handler\n"
            "Error: SemRelease: Invalid Semaphore handler\n"
            "Error: DestroySem: Invalid Semaphore handler\n");
}

}  // namespace
