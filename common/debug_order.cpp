/*
 * Carries debug orders through the first 8 bytes of the order_ shared area. The sender acts
 * locally for types 1, 11 and 5..10, and for type 2 it writes a signed packet. The controller
 * polls the area, acts on a signed packet and then zeroes it. When the level has changed, it
 * publishes the configuration and a debug-level command in s_to_r, which the recorders apply
 * through Check_Rec_Debug_Level_Change__by_Cmd4.
 */
#include "debug_order.h"

#include <cstdint>
#include <cstring>

#include "cmd_num.h"
#include "config_print.h"
#include "config_record.h"
#include "log_line.h"
#include "order_cells.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "util_files.h"

namespace {

// Packet layout: bytes 0..2 signature 1, 2, 3, byte 3 type, bytes 4..7 the value word whose first
// byte is the value.
constexpr int kPacketSize = 8;
constexpr unsigned char kTypeOwnLevel = 1;
constexpr unsigned char kTypeLevelPacket = 2;
constexpr unsigned char kTypePrintConfig = 11;

// Keeps the live level and the version table's copy equal, so a published configuration carries
// the same level.
void set_level(int level) {
  ZVDBG_Level = level;
  Cfg_V07_VerSet_.debug_level = level;
}

// Writes value into the cell of types 5..10; false for other types.
bool write_cell_of_type(unsigned char type, unsigned char value) {
  switch (type) {
    case 5: Wchar_shm_r_to_s(value); return true;
    case 6: Wchar_shm_s_to_r(value); return true;
    case 7: Wchar_shm_s_to_g(value); return true;
    case 8: Wchar_shm_s_to_w(value); return true;
    case 9: Wchar_shm_s_to_u(value); return true;
    case 10: Wchar_shm_u_to_s(value); return true;
    default: return false;
  }
}

}  // namespace

int Write_Debug_Cmd_to_Shm_addr_order_(unsigned char type, unsigned char value, unsigned char* buf8) {
  if (type == kTypeOwnLevel) {
    set_level(value);
  } else if (type == kTypeLevelPacket) {
    // Only type 2 crosses processes; bytes 4..7 are copied from buf8, which must therefore hold at
    // least 8 bytes.
    unsigned char pkt[kPacketSize] = {1, 2, 3, kTypeLevelPacket, 0, 0, 0, 0};
    memcpy(pkt + 4, buf8 + 4, 4);
    Write_to_ShmAddr_Point(Shm_addr_order_, 0, pkt, kPacketSize);
  } else if (type == kTypePrintConfig) {
    Config_Print_Order_Body_num(value);
  } else {
    write_cell_of_type(type, value);
  }
  // Returns value whatever the type, including types that matched no action.
  return value;
}

int Get_Debug_Level_from_shmem_order_() {
  unsigned char pkt[kPacketSize];
  // A failed read or a missing signature leaves the area untouched and reports 0.
  if (!Read_from_ShmAddr_Point(Shm_addr_order_, 0, pkt, kPacketSize)) return 0;
  if (pkt[0] != 1 || pkt[1] != 2 || pkt[2] != 3) return 0;
  unsigned char type = pkt[3];
  unsigned char value = pkt[4];
  int32_t word;
  memcpy(&word, pkt + 4, sizeof word);
  Log_Line("[v3_shmem] Get order type=%d cmd=%d nOrd=%d\r\n", type, value, word);
  if (type == kTypeOwnLevel) {
    set_level(value);
    Log_Line("[v3_shmem] Get New ZVDBG_Level=%d new=%d\r\n", ZVDBG_Level.load(), value);
  } else if (type == kTypeLevelPacket) {
    Log_Line("[v3_shmem] Get New ZVDBG_Level=%d new=%d_%d\r\n", ZVDBG_Level.load(), value, word);
    // Acts only on a real change, so a repeated packet neither republishes the configuration nor
    // resends the command.
    if (value != ZVDBG_Level) {
      set_level(value);
      Write_shm_packet_cfg(&v3Cfg_Run_, CONFIG_DATA_SIZE);  // the run tables go with it
      const unsigned char cmd[4] = {CMD_NUM_DEBUG_LEVEL, 1, value, kTypeLevelPacket};
      Write_cmd4__ShmAddr(Shm_addr_s_to_r, cmd);
      Log_Line("[v3_shmem] Send New ZVDBG_Level=%d for Rec. \r\n", ZVDBG_Level.load());
    }
  } else {
    write_cell_of_type(type, value);
  }
  // Zeroing removes the signature, so the next poll reports 0 until a new packet arrives; types
  // other than 1, 2 and 5..10, including 11, are only cleared here.
  const unsigned char zeros[kPacketSize] = {};
  Write_to_ShmAddr_Point(Shm_addr_order_, 0, zeros, kPacketSize);
  return value;
}

int Check_Rec_Debug_Level_Change__by_Cmd4(int order) {
  if (order != CMD_NUM_DEBUG_LEVEL) return order;
  unsigned char cmd[4];
  Read__cmd4__ShmAddr(Shm_addr_s_to_r, cmd);
  // Byte 1 equal to 1 marks a level command and byte 2 holds the level, applied only when it
  // differs from the current one.
  if (cmd[1] == 1 && cmd[2] != ZVDBG_Level) {
    ZVDBG_Level = cmd[2];
    Log_Line("[v3_shmem] Set New ZVDBG_Level=%d for Rec Now. \r\n", ZVDBG_Level.load());
  }
  return order;
}
