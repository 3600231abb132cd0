// Calls into the shared-memory and device modules of the common library.
// They are referenced weakly, so the configuration modules build and are
// tested on their own; a program that links those modules gets the calls.
#pragma once
#include <cstdint>

// Publishes a record (and with it the run tables) in pkt_cfg; false when
// the shared-memory module is not linked.
bool Cfg_Link_Publish(const void* record, int len);
// Base of the attached pkt_cfg area, or null.
uint8_t* Cfg_Link_Pkt_Cfg_Area();
// PMIC rail setters by config.txt key 1..4; false when not linked.
bool Cfg_Link_Set_PMIC(int key, int mV);
