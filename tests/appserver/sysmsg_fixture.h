// The system-message client as process 8 against an in-process fake
// controller, in the test's own IPC namespace, with the real clock (the
// fake answers from its own thread) and a short reply deadline.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "clock.h"
#include "device_tree.h"
#include "fake_controller.h"
#include "ipc_purge.h"
#include "mevserver_client.h"
#include "sys_drv.h"

class SysMsgTest : public testsupport::DeviceTreeTest {
 protected:
  static constexpr int kProc = 8;
  static constexpr int kSlot8 = 73728;
  static constexpr int kDeadlineMs = 400;

  void SetUp() override {
    DeviceTreeTest::SetUp();
    clk::real();
    testsupport::ipc_purge();
    gSysReplyTimeoutMs = kDeadlineMs;
    fake_ = std::make_unique<sysfake::FakeController>();
    ASSERT_TRUE(fake_->start());
    ASSERT_EQ(SysDrvInit(kProc), 0);
  }
  void TearDown() override {
    fake_.reset();
    if (hndlDrvSem != nullptr) SysDrvExit();
    gSysProcId = 0;
    gSysMsgId = -1;
    gSysReplyTimeoutMs = kSysReplyTimeoutMs;
    Mevserver_DeregClient();
    MevserverProcId = 0;
    testsupport::ipc_purge();
    DeviceTreeTest::TearDown();
  }

  sysfake::FakeController& fake() { return *fake_; }
  sysfake::JournalEntry last() {
    auto j = fake_->journal();
    return j.empty() ? sysfake::JournalEntry{} : j.back();
  }
  // Tells the fake to answer cmd with length and bytes in the slot or data.
  void answer(int cmd, int32_t length, const std::string& bytes, bool in_slot = true) {
    sysfake::Switch s;
    s.answer = sysfake::Answer{length, bytes, in_slot};
    fake_->set_switch(cmd, s);
  }
  static std::string segment(int offset, int len) {
    std::string out(static_cast<size_t>(len), '\0');
    ShareMemRead(offset, out.data(), len);
    return out;
  }
  static void put_segment(int offset, const std::string& bytes) {
    ShareMemWrite(offset, bytes.data(), static_cast<int>(bytes.size()));
  }
  static std::string zeros(size_t n) { return std::string(n, '\0'); }

 private:
  std::unique_ptr<sysfake::FakeController> fake_;
};
