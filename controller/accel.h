// G-sensor: sampled every tick from the input device's "value" attribute;
// a spread over the last five samples above an axis threshold is a shock,
// which becomes an event order to the recorder.
#pragma once

extern int AccelReadX, AccelReadY, AccelReadZ;
extern int AccX_start, AccY_start, AccZ_start, Accel_Start_Flag;

struct Accel_Xyz {
  int x, y, z;
};
extern Accel_Xyz E_MovAs[5];
extern Accel_Xyz E_MovMax, E_MovMin, E_Mov_Rv;
extern int E_Mov_Accel_Cnt, E_Mov_Accel_Flag;
extern int Accel_Test_Count;

void Set_Accel_Delay(int ms);
void Enable_Accel_Mode(int on);
void Get_G_Sensor_Value__Read();
void Get_Accel_Start_Value();
void Make_Event_Moving_MinMax_Range(int x, int y, int z);
void Get_G_Sensor_Value__Moving();
void Get_G_Sensor_Value();
int Get_Accel_Event_Cmd();
void G_Sensor_Get_Data_Make_Event();
void Init_Event_Moving_Average();
void Init_Value_Accel();
void Init_System_Accel();
