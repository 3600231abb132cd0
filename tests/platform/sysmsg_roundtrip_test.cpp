// The phone-app server's side of the system-message channel against a
// small responder that a test starts through the runner: the responder runs
// in the test's IPC namespace, answers on the client's reply type and
// slot, and registers on the notification channel.
#include <filesystem>
#include <string>

#include "device_tree.h"
#include "ipc_purge.h"
#include "runner.h"
#include "sysmsg_client.h"
#include <gtest/gtest.h>

using testsupport::DeviceTree;
using testsupport::SysMsgClient;

namespace {

class SysMsgRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ipc_purge();
    std::filesystem::copy_file(SYSMSG_RESPONDER, tree.path("/system/bin/sysmsg_responder"));
  }
  void TearDown() override { testsupport::ipc_purge(); }  // also ends a waiting responder
  void start_responder(int requests) {
    ASSERT_EQ(runner::exec({"/system/bin/sysmsg_responder", std::to_string(requests)}, true), 0);
  }
  DeviceTree tree;
};

TEST_F(SysMsgRoundTrip, RegistrationIsAnsweredAndNotified) {
  SysMsgClient client(2);
  ASSERT_TRUE(client.ok());
  start_responder(1);
  SYS_MSG_BUF reply;
  ASSERT_TRUE(client.call(SYS_MSG_MEVSERVER_REG_CLIENT, "", &reply));
  EXPECT_EQ(reply.mtype, 2);
  EXPECT_EQ(reply.src, 1);
  EXPECT_EQ(reply.cmd, SYS_MSG_MEVSERVER_REG_CLIENT);
  EXPECT_GE(reply.shmid, 0);

  MEVSERVER_MSG_BUF note;
  std::string payload;
  ASSERT_TRUE(client.notification(&note, &payload));
  EXPECT_EQ(note.cmd, MEVSERVER_REG_SYS);
  EXPECT_EQ(note.src, 3);
  EXPECT_EQ(note.length, 1);
  EXPECT_EQ(note.offset, 0x3000);
  EXPECT_EQ(note.ack, MEVSERVER_ACK);
  EXPECT_EQ(payload.size(), 1u);
}

TEST_F(SysMsgRoundTrip, RepliesGoToTheirRequesterAndItsSlot) {
  SysMsgClient two(2), five(5);
  start_responder(2);
  const std::string init(76, '\x5A');
  ASSERT_TRUE(five.send(five.request(SYS_MSG_MEVSERVER_SYSTEM_INITIAL, init)));
  SYS_MSG_BUF reply;
  // Client 2 asked nothing: the reply of client 5 is not for it.
  EXPECT_FALSE(two.receive(&reply, 200));
  ASSERT_TRUE(five.receive(&reply));
  EXPECT_EQ(reply.mtype, 5);
  EXPECT_EQ(reply.length, 76);
  EXPECT_EQ(reply.offset, 3 * 0x3000);
  EXPECT_EQ(five.slot(reply, 76), init);

  // The length field is sent as given, even when it does not match the data.
  const std::string config(500, '\x01');
  ASSERT_TRUE(two.call(SYS_MSG_MEVSERVER_GET_CONFIG, config, &reply, 499));
  EXPECT_EQ(reply.length, 499);
  EXPECT_EQ(reply.offset, 0);
  EXPECT_EQ(two.slot(reply, 499), config.substr(0, 499));
}

TEST_F(SysMsgRoundTrip, NoPeerMeansNoReply) {
  SysMsgClient client(2);
  SYS_MSG_BUF reply;
  ASSERT_TRUE(client.send(client.request(SYS_MSG_MEVSERVER_GET_HTTP_PORT, "ab")));
  EXPECT_FALSE(client.receive(&reply, 100));
  MEVSERVER_MSG_BUF note;
  EXPECT_FALSE(client.notification(&note, nullptr, 100));
}

}  // namespace
