// card_prepare: waits for a card, mounts it (formatting it first when its
// layout is missing or wrong), loads and publishes the configuration, copies
// the web files and then watches the card.
#pragma once
#include <atomic>

// The card watcher runs while this is 1; the program sets it and never
// clears it (it ends by the reboot or from outside).
extern std::atomic<int> SD_Check_Run_Flag;

void Init_Value_card_prepare();
void Init_System_card_prepare();
// 1 ready, 2 formatted and mounted, 0 not usable.
int Card_prepare_SdCard_First_Function();
// Reboots the system when a card is inserted; 500 ms passes.
void SD_Check_While_Loop();
// The whole program after the device guard.
int Card_Prepare_Main(int argc, char** argv);
