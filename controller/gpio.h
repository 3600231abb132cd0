// Board inputs on sysfs GPIO lines: ignition, external power, the parking
// switch, the rear-camera plug, keys, lamps and brake. Each input is
// debounced by counting equal readings once per 50 ms tick.
#pragma once
#include <cstdint>

struct HighLowStateCheck {
  int32_t state;  // 0 low, 1 high; 3 / 2 for one call after a rise / fall
  int32_t high_cnt;
  int32_t low_cnt;
  int32_t high_need;
  int32_t low_need;
};

struct HighLow_LongCheck {
  int32_t state;
  int32_t high_cnt;
  int32_t low_cnt;
  int32_t high_need;
  int32_t low_need;
  int32_t high_time;  // ticks since the key came up
  int32_t low_time;   // ticks the key has been held
  uint8_t high_class[5];
  uint8_t low_class[5];
};

extern HighLowStateCheck G_pwr_detect, G_acc_detect, G_acc_mode1_, G_acc_mode2_;
extern HighLowStateCheck G_rcam_conn_, G_light_righ, G_light_left, G_break_inn_;
extern HighLow_LongCheck G_key0_enter, G_key1_wifi_, G_key2_menu_;

extern int Acc_Mode_Old;
extern int LongTm_AccOnn_Flag, LongTm_AccOff_Flag;
extern int LongTm_AccOnn_Count, LongTm_AccOff_Count;
extern int Button_M_E_CntM, Button_M_E_CntE, Button_M_E_Flag, Button_M_E_Step, Button_M_E_Count;
extern int VIB_Out_State;

int Get_gpio_value(int gpio);
int Set_gpio_value_char(int gpio, char value);
int Get_State_value__Enter();
int Get_State_value__Wifi();
int Get_State_value__Menu();
int Get_State_value__Right();
int Get_State_value__Left_();
int Get_State_value__Break();

void Set_Rear_Camera__Power_Onn();
void Set_Rear_Camera__Power_Off();
void Set_Rear_Camera_IR_LED_Onn();
void Set_Rear_Camera_IR_LED_Off();
void Set_Lcd_Backlight_on_off_char(char value);

int Get_HighLow_State_With_Count(uint8_t level, HighLowStateCheck* rec);
int Get_HighLow_State_for_LongKey_Count(uint8_t level, HighLow_LongCheck* rec);

int Gpio_HighLow_State_Check_RearCam();
int Gpio_HighLow_State_Check_ModeSwitch();
int Gpio_High_Low_State_Check_Acc_Pwr_Volt(int car_mV);
int Gpio_HighLow_State_Check_Light_Break();
int Key_Button_LongKey_State_Check();

void Init_Value_Gpio();
void Init_System_Gpio();
