// Steps and globals of controller modules that are not built yet: the card
// module, GPS, Wi-Fi, the clock, the temperature protection, the rear
// camera and the event key. Start-up and the tick call them
// under their own names; each module deletes its entries here as it lands.
// Until then they keep a running car: power present, ignition on, a 12 V
// battery, a charged super-capacitor and a card that checks at once.
#pragma once
#include <atomic>
#include <cstdint>

#include "config_change.h"
#include "controller_globals.h"
#include "gps_packet.h"

// Voltages and temperatures live in adc.h, the high-temperature protection
// in temp_protect.h.
#include "adc.h"
#include "temp_protect.h"

// The G-sensor lives in accel.h.
#include "accel.h"

// GPIO inputs and keys live in gpio.h, the rear camera in rear_camera.h,
// the event key in event_key.h.
#include "event_key.h"
#include "gpio.h"
#include "rear_camera.h"

// GPS supervision and LED state live in gps_supervision.h, the speed-camera
// alerts in speed_camera.h.
#include "gps_supervision.h"
#include "speed_camera.h"

// The clock lives in rtc_clock.h.
#include "rtc_clock.h"

// The rear-camera watch: 1 until the recorder reports the rear camera working.
extern int RearCam_OnOff_Flag, RearCam_OnOff_Count;

// The card module and its start-up flows live in card.h and card_flow.h.
#include "card_flow.h"

// Recorder control and status live in recorder_control.h and
// recorder_status.h, the parking event log in event_log.h.
#include "event_log.h"
#include "recorder_control.h"
#include "recorder_status.h"

// Wi-Fi and the system-message server live in wifi.h and sys_msg_server.h.
#include "sys_msg_server.h"
#include "wifi.h"

// Rear-camera flows and the event key; the power, reboot, ignition and
// parking flows live in power_flows.h.
#include "power_flows.h"
void Step_Process_RearCam_Inn();
void Step_Process_RearCam_Out();
int Step_Process_M_E_Single_Button_Check();
void Step_Process_E_Single_Button();
