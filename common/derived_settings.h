// Index <-> value mappings of the run tables: bitrates, G-sensor
// thresholds, wait times, cut-off voltages, motion thresholds, time zones
// and the card-layout file sizes.
#pragma once

// Index to value, table by table, in this order.
void Change_Set_Cfg_TableIndex_to_Value();
void v3_Set_Cfg_T01_Videos_();
void v3_Set_Cfg_V01_Videos_f_bitrate();
void v3_Set_Cfg_V01_Videos_r_bitrate();
void v3_Set_Cfg_V01_Videos_f_brightness();
void v3_Set_Cfg_V01_Videos_r_brightness();
void v3_Set_Cfg_T01_to_V01_Videos_Ratio();
void v3_Set_Cfg_V01_Videos__rear_cam_res_type();
void v3_Set_Cfg_T02_Audios_();
void v3_Set_Cfg_T03_TuLcds_();
void v3_Set_Cfg_T03_TuLcds_wait();
void v3_Set_Cfg_T04_DefFun_();
// park 0: driving thresholds, 1: parking thresholds.
void v3_Set_Cfg_T04_DefFun_gsensor(int park);
void v3_Set_Cfg_T04_DefFun_park_wait();
void v3_Set_Cfg_T04_DefFun__Motion_Level();
void v3_Set_Cfg_T05_AddFun_();
void v3_Set_Cfg_T05_AddFun_off_volt();
void v3_Set_Cfg_T05_AddFun_off_time_to_tsec();
void v3_Set_Cfg_T05_AddFun_cable_drop();
void v3_Set_Cfg_T06_AdasDr_();
void v3_Set_Cfg_T06_AdasDr_ldws_speed();
void v3_Set_Cfg_T06_AdasDr_fcws_speed();
void v3_Set_Cfg_T07_VerSet_();
void v3_Set_Cfg_T08_ObdInf_();
void v3_Set_Cfg_T09_On_Gps_();
void v3_Set_Cfg_T10_NextSt_();
void v3_Set_Cfg_T10_NextSt_wifi_off_time();
void v3_Set_Cfg_T11_HmMenu_();
void v3_Set_Cfg_T11_HmMenu_AutoFormat();

// Value to index.
void Change_Set_Cfg_Value_to_TableIndex();
void v3_Set_Cfg_V01_to_T01_Videos_Ratio();
void v3_Set_Cfg_V04_to_T04_DefFun_Gsensor();
void v3_Set_Cfg_V04_to_T04_DefFun_park_wait();
void v3_Set_Cfg_V05_to_T05_AddFun_off_volt();
void v3_Set_Cfg_V05_to_T05_AddFun_off_time();
void v3_Set_Cfg_V06_to_T06_AdasDr_ldws_speed();

// Card-layout file sizes.
void v3_Set_Cfg_V01_Videos_Make_plix_value__1ch_bitrate__2ch_set(int bitrate_index);
void v3_Set_Cfg_V01_Videos_Make_plix_value_1CH(int type);
void v3_Set_Cfg_V01_Videos_Make_plix_value_2CH(int type);

int v3_Set_Cfg_V01_Videos__res_to_rear_cam_type(int type);
// Writes '1' or '0' to the rear infrared LED line (GPIO 200).
void v3_Set_Cfg_T01_Videos_ir_led_R();
// UTC offset in seconds of a time-zone index (low byte; other: 32400).
int v3_Set_Cfg_time_gmt(int index);
// Automatic cut-off voltage: 12300 mV in December to February, else
// 12100 mV. Runs when winter_rule is 1 and keeps the automatic choice
// (index 1) at the voltage of the season; returns pass when it does not run.
unsigned Check_Auto_parking_off_volt_winter(unsigned pass = 0);
int v3_Set_Cfg_DrvInfo_SaveDuration(int index);

// A run-table Wi-Fi channel 0 becomes 5.
void Make_Auto_Wifi_Channel();
// adas_on = 1 while driving recording runs with a lane or collision speed.
int Check_Adas_Onn_Flag_Led_Enable();
