// The external serial link on "/dev/ttyS0" (GPS-style text lines and short
// "YY" packets in, status text out) and the second monitor's power-cycling
// test that gps_daemon runs at its debug levels 10 and 11.
#pragma once
#include <atomic>
#include <cstdint>

#include "gps_packet.h"

constexpr int kU0RxQSize = 1056;
constexpr int kU0LineSize = 128;
constexpr int kU0ReadMax = 1024;
constexpr int kSecondMonitorGpio = 147;

struct Uart0_Timer_Counts {
  int32_t tx_calls;  // Type1 sends on every fifth call
  int32_t spare[7];
};

// Declared for the parser functions, which are empty.
struct Uart0_ParserData {
  int32_t type;
  int32_t length;
  char text[kU0LineSize];
};

extern int U0_Rx_Fd;
extern std::atomic<int> U0_Run_Flag;
extern uint8_t U0_RxQ_Buff[kU0RxQSize];
extern std::atomic<int> U0_RxQ_In, U0_RxQ_Out;
extern char U0_RxD_Line[kU0LineSize];
extern int U0_RxD_Cnt, U0_RxD_Type, U0_Line_Cnt, U0_Str_Length;
extern uint8_t U0Chk[3];
extern int Uart0_Power_State;
extern int Uart0_Out_Flag;  // 0 off, 1 waiting, 2 starting, 3 running
extern int Uart0_Out_Count;
extern int Uart0_Old_Value;
extern Uart0_Timer_Counts U0_Timer;

void Init_Value_Uart0();
void Init_System_Uart0();
void Init_Timer_Uart0();
int Uart0_Port_Open();
int Uart0_Rx_While_Loop(int fd);
// One poll and read: -1 when bytes were taken, else 0.
int Uart0_Rx_poll_check_function();
void Uart0_RxQ_Put(const uint8_t* data, int len);
int Uart0_Parser__Type1_Gps();
int Uart0_Parser__Type2_Ext();
void Uart0_Power_On_Off();
int Uart0_Tx_Packet_Type0();
int Uart0_Tx_Packet_Type1(const Gps_PsData* gps);
int Uart0_Tx_Packet_Type2();
int Uart0_Data_Printf(int value);
int Uart0_Read_Packet_Data_S(Uart0_ParserData* data);
int Uart0_SimpleParser(Uart0_ParserData* data);

int Set_2ndMonitor_CTL__Power_Onn();
int Set_2ndMonitor_CTL__Power_Off();

// The power-cycling test; the test module's start hooks are empty.
void Init_Value_Test();
void Init_System_Test();
extern int Uart_Save_Onn, Uart_Save_Off, Uart_Save_Flag, Uart_Save_Count;
int Check_SD_Card_Test__Log_Data_Save_Function();
void Uart_Save_Test__Acc_On_Off_Process();
void Init_Value_Uart_Save_Test();
void Check_Test_Mode_Config_Log();
