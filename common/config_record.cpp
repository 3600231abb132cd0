/*
 * Defines the record instances, their lock and the checksum. The checksum XORs the words from
 * offset 8, so cfg_ver and the checksum itself are excluded, and storing the sum never changes it.
 */
#include "config_record.h"

#include <cstring>

_CONFIG_DATA v3Cfg_Run_;
std::mutex v3Cfg_Run_Lock;
_CONFIG_DATA v3Cfg_Card;
_CONFIG_DATA v3Cfg_Nand;
_CONFIG_DATA v3Cfg_Temp;
int FWV_Change_Flag = 0;

uint32_t getCheckSum(const _CONFIG_DATA* record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  uint32_t sum = 0;
  for (size_t off = 8; off < sizeof(_CONFIG_DATA); off += 4) {
    sum ^= static_cast<uint32_t>(bytes[off]) | static_cast<uint32_t>(bytes[off + 1]) << 8 |
           static_cast<uint32_t>(bytes[off + 2]) << 16 | static_cast<uint32_t>(bytes[off + 3]) << 24;
  }
  return sum;
}

void Cfg_Text_Copy(char* out, const char* field, size_t width) {
  memcpy(out, field, width);
  // out must hold width + 1 bytes.
  out[width] = '\0';
}
