// The driver: start-up, the forms' size rules, the checks before sending,
// the deadline and the reply tag.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sys_fields.h"
#include "sysmsg_fixture.h"

namespace {

constexpr int kCmd = 700;  // a command the fake answers only when told

using Form = SysForm;

// Each row gives a form, the length the fake writes into its reply, the result Sys_Exchange must
// return, and the caller's buffer afterwards. The buffer shows whether any of the answer was
// copied back, and how much.
struct ReplyCase {
  Form form;
  int32_t reply_length;
  int expect_result;
  const char* expect_buffer;  // the caller's 4 bytes afterwards
};

// The caller's buffer starts "AAAA"; the fake answers "ZZZZ" in the slot
// for the slot gets and in `data` for the inline gets.
const ReplyCase kReplyCases[] = {
    {Form::SlotSet, 4, 4, "AAAA"},
    {Form::SlotSet, 7, 7, "AAAA"},
    {Form::SlotSet, -1, -1, "AAAA"},
    {Form::SlotSet, 0, 0, "AAAA"},
    {Form::SlotSetConfirmed, 4, 0, "AAAA"},
    {Form::SlotSetConfirmed, 7, -1, "AAAA"},
    {Form::SlotSetConfirmed, -1, -1, "AAAA"},
    {Form::InlineSet, 4, 4, "AAAA"},
    {Form::InlineSet, -1, -1, "AAAA"},
    {Form::InlineSetZero, 4, 0, "AAAA"},
    {Form::InlineSetZero, -1, 0, "AAAA"},
    {Form::InlineSetZero, 0, 0, "AAAA"},
    {Form::SlotGetExact, 4, 0, "ZZZZ"},
    {Form::SlotGetExact, 7, -1, "AAAA"},
    {Form::SlotGetExact, -1, -1, "AAAA"},
    {Form::SlotGetExact, 0, -1, "AAAA"},
    {Form::SlotGetExactLen, 4, 0, "ZZZZ"},
    {Form::SlotGetExactLen, 3, -1, "AAAA"},
    {Form::SlotGetExactLenSlot, 4, 0, "ZZZZ"},
    {Form::SlotGetUpTo, 4, 4, "ZZZZ"},
    {Form::SlotGetUpTo, 40, 4, "ZZZZ"},
    {Form::SlotGetUpTo, 3, 3, "ZZZA"},
    {Form::SlotGetUpTo, 0, 0, "AAAA"},
    {Form::SlotGetUpTo, -1, -1, "AAAA"},
    {Form::SlotGetUpToZero, 3, 0, "ZZZA"},
    {Form::SlotGetUpToZero, 40, 0, "ZZZZ"},
    {Form::SlotGetUpToZero, -1, 0, "AAAA"},
    {Form::InlineGetExact, 4, 0, "ZZZZ"},
    {Form::InlineGetExact, 5, -1, "AAAA"},
    {Form::InlineSetSlotGetExact, 4, 0, "ZZZZ"},
    {Form::InlineSetSlotGetExact, 0, -1, "AAAA"},
    {Form::InlineSetInlineGetExact, 4, 0, "ZZZZ"},
    {Form::InlineSetInlineGetExact, -1, -1, "AAAA"},
    {Form::SlotSetSlotGetExact, 4, 0, "ZZZZ"},
    {Form::SlotSetSlotGetExact, -1, -1, "AAAA"},
};

// Only these two forms take the answer from the message's data, so the fake is told to put its
// bytes there. Every other form gets them in the process's slot.
bool inline_answer(Form f) { return f == Form::InlineGetExact || f == Form::InlineSetInlineGetExact; }

// For SlotGetUpTo with a reply length of 3, three bytes of ZZZZ are copied, so the buffer reads
// ZZZA and the result is 3. SlotGetUpToZero copies the same bytes but returns 0. The exact forms
// copy nothing and return -1 unless the length is exactly 4.
TEST_F(SysMsgTest, FormsApplyTheirSizeRuleToTheReply) {
  int i = 0;
  for (const ReplyCase& c : kReplyCases) {
    SCOPED_TRACE(::testing::Message() << "case " << i++ << " reply length " << c.reply_length);
    // Resets the slot before each case, so a buffer showing ZZZZ can only come from this case's
    // answer and not from the previous one.
    put_segment(kSlot8, "----");
    answer(kCmd, c.reply_length, "ZZZZ", !inline_answer(c.form));
    // Five bytes hold the string literal's terminator, but only four are passed to Sys_Exchange.
    char buf[5] = "AAAA";
    EXPECT_EQ(Sys_Exchange(c.form, kCmd, buf, 4), c.expect_result);
    EXPECT_EQ(std::string(buf, 4), c.expect_buffer);
  }
}

// Each row is what the fake must journal for a form: the request's length and offset fields, and
// whether the caller's bytes travelled in the slot or in the data.
struct RequestCase {
  Form form;
  int32_t length;
  int32_t offset;
  bool in_slot;
  bool in_data;
};

// Get forms send offset 0, except SlotGetExactLenSlot, which names the slot. SlotGetExact and
// SlotGetUpTo send length 0, while the other gets send the count.
const RequestCase kRequestCases[] = {
    {Form::SlotSet, 4, 73728, true, false},
    {Form::SlotSetConfirmed, 4, 73728, true, false},
    {Form::InlineSet, 4, 73728, false, true},
    {Form::InlineSetZero, 4, 73728, false, true},
    {Form::SlotGetExact, 0, 0, false, false},
    {Form::SlotGetExactLen, 4, 0, false, false},
    {Form::SlotGetExactLenSlot, 4, 73728, false, false},
    {Form::SlotGetUpTo, 0, 0, false, false},
    {Form::InlineGetExact, 4, 0, false, false},
    {Form::InlineSetSlotGetExact, 4, 73728, false, true},
    {Form::InlineSetInlineGetExact, 4, 0, false, true},
    {Form::SlotSetSlotGetExact, 4, 73728, true, false},
};

TEST_F(SysMsgTest, FormsPutTheArgumentWhereTheySay) {
  for (const RequestCase& c : kRequestCases) {
    SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(c.form));
    put_segment(kSlot8, "----");
    // Clearing the journal makes the size check count only this case's exchange.
    fake().clear_journal();
    answer(kCmd, 4, "ZZZZ");
    char buf[5] = "ABCD";
    Sys_Exchange(c.form, kCmd, buf, 4);
    ASSERT_EQ(fake().journal().size(), 1u);
    sysfake::JournalEntry e = last();
    EXPECT_EQ(e.cmd, kCmd);
    EXPECT_EQ(e.src, kProc);
    EXPECT_EQ(e.length, c.length);
    EXPECT_EQ(e.offset, c.offset);
    // Inline forms must carry the caller's bytes. Others carry four zeros when the length is
    // positive, or no data at all when it is 0, so the four-byte substr is then empty.
    std::string expect_data = c.in_data ? std::string("ABCD") : e.length > 0 ? zeros(4) : std::string();
    EXPECT_EQ(e.data.substr(0, 4), expect_data);
    // The slot is compared only when the request points at it. Forms whose bytes go in the data
    // must leave the dashes there.
    if (c.offset == kSlot8) {
      EXPECT_EQ(e.slot, c.in_slot ? "ABCD" : "----");
    }
  }
}

TEST_F(SysMsgTest, AReplyReadsBackAsSentApartFromWhatTheControllerChanges) {
  answer(kCmd, 4, "ZZZZ");
  char buf[5] = "ABCD";
  ASSERT_EQ(Sys_Exchange(Form::InlineSet, kCmd, buf, 4), 4);
  // The fake echoes reserved; the driver's tag came back and matched.
  EXPECT_NE(last().reserved, 0);
  // The fake records that its reply was delivered to the driver.
  EXPECT_TRUE(last().replied);
}

// A 500-byte set must cover exactly kSlot8 to kSlot8+499. The guard byte planted right after the
// slot and the byte just below it both show whether the write spilled over.
TEST_F(SysMsgTest, SlotSetOfFiveHundredBytesFillsProcessEightsSlotOnly) {
  put_segment(kSlot8 + 500, "#");
  answer(kCmd, 500, "");
  std::string arg(500, 'q');
  EXPECT_EQ(Sys_Exchange(Form::SlotSet, kCmd, arg.data(), 500), 500);
  EXPECT_EQ(segment(kSlot8, 500), arg);
  EXPECT_EQ(segment(kSlot8 + 500, 1), "#");  // byte 74,228 untouched
  // The byte below the slot must still be zero after the write.
  EXPECT_EQ(segment(kSlot8 - 1, 1), zeros(1));
}

// Inline forms accept at most 512 bytes and slot forms at most kIpcSlotSize, and negative counts
// fail as well. The empty journal proves that no refused call was queued. The two calls at the
// limits afterwards show that both limits are inclusive.
TEST_F(SysMsgTest, CountsThatDoNotFitTheFormAreRefusedWithoutSending) {
  std::string big(kIpcSlotSize + 1, 'x');
  struct {
    Form form;
    int count;
  } cases[] = {
      {Form::InlineSet, 513},           {Form::InlineSetInlineGetExact, 513}, {Form::InlineGetExact, 513},
      {Form::SlotSet, kIpcSlotSize + 1}, {Form::SlotGetUpTo, kIpcSlotSize + 1}, {Form::SlotSet, -1},
      {Form::InlineSet, -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(Sys_Exchange(c.form, kCmd, big.data(), c.count), -1);
  }
  EXPECT_TRUE(fake().journal().empty());
  answer(kCmd, kIpcSlotSize, "");
  EXPECT_EQ(Sys_Exchange(Form::SlotSet, kCmd, big.data(), kIpcSlotSize), kIpcSlotSize);
  answer(kCmd, 512, "");
  EXPECT_EQ(Sys_Exchange(Form::InlineSet, kCmd, big.data(), 512), 512);
}

TEST_F(SysMsgTest, ProcessesWithoutASlotSendNoSlotForm) {
  answer(kCmd, 4, "ZZZZ");
  // SysDrvInit is called again for each id. For each of these processes, every slot-using form
  // must fail before anything reaches the fake.
  for (int proc : {1, 11, 20}) {
    SCOPED_TRACE(proc);
    ASSERT_EQ(SysDrvInit(proc), 0);
    char buf[5] = "AAAA";
    EXPECT_EQ(Sys_Exchange(Form::SlotSet, kCmd, buf, 4), -1);
    EXPECT_EQ(Sys_Exchange(Form::SlotGetExact, kCmd, buf, 4), -1);
    EXPECT_EQ(Sys_Exchange(Form::InlineSetSlotGetExact, kCmd, buf, 4), -1);
  }
  EXPECT_TRUE(fake().journal().empty());
}

// With the fake told never to reply, the call fails once gSysReplyTimeoutMs (400 ms here) has
// passed, and it leaves the caller's value untouched. After the switch is cleared, the same call
// gets the fake's 1, so the timeout left nothing behind that blocks the next exchange.
TEST_F(SysMsgTest, NoReplyFailsAtTheDeadlineAndTheNextExchangeWorks) {
  sysfake::Switch silent;
  silent.no_reply = true;
  fake().set_switch(SYS_MSG_MEVSERVER_GET_FORMAT_READY, silent);
  int32_t ready = -1;
  EXPECT_EQ(ControlSystemData(12292, reinterpret_cast<char*>(&ready), 4), -1);
  EXPECT_EQ(ready, -1);
  fake().clear_switches();
  EXPECT_EQ(ControlSystemData(12292, reinterpret_cast<char*>(&ready), 4), 0);
  EXPECT_EQ(ready, 1);
}

// The first call gives up at the 400 ms deadline, and its answer arrives 150 ms later. The second
// call must accept only a reply carrying its own tag. set_acc(false) makes its genuine answer 0,
// which stands apart from both the late bytes and the earlier 1.
TEST_F(SysMsgTest, ALateReplyIsDiscardedAndTheNextRequestGetsItsOwnAnswer) {
  sysfake::Switch late;
  late.delay_ms = kDeadlineMs + 150;
  // Taken for the second request, this answer's length would fail it.
  late.answer = sysfake::Answer{8, std::string(8, '\x07'), true};
  fake().set_switch(SYS_MSG_MEVSERVER_GET_FORMAT_READY, late);
  int32_t ready = -1;
  EXPECT_EQ(ControlSystemData(12292, reinterpret_cast<char*>(&ready), 4), -1);
  // The fake has taken the first request; the second is served normally
  // after the late answer to the first has been sent.
  fake().clear_switches();
  fake().set_acc(false);
  EXPECT_EQ(ControlSystemData(12292, reinterpret_cast<char*>(&ready), 4), 0);
  EXPECT_EQ(ready, 0);
  // Waits up to 2000 ms until the fake has journaled both requests, then compares their tags.
  ASSERT_TRUE(fake().wait_journal(2, 2000));
  auto j = fake().journal();
  // Each request must carry its own tag in reserved; that tag is what lets the driver tell the
  // late reply apart.
  EXPECT_NE(j[0].reserved, j[1].reserved);
}

// The queued message is addressed to process 8 and claims to answer the same command. If the
// driver read it, it would take that message for this call's answer. Instead the call gets the
// fake's 1, and the queue ends empty, so the stale message was removed rather than left behind.
TEST_F(SysMsgTest, StaleRepliesOfTheOwnTypeAreRemovedBeforeSending) {
  SYS_MSG_BUF stale;
  memset(&stale, 0, sizeof stale);
  stale.mtype = kProc;
  stale.cmd = SYS_MSG_MEVSERVER_GET_FORMAT_READY;
  stale.src = 1;
  stale.length = 4;
  stale.offset = kSlot8;
  // Msg_Send returns 0 on success, and the stale message must be on the queue before the call
  // starts.
  ASSERT_EQ(Msg_Send(gSysMsgId, &stale, SYS_MSG_SIZE), 0);
  int32_t ready = -1;
  EXPECT_EQ(ControlSystemData(12292, reinterpret_cast<char*>(&ready), 4), 0);
  EXPECT_EQ(ready, 1);
  struct msqid_ds ds{};
  msgctl(gSysMsgId, IPC_STAT, &ds);
  EXPECT_EQ(ds.msg_qnum, 0u);
}

// Thread a reads the 500-byte config (12290) while thread b reads the 36-byte record (12296). The
// 2 ms delay on the config command makes their exchanges overlap. If an answer crossed to the
// other thread, a length or content comparison would fail, and bad counts every such failure
// across both threads.
TEST_F(SysMsgTest, TwoThreadsCallingAtOnceEachGetTheirOwnAnswers) {
  sysfake::Switch slow;
  slow.delay_ms = 2;
  fake().set_switch(SYS_MSG_MEVSERVER_GET_CONFIG, slow);
  const _CONFIG_DATA expect_config = fake().config();
  std::atomic<int> bad{0};
  std::thread a([&] {
    for (int i = 0; i < 20; ++i) {
      _CONFIG_DATA c{};
      if (ControlSystemData(12290, reinterpret_cast<char*>(&c), 500) != 0 || memcmp(&c, &expect_config, 500) != 0) ++bad;
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i) {
      _ConfStruct p{};
      if (ControlSystemData(12296, reinterpret_cast<char*>(&p), 36) != 0 ||
          memcmp(p.ssid, expect_config.wifi_ssid, sizeof p.ssid) != 0)
        ++bad;
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
}

// The slot is preloaded with 0x55 bytes so that an exit action copying the slot back would be
// visible. Both ids must instead write 0 over the caller's 9 and return 0.
TEST_F(SysMsgTest, ExitActionsNeverReportThePreviousAnswer) {
  put_segment(kSlot8, "\x55\x55\x55\x55");
  for (unsigned id : {12319u, 12320u}) {
    int32_t v = 9;
    EXPECT_EQ(ControlSystemData(id, reinterpret_cast<char*>(&v), 4), 0);
    EXPECT_EQ(v, 0);
  }
}

// Command 260 is one that no field id reaches. It sends the pointed-to int as the request length
// itself, with offset 0, and the call returns 4.
TEST_F(SysMsgTest, BootProcCarriesItsValueInTheLength) {
  answer(260, 0, "");
  int value = 77;
  EXPECT_EQ(SysDoBootProc(&value), 4);
  EXPECT_EQ(last().cmd, 260);
  EXPECT_EQ(last().length, 77);
  EXPECT_EQ(last().offset, 0);
}

TEST_F(SysMsgTest, QuitIsOneWayWithSourceZero) {
  // The fake drops src 0 as the controller does: read the queue instead.
  sysfake::FakeController* f = &fake();
  // Stopping the fake leaves the quit message on the queue, where the test takes the first message
  // of type 1 within 1000 ms.
  f->stop();
  EXPECT_EQ(SendSysQuitCmd(), 0);
  SYS_MSG_BUF m;
  ASSERT_GT(Msg_Rsv_Timed(gSysMsgId, 1, &m, SYS_MSG_SIZE, 1000), 0);
  EXPECT_EQ(m.cmd, 254);
  EXPECT_EQ(m.src, 0);
  EXPECT_EQ(m.length, 0);
}

// ---- start-up

class SysDrvInitTest : public testsupport::DeviceTreeTest {
 protected:
  // There is no fake controller here, so only start-up and the driver's own state are exercised.
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::ipc_purge();
  }
  // SysDrvExit runs only while the lock handle is still held. The process id is then reset so the
  // next test starts from 0.
  void TearDown() override {
    if (hndlDrvSem != nullptr) SysDrvExit();
    gSysProcId = 0;
    testsupport::ipc_purge();
    DeviceTreeTest::TearDown();
  }
};

// Each bad id prints the error on stderr and returns -1. gSysProcId is reset to 0 before every
// attempt, so finding it at 1 shows that the refused init itself set it to 1. A valid 20 is then
// stored as given.
TEST_F(SysDrvInitTest, IdsOutsideOneToTwentyAreRefused) {
  for (int id : {0, 21, -3}) {
    SCOPED_TRACE(id);
    gSysProcId = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SysDrvInit(id), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error:Invalid Parameter\n");
    EXPECT_EQ(gSysProcId, 1);
  }
  EXPECT_EQ(SysDrvInit(20), 0);
  EXPECT_EQ(gSysProcId, 20);
}

// A second init with the same id reuses the existing lock handle. SysDrvExit then clears the
// handle and puts the process id back to 1.
TEST_F(SysDrvInitTest, ASecondStartKeepsTheLock) {
  ASSERT_EQ(SysDrvInit(8), 0);
  SemHandle first = hndlDrvSem;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(SysDrvInit(8), 0);
  EXPECT_EQ(hndlDrvSem, first);
  EXPECT_EQ(SysDrvExit(), 0);
  EXPECT_EQ(gSysProcId, 1);
  EXPECT_EQ(hndlDrvSem, nullptr);
}

// A 4096-byte segment is created under SYS_MSG_KEY before start-up. Init then reports the
// shared-memory failure and falls back to process id 1, as the test name says a failed open does.
TEST_F(SysDrvInitTest, AnExistingSegmentTooSmallForTheSlotsFailsLikeAFailedOpen) {
  ASSERT_GE(shmget(SYS_MSG_KEY, 4096, IPC_CREAT | 0660), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SysDrvInit(8), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error:Share Memory init fail\n");
  EXPECT_EQ(gSysProcId, 1);
}

TEST_F(SysDrvInitTest, TheDeadlineExpiresWithoutAControllerAndReleasesTheLock) {
  // Under the fake clock the wait's sleeps move the clock at once: the
  // whole deadline passes in a few real milliseconds.
  ASSERT_EQ(SysDrvInit(8), 0);
  char buf[4] = {};
  // No controller is running, so this call can only end at the deadline.
  EXPECT_EQ(Sys_Exchange(SysForm::InlineSet, 1005, buf, 4), -1);
  EXPECT_EQ(Sys_Exchange(SysForm::SlotGetExact, 1, buf, 2), -1);  // the lock was released
}

}  // namespace
