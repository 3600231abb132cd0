/*
 * Reaches the configuration modules through weak symbols. An unlinked weak function or object has
 * a null address, which each wrapper tests or passes on before anything is called. Data symbols
 * are returned as addresses, so they come back null when their module is absent.
 */
#include "cfg_links.h"

// Names and shapes of the configuration modules. Only the symbols matter
// here; their own headers give the real types.
struct _CONFIG_DATA;
int Read__shm_packet_cfg_table() __attribute__((weak));
int Write_shm_packet_cfg_table() __attribute__((weak));
extern int Cfg_V07_VerSet_ __attribute__((weak));  // debug_level is its first word
extern unsigned char v3Cfg_Run_ __attribute__((weak));
void Config_Print_Header(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_01(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_02(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_03(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_04(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_05(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_06(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_07(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_08(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_09(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_10(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_11(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_12(_CONFIG_DATA*) __attribute__((weak));
void Config_Print_Body_size_info(_CONFIG_DATA*) __attribute__((weak));

bool Cfg_Link_Tables_From_Shm() {
  // The function's address is null when the run-table module is not linked.
  if (Read__shm_packet_cfg_table == nullptr) return false;
  Read__shm_packet_cfg_table();
  return true;
}

bool Cfg_Link_Tables_To_Shm() {
  if (Write_shm_packet_cfg_table == nullptr) return false;
  Write_shm_packet_cfg_table();
  return true;
}

// Yields null when Cfg_V07_VerSet_ is not linked, since its weak address is then null.
int* Cfg_Link_Debug_Level_Word() { return &Cfg_V07_VerSet_; }

const void* Cfg_Link_Running_Record() { return &v3Cfg_Run_; }

bool Cfg_Link_Print(unsigned char n, void* record) {
  using Section = void (*)(_CONFIG_DATA*);
  // Entry k - 1 holds section k, so n 1..12 picks Body_01..Body_12; any entry may be null.
  static const Section kTables[12] = {
      Config_Print_Body_01, Config_Print_Body_02, Config_Print_Body_03, Config_Print_Body_04,
      Config_Print_Body_05, Config_Print_Body_06, Config_Print_Body_07, Config_Print_Body_08,
      Config_Print_Body_09, Config_Print_Body_10, Config_Print_Body_11, Config_Print_Body_12};
  auto* rec = static_cast<_CONFIG_DATA*>(record);
  Section s = nullptr;
  // Section 0 needs both the header and the body printer; if either is missing, nothing is
  // printed.
  if (n == 0) {
    if (Config_Print_Header == nullptr || Config_Print_Body == nullptr) return false;
    Config_Print_Header(rec);
    Config_Print_Body(rec);
    return true;
  }
  if (n >= 1 && n <= 12) s = kTables[n - 1];
  else if (n == 13) s = Config_Print_Body_size_info;
  else if (n == 14) s = Config_Print_Header;
  else return true;  // nothing to print
  // For example, n 13 without a linked size printer gives false.
  if (s == nullptr) return false;
  s(rec);
  return true;
}
