// Car battery and super-capacitor voltages from the PMIC's ADC, the 12/24 V
// decision, the parking low-voltage state, the PMIC and G-sensor
// temperatures over I2C and the one-point battery calibration.
#pragma once
#include <cstdint>

#include "gps_packet.h"

struct ADC_Value_mV_Volt {
  int32_t car_mV;
  int32_t cap_mV;
  float car_fmV;
  float cap_fmV;
  float car_V;
  float cap_V;
  int32_t corr_mV;
  int32_t pmic_temp10;
  int32_t gsen_temp10;
  int32_t pmic_mode;
  int32_t pmic_mode_ok;
  int32_t pmic_temp_state;
  int32_t gsen_temp_ok;
  uint8_t spare[4];
  float pmic_temp_C;
  float gsen_temp_C;
  int32_t cal_display;
};

// Debounced low-voltage input: 1 normal, 0 low.
struct HighLowStateAdc {
  uint8_t state;
  int32_t high_cnt;
  int32_t low_cnt;
  int32_t high_need;
  int32_t low_need;
  int32_t init_level;
};

extern ADC_Value_mV_Volt AdcValue;
extern int Car_Volt_Type, Car_Volt_Flag, Car_Volt_Count, Car_Volt_Value;
extern HighLowStateAdc Adc_Vcar_Low;
extern int Pmic_Temp_Count, Pmic_Read_Count;
// Calibration phase of the card's first check: 1 while a calibration runs.
extern int Voltage_Correction_Flag;
extern int Voltcorr_Voice_Count;

constexpr const char* kVoltCorrFile = "/data/runs/voltcorr.bin";

float Get_Car_Bat_Voltage_fmV(ADC_Value_mV_Volt* adc);
float Get_Super_Cap_Voltage_fmV(ADC_Value_mV_Volt* adc);
int Get_Car_Bat_Voltage_mV_org();
void Check_First_Car_Voltage_12V_or_24V(int car_mV);
int ADC_HighLow_State_With_Count(uint8_t level, HighLowStateAdc* rec);
void Check_ACC_Mode1_Off_LowVolt_State(int car_mV);
void Get_PMIC_GSS_Temperature(ADC_Value_mV_Volt* adc);
void Make_Gps_Date_from_Accel_Volt_for_Rec(Gps_PsData* gps);
int Run_Voltage_Correction_Process();
int Check_Voice_Run_Voltage_Correction_Process();
void Init_Value_Adc();
void Init_System_Adc();
