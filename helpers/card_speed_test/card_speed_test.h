// card_speed_test: the card's write test, its result drawn by the page
// painter or printed, with the front LEDs blinking while it runs.
#pragma once
#include <atomic>

// The LED thread: started by Start_Th_LED1_Now, blinking while its run
// flag is set.
extern std::atomic<int> Start_Th_LED1_Now;
extern std::atomic<int> Th_LED1_Run_Flag;

void Init_Value_card_speed_test();
void Init_System_card_speed_test();
// 1 ready, 2 formatted and mounted, 0 not usable.
int Card_speed_test__First_Function();
// The whole program after the device guard; its exit status.
int Card_Speed_Test_Main(int argc, char** argv);
