/*
 * Tests the shared-memory order cells. In each direction's area, byte 0 holds one pending order. A
 * write replaces the order, and a take returns it and sets the byte to the character '0'.
 * Order_Take_Race_Hook runs between a take's read and its write-back. An order written there
 * survives and is returned by the next take. Multi-byte records are copied for exactly their size,
 * their words are little-endian, and 16-byte commands return their first four bytes as a word.
 */
#include "order_cells.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cmd_num.h"
#include "shm_fixture.h"

namespace {

class OrderCells : public ShmTest {
 protected:
  // The hook is a global, so it is cleared here so that a lambda from one test cannot run in
  // another.
  void TearDown() override {
    Order_Take_Race_Hook = nullptr;
    ShmTest::TearDown();
  }
};

// Each cell pairs its accessors with its area pointer, so tests can check byte 0 directly.
struct Cell {
  const char* name;
  unsigned char (*read)();
  unsigned char (*write)(unsigned char);
  unsigned char** addr;
};

const Cell kCells[] = {
    {"r_to_s", Rchar_shm_r_to_s, Wchar_shm_r_to_s, &Shm_addr_r_to_s},
    {"s_to_r", Rchar_shm_s_to_r, Wchar_shm_s_to_r, &Shm_addr_s_to_r},
    {"s_to_g", Rchar_shm_s_to_g, Wchar_shm_s_to_g, &Shm_addr_s_to_g},
    {"s_to_w", Rchar_shm_s_to_w, Wchar_shm_s_to_w, &Shm_addr_s_to_w},
    {"s_to_u", Rchar_shm_s_to_u, Wchar_shm_s_to_u, &Shm_addr_s_to_u},
    {"u_to_s", Rchar_shm_u_to_s, Wchar_shm_u_to_s, &Shm_addr_u_to_s},
};

// A fresh cell holds 0. Taking from it returns 0 and leaves 0, not '0'.
TEST_F(OrderCells, FreshCellsHoldNoOrder) {
  for (const Cell& c : kCells) {
    EXPECT_EQ(c.read(), 0) << c.name;
    EXPECT_EQ(Take_Order_Cell(*c.addr), 0) << c.name;
    EXPECT_EQ((*c.addr)[0], 0) << "a take of nothing writes nothing: " << c.name;
  }
}

// 0xC8 is above 127, so reading it back unchanged shows the cell is unsigned. The inner loop shows
// each writer touches only its own area. The cell is written back to 0 so later cells see clean
// neighbours.
TEST_F(OrderCells, EachCellIsByteZeroOfItsOwnArea) {
  for (const Cell& c : kCells) {
    EXPECT_EQ(c.write(0xC8), 0xC8) << c.name;
    EXPECT_EQ((*c.addr)[0], 0xC8) << c.name;
    EXPECT_EQ(c.read(), 0xC8) << "orders are unsigned: " << c.name;
    for (const Cell& other : kCells) {
      if (&other == &c) continue;
      EXPECT_EQ((*other.addr)[0], 0) << c.name << " leaked into " << other.name;
    }
    c.write(0);
  }
}

// The second write replaces the first, so only the last order can be taken. After the take, byte 0
// holds the character '0', and taking '0' gives 0.
TEST_F(OrderCells, TheLastOfTwoOrdersIsTakenAndTheCellReturnsToZeroChar) {
  Wchar_shm_s_to_r(CMD_NUM_GSS_EVT);
  Wchar_shm_s_to_r(CMD_NUM_BUT_EVT);
  EXPECT_EQ(Take_Order_shm_s_to_r(), CMD_NUM_BUT_EVT);
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');
  EXPECT_EQ(Take_Order_shm_s_to_r(), 0);
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');
}

TEST_F(OrderCells, AnOrderWrittenDuringATakeSurvivesToTheNextPoll) {
  Wchar_shm_s_to_r(CMD_NUM_GSS_EVT);
  // The pointer is static so that a lambda without captures, which can become a plain function
  // pointer, can record the cell.
  static unsigned char* raced;
  raced = nullptr;
  Order_Take_Race_Hook = [](unsigned char* cell) {
    raced = cell;
    Wchar_shm_s_to_r(CMD_NUM_EXIT);  // the sender writes between read and write-back
  };
  // The take returns 0 and does not return the GSS order it read. The EXIT written during the take
  // stays in the cell until the next poll.
  EXPECT_EQ(Take_Order_shm_s_to_r(), 0);
  EXPECT_EQ(raced, Shm_addr_s_to_r);
  EXPECT_EQ(Rchar_shm_s_to_r(), CMD_NUM_EXIT);
  Order_Take_Race_Hook = nullptr;
  EXPECT_EQ(Take_Order_shm_s_to_r(), CMD_NUM_EXIT);
  EXPECT_EQ(Rchar_shm_s_to_r(), '0');
}

// Bytes below the given lowest order are left standing. For example, '1' with lowest '2' stays,
// and 0, '0' and '/' stay below '1'. Bytes 129 and 255 compare as unsigned values above '1', so
// they are taken and replaced by '0'.
TEST_F(OrderCells, TakeLeavesOrdersBelowTheLowestStanding) {
  struct Case {
    unsigned char in;
    unsigned char lowest;
    unsigned char taken;
    unsigned char left;
  } cases[] = {
      {'1', '2', 0, '1'},  // the exit acknowledgement stays for the stop flow
      {'2', '2', '2', '0'},
      {'0', '1', 0, '0'},
      {0, '1', 0, 0},
      {'/', '1', 0, '/'},
      {129, '1', 129, '0'},
      {255, '1', 255, '0'},
  };
  for (const Case& c : cases) {
    Wchar_shm_r_to_s(c.in);
    EXPECT_EQ(Take_Order_shm_r_to_s(c.lowest), c.taken) << int(c.in);
    EXPECT_EQ(Rchar_shm_r_to_s(), c.left) << int(c.in);
  }
}

// Take_Order_If takes the order only when the cell equals the one named: it returns 1 and leaves
// '0', and otherwise returns 0 with the cell unchanged.
TEST_F(OrderCells, TakingAChosenOrderLeavesOthersStanding) {
  // The GPS program leaves the ignition state standing and takes the rest.
  struct Case {
    unsigned char in;
    unsigned char seen;
    int taken;
    unsigned char left;
  } cases[] = {
      {CMD_NUM_ACC_OFF, CMD_NUM_PWR_OFF, 0, CMD_NUM_ACC_OFF},
      {CMD_NUM_PWR_OFF, CMD_NUM_PWR_OFF, 1, '0'},
      {'0', '0', 0, '0'},
      {CMD_NUM_EXIT, CMD_NUM_EXIT, 1, '0'},
  };
  for (const Case& c : cases) {
    Wchar_shm_s_to_g(c.in);
    EXPECT_EQ(Take_Order_If(Shm_addr_s_to_g, c.seen), c.taken) << int(c.in);
    EXPECT_EQ(Rchar_shm_s_to_g(), c.left) << int(c.in);
  }
  Wchar_shm_s_to_g(CMD_NUM_PWR_OFF);
  Order_Take_Race_Hook = [](unsigned char*) { Wchar_shm_s_to_g(CMD_NUM_EXIT); };
  // When an order arrives during the take, the take gives 0 and the new order stays.
  EXPECT_EQ(Take_Order_If(Shm_addr_s_to_g, CMD_NUM_PWR_OFF), 0);
  EXPECT_EQ(Rchar_shm_s_to_g(), CMD_NUM_EXIT);
}

// The area is filled with 0xEE, so any byte written past a record keeps that marker. Every writer
// and reader returns the record's first byte ('m'), and clear returns 0. Sizes are 4 header bytes
// plus the data, so data12 is 16 bytes. cmd8_data8 has no clear to check.
TEST_F(OrderCells, RecordsCoverExactlyTheirSize) {
  struct Case {
    const char* name;
    int size;
    int (*write)(const unsigned char*);
    int (*read)(unsigned char*);
    int (*clear)();
  } cases[] = {
      {"cmd4", 4, [](const unsigned char* r) { return Write_cmd4__ShmAddr(Shm_addr_r_to_s, r); },
       [](unsigned char* r) { return Read__cmd4__ShmAddr(Shm_addr_r_to_s, r); },
       [] { return Clear_cmd4__ShmAddr(Shm_addr_r_to_s); }},
      {"cmd8", 8, [](const unsigned char* r) { return Write_cmd8__ShmAddr(Shm_addr_r_to_s, r); },
       [](unsigned char* r) { return Read__cmd8__ShmAddr(Shm_addr_r_to_s, r); },
       [] { return Clear_cmd8__ShmAddr(Shm_addr_r_to_s); }},
      {"cmd4_data8 any area", 12,
       [](const unsigned char* r) {
         return Write_cmd4_data8__ShmAddr(Shm_addr_r_to_s, reinterpret_cast<const _Shmem_Cmd_4_Data_8*>(r));
       },
       [](unsigned char* r) { return Read__cmd4_data8__ShmAddr(Shm_addr_r_to_s, reinterpret_cast<_Shmem_Cmd_4_Data_8*>(r)); },
       [] { return Clear_cmd4_data8__ShmAddr(Shm_addr_r_to_s); }},
      {"data8", 12, [](const unsigned char* r) { return Wchar_cmd4_data8_r_to_s(reinterpret_cast<const _Shmem_Cmd_4_Data_8*>(r)); },
       [](unsigned char* r) { return Rchar_cmd4_data8_r_to_s(reinterpret_cast<_Shmem_Cmd_4_Data_8*>(r)); },
       [] {
         _Shmem_Cmd_4_Data_8 r;
         return Clear_only_data8_r_to_s(&r);
       }},
      {"data12", 16,
       [](const unsigned char* r) { return Wchar_cmd4_data12_r_to_s(reinterpret_cast<const _Shmem_Cmd_4_Data_12*>(r)); },
       [](unsigned char* r) { return Rchar_cmd4_data12_r_to_s(reinterpret_cast<_Shmem_Cmd_4_Data_12*>(r)); },
       [] {
         _Shmem_Cmd_4_Data_12 r;
         return Clear_only_data12_r_to_s(&r);
       }},
      {"data16", 20,
       [](const unsigned char* r) { return Wchar_cmd4_data16_r_to_s(reinterpret_cast<const _Shmem_Cmd_4_Data_16*>(r)); },
       [](unsigned char* r) { return Rchar_cmd4_data16_r_to_s(reinterpret_cast<_Shmem_Cmd_4_Data_16*>(r)); },
       [] {
         _Shmem_Cmd_4_Data_16 r;
         return Clear_only_data16_r_to_s(&r);
       }},
      {"cmd8_data8", 16,
       [](const unsigned char* r) { return Wchar_cmd8_data8_r_to_s(reinterpret_cast<const _Shmem_Cmd_8_Data_8*>(r)); },
       [](unsigned char* r) { return Rchar_cmd8_data8_r_to_s(reinterpret_cast<_Shmem_Cmd_8_Data_8*>(r)); }, nullptr},
  };
  for (const Case& c : cases) {
    memset(Shm_addr_r_to_s, 0xEE, 32);
    // The buffers are aligned to 4 because they are read as structs that hold 4-byte words.
    alignas(4) unsigned char rec[24], back[24];
    for (int i = 0; i < 24; ++i) rec[i] = static_cast<unsigned char>('m' + i);
    EXPECT_EQ(c.write(rec), 'm') << c.name;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(Shm_addr_r_to_s[i], i < c.size ? rec[i] : 0xEE) << c.name << " byte " << i;
    memset(back, 0, sizeof back);
    EXPECT_EQ(c.read(back), 'm') << c.name;
    EXPECT_EQ(memcmp(back, rec, static_cast<size_t>(c.size)), 0) << c.name;
    // back[size] must still be 0, which shows the reader copied no more than its record.
    EXPECT_EQ(back[c.size], 0) << c.name << " read past its record";
    if (c.clear == nullptr) continue;
    EXPECT_EQ(c.clear(), 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(Shm_addr_r_to_s[i], i < c.size ? 0 : 0xEE) << c.name << " cleared byte " << i;
    // A clear zeroes byte 0 as well, so the cell holds no order.
    EXPECT_EQ(Take_Order_shm_r_to_s(), 0) << "a cleared cell holds no order";
  }
}

// The words are stored low byte first. For example, 1000 = 0x3E8 gives E8 03 00 00, 2000 = 0x7D0
// gives D0 07 00 00, and 0x01020304 gives 04 03 02 01.
TEST_F(OrderCells, SizeReportRecordCarriesLittleEndianWords) {
  _Shmem_Cmd_4_Data_12 rec{{'m', 0, 0, 0}, {1000, 2000, 0x01020304}};
  Wchar_cmd4_data12_r_to_s(&rec);
  const unsigned char want[16] = {'m', 0, 0, 0, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(memcmp(Shm_addr_r_to_s, want, 16), 0);
}

// Write and read return bytes 0-3 as a little-endian word: 'a' | 'h'<<8 | 1<<16 | 30<<24. Writing
// u_to_s leaves s_to_u untouched, and bytes {1,2,3,4} read back as 0x04030201.
TEST_F(OrderCells, SixteenByteCommandsReturnTheirFirstWord) {
  unsigned char play[16] = {'a', 'h', 1, 30, 45, 0, 2, 10};
  EXPECT_EQ(WriteCmd_shm_u_to_s(play), 'a' | 'h' << 8 | 1 << 16 | 30 << 24);
  unsigned char back[16] = {};
  EXPECT_EQ(Read_Cmd_shm_u_to_s(back), 'a' | 'h' << 8 | 1 << 16 | 30 << 24);
  EXPECT_EQ(memcmp(back, play, 16), 0);
  EXPECT_EQ(Shm_addr_s_to_u[0], 0);
  unsigned char order[16] = {1, 2, 3, 4, 13, 1, 2, 3};
  WriteCmd_shm_s_to_u(order);
  EXPECT_EQ(Read_Cmd_shm_s_to_u(back), 0x04030201);
}

}  // namespace
