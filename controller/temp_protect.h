// High-temperature protection of the PMIC: warns the recorder as the chip
// heats, stops recording and Wi-Fi after long heat and restarts recording
// once it has cooled. The state is mirrored into temp_state of the run
// values for the GUI and the recorders.
#pragma once

extern int Pmic_HighTemp_State;  // 0 normal, 1 >100 C, 2 >115 C, 3 >120 C, 4 stopped for heat
extern int Pmic_HighTemp_Count;  // seconds in the current state

void Init_Value_for_High_Temperature();
// Once a second with the PMIC temperature in tenths of a degree.
void Check_Action_Pmic_High_Temp_Process(int pmic_temp10);
void Check_Action_Pmic_High_Temp_Process_at_Parking(int pmic_temp10);
