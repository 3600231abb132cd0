// Settings the controller owns and the common library reads. The controller
// sets them at start-up; other programs keep the zero defaults unless they
// set them.
#pragma once

extern int Cfg_Model_Number;
extern int Arg_Model_Number;
extern int Sub_Model_Number;
extern int SdCard_In_State;            // > 0 while a card is present
extern int SdRatio_Margin_For_Config;  // card-layout margin percent; 0 gives the default
extern int Record_Type_Acc;            // recorder running: 0 none, 1 drive, 2 motion, 4 lapse, 5 RTSP
