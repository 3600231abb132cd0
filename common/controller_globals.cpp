#include "controller_globals.h"

int Cfg_Model_Number = 0;
int Arg_Model_Number = 0;
int Sub_Model_Number = 0;
int SdCard_In_State = 0;
int SdRatio_Margin_For_Config = 0;
int Record_Type_Acc = 0;
