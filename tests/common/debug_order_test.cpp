/*
 * Checks the 8-byte debug order packet in shared memory. The packet has a three-byte signature, a
 * type byte and a 32-bit value word. The sender writes it with Write_Debug_Cmd_to_Shm_addr_order_.
 * The controller reads it with Get_Debug_Level_from_shmem_order_, acts by type and clears it. The
 * recorder then takes the level change through the s_to_r cell. Tests compare log text with
 * prefixes removed.
 */
#include "debug_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "order_cells.h"
#include "shm_fixture.h"
#include "util_files.h"

namespace {

class DebugOrder : public ShmTest {
 protected:
  void SetUp() override {
    ShmTest::SetUp();
    ZVDBG_Level = 1;
  }
  // Writes signature, type and the value word in host byte order over the first eight bytes of the
  // order area.
  void put_packet(unsigned char type, int32_t word, const unsigned char sig[3] = kSig) {
    unsigned char pkt[8] = {sig[0], sig[1], sig[2], type};
    memcpy(pkt + 4, &word, 4);
    memcpy(Shm_addr_order_, pkt, 8);
  }
  // Drops everything up to and including the first "... " of each line, keeping line endings.
  static std::string without_prefixes(const std::string& out) {
    std::string r;
    size_t p = 0;
    while (p < out.size()) {
      size_t e = out.find('\n', p);
      std::string line = out.substr(p, e == std::string::npos ? std::string::npos : e - p + 1);
      size_t sp = line.find("... ");
      r += sp == std::string::npos ? line : line.substr(sp + 4);
      if (e == std::string::npos) break;
      p = e + 1;
    }
    return r;
  }
  static constexpr unsigned char kSig[3] = {1, 2, 3};
};

TEST_F(DebugOrder, ReceiverActsByTypeAndClearsThePacket) {
  // For type 2 with word 0x0304, cmd is the low byte 4 and nOrd is the whole word 772. Because 4
  // differs from level 1, the level becomes 4 and 129,1,4,2 is left in s_to_r. Word 1 equals the
  // level, so nothing is sent.
  struct Case {
    const char* what;
    unsigned char type;
    int32_t word;
    int level_after;
    unsigned char cmd_s_to_r[4];  // command word expected in s_to_r
    unsigned char** cell;         // cell written with the value byte, or null
    const char* log;
  } cases[] = {
      {"own level", 1, 5, 5, {0, 0, 0, 0}, nullptr,
       "[v3_shmem] Get order type=1 cmd=5 nOrd=5\r\n[v3_shmem] Get New ZVDBG_Level=5 new=5\r\n"},
      {"same level", 2, 1, 1, {0, 0, 0, 0}, nullptr,
       "[v3_shmem] Get order type=2 cmd=1 nOrd=1\r\n[v3_shmem] Get New ZVDBG_Level=1 new=1_1\r\n"},
      {"new level", 2, 0x0304, 4, {129, 1, 4, 2}, nullptr,
       "[v3_shmem] Get order type=2 cmd=4 nOrd=772\r\n[v3_shmem] Get New ZVDBG_Level=1 new=4_772\r\n"
       "[v3_shmem] Send New ZVDBG_Level=4 for Rec. \r\n"},
      {"type 3", 3, 9, 1, {0, 0, 0, 0}, nullptr, "[v3_shmem] Get order type=3 cmd=9 nOrd=9\r\n"},
      {"type 4", 4, 200, 1, {0, 0, 0, 0}, nullptr, "[v3_shmem] Get order type=4 cmd=200 nOrd=200\r\n"},
      {"r_to_s", 5, '7', 1, {0, 0, 0, 0}, &Shm_addr_r_to_s, nullptr},
      {"s_to_r", 6, 'E', 1, {'E', 0, 0, 0}, &Shm_addr_s_to_r, nullptr},
      {"s_to_g", 7, '6', 1, {0, 0, 0, 0}, &Shm_addr_s_to_g, nullptr},
      {"s_to_w", 8, '2', 1, {0, 0, 0, 0}, &Shm_addr_s_to_w, nullptr},
      {"s_to_u", 9, 'a', 1, {0, 0, 0, 0}, &Shm_addr_s_to_u, nullptr},
      {"u_to_s", 10, 0xFE, 1, {0, 0, 0, 0}, &Shm_addr_u_to_s, nullptr},
      {"type 11 is the sender's", 11, 3, 1, {0, 0, 0, 0}, nullptr, "[v3_shmem] Get order type=11 cmd=3 nOrd=3\r\n"},
  };
  for (const Case& c : cases) {
    // Fresh segments per case keep every cell zero apart from what this packet writes.
    Detach_All_Shm_Id_cmd_packet(0);
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
    ZVDBG_Level = 1;
    put_packet(c.type, c.word);
    testing::internal::CaptureStdout();
    // The return value is the low byte of the word, for example 4 for 0x0304.
    EXPECT_EQ(Get_Debug_Level_from_shmem_order_(), c.word & 0xFF) << c.what;
    std::string out = without_prefixes(testing::internal::GetCapturedStdout());
    if (c.log != nullptr) {
      EXPECT_EQ(out, c.log) << c.what;
    }
    EXPECT_EQ(ZVDBG_Level, c.level_after) << c.what;
    EXPECT_EQ(memcmp(Shm_addr_s_to_r, c.cmd_s_to_r, 4), 0) << c.what;
    if (c.cell != nullptr) {
      EXPECT_EQ((*c.cell)[0], c.word & 0xFF) << c.what;
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Shm_addr_order_[i], 0) << c.what << " packet byte " << i;
    // A second read of the cleared packet finds no signature and returns 0.
    EXPECT_EQ(Get_Debug_Level_from_shmem_order_(), 0) << "taken once: " << c.what;
  }
}

TEST_F(DebugOrder, UnsignedPacketsAreNeitherActedOnNorCleared) {
  // Any signature byte out of place or out of order makes the packet ignored and left in place.
  const unsigned char bad[][3] = {{1, 2, 4}, {0, 2, 3}, {3, 2, 1}};
  for (const auto& sig : bad) {
    put_packet(6, '7', sig);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Get_Debug_Level_from_shmem_order_(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Rchar_shm_s_to_r(), 0);
    EXPECT_EQ(Shm_addr_order_[3], 6);
  }
}

TEST_F(DebugOrder, SenderTypes) {
  unsigned char buf8[8] = {0, 0, 0, 0, 7, 0x11, 0x22, 0x33};
  // 1: the sender's own level only.
  EXPECT_EQ(Write_Debug_Cmd_to_Shm_addr_order_(1, 6, buf8), 6);
  // Type 1 changes only the sender's own level and leaves the packet area zero.
  EXPECT_EQ(ZVDBG_Level, 6);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Shm_addr_order_[i], 0);
  // 2: the packet for the controller, value word from buf8.
  EXPECT_EQ(Write_Debug_Cmd_to_Shm_addr_order_(2, 7, buf8), 7);
  const unsigned char want[8] = {1, 2, 3, 2, 7, 0x11, 0x22, 0x33};
  EXPECT_EQ(memcmp(Shm_addr_order_, want, 8), 0);
  // 5..10: straight into the cell.
  Write_Debug_Cmd_to_Shm_addr_order_(7, '6', buf8);
  EXPECT_EQ(Rchar_shm_s_to_g(), '6');
  Write_Debug_Cmd_to_Shm_addr_order_(5, 'U', buf8);
  EXPECT_EQ(Rchar_shm_r_to_s(), 'U');
  // Others: nothing.
  memset(Shm_addr_order_, 0, 8);
  // Unhandled types still return the value.
  EXPECT_EQ(Write_Debug_Cmd_to_Shm_addr_order_(4, 9, buf8), 9);
  EXPECT_EQ(Write_Debug_Cmd_to_Shm_addr_order_(200, 9, buf8), 9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Shm_addr_order_[i], 0);
}

TEST_F(DebugOrder, RecorderTakesTheNewLevelOnce) {
  unsigned char buf8[8] = {0, 0, 0, 0, 4, 0, 0, 0};
  Write_Debug_Cmd_to_Shm_addr_order_(2, 4, buf8);  // debug_order
  testing::internal::CaptureStdout();
  Get_Debug_Level_from_shmem_order_();  // controller
  testing::internal::GetCapturedStdout();
  ZVDBG_Level = 1;  // the recorder is another program with its own level
  // 129 is the level-change command the controller left in s_to_r.
  unsigned char order = Take_Order_shm_s_to_r();
  EXPECT_EQ(order, 129);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Check_Rec_Debug_Level_Change__by_Cmd4(order), 129);
  EXPECT_EQ(ZVDBG_Level, 4);
  // A repeated 129 returns 129 again but logs nothing, since the level is already 4; other orders
  // such as '7' pass through unchanged.
  EXPECT_EQ(Check_Rec_Debug_Level_Change__by_Cmd4(order), 129);
  std::string out = without_prefixes(testing::internal::GetCapturedStdout());
  EXPECT_EQ(out, "[v3_shmem] Set New ZVDBG_Level=4 for Rec Now. \r\n");
  EXPECT_EQ(Check_Rec_Debug_Level_Change__by_Cmd4('7'), '7');
}

}  // namespace
