/*
 * Each call first tests its weak reference, because an unlinked function or variable has a null
 * address; the call then returns false or null instead of calling through it.
 */
#include "config_links.h"

int Write_shm_packet_cfg(const void* src, int len) __attribute__((weak));
extern unsigned char* Shm_addr_pkt_cfg __attribute__((weak));
int Set_PMIC_Voltage__dcdc2_core_1v2(int mV) __attribute__((weak));
int Set_PMIC_Voltage__dcdc3_sys_3v3(int mV) __attribute__((weak));
int Set_PMIC_Voltage__ldo3_cam_2v8(int mV) __attribute__((weak));
int Set_PMIC_Voltage__ldo4_cam_1v8(int mV) __attribute__((weak));

bool Cfg_Link_Publish(const void* record, int len) {
  if (Write_shm_packet_cfg == nullptr) return false;
  Write_shm_packet_cfg(record, len);
  return true;
}

uint8_t* Cfg_Link_Pkt_Cfg_Area() {
  if (&Shm_addr_pkt_cfg == nullptr) return nullptr;
  unsigned char* base = Shm_addr_pkt_cfg;
  // A null base and an all-ones base both count as not attached.
  if (base == nullptr || base == reinterpret_cast<unsigned char*>(-1)) return nullptr;
  return base;
}

bool Cfg_Link_Set_PMIC(int key, int mV) {
  int (*set)(int) = nullptr;
  switch (key) {
    case 1: set = Set_PMIC_Voltage__dcdc2_core_1v2; break;
    case 2: set = Set_PMIC_Voltage__dcdc3_sys_3v3; break;
    case 3: set = Set_PMIC_Voltage__ldo3_cam_2v8; break;
    case 4: set = Set_PMIC_Voltage__ldo4_cam_1v8; break;
    default: return false;
  }
  // Keys 1..4 pick a setter, and any other key returns false before this check. The setter's own
  // result is dropped.
  if (set == nullptr) return false;
  set(mV);
  return true;
}
