// The GPS module: the receiver link on "/dev/ttyS2", the NMEA and UBX
// framing, the sentence handlers that fill the GPS packet, the receiver
// control (identification, cold reset), the clock from the first good fix,
// and the GPS power switch. The receive loop, the parser and the receiver
// control run inside gps_daemon; the controller uses the globals, the power
// switch and its own copy of the packet.
//
// GpsHd, GpsTimer and Gps_Run_Flag carry one name with a meaning per
// process: in gps_daemon the parser's record and "the program runs", in the
// controller its copy of the packet and "the watched gps_daemon runs".
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include "gps_packet.h"
#include "serial_port.h"

constexpr int kGpsRxQSize = 1024;
constexpr int kGpsRxReadMax = 512;
constexpr int kGpsLineSize = 256;
constexpr int kGpsGpioPower = 152;

// Counters of the GPS module and of the controller's watchdogs.
struct Gps_Timer_Counts {
  // gps_daemon: seconds without a recognised sentence, half seconds since
  // the last fixed RMC (distance), RMC and GGA arrivals since the last
  // parser call.
  int32_t no_sentence_sec;
  int32_t half_sec;
  int32_t rmc_arrivals;
  int32_t gga_arrivals;
  // Controller: the watchdogs count their own 200 ms calls.
  int32_t pkt_missing;
  int32_t uart_silent;
  int32_t pkt_restart_wait;
  int32_t uart_restart_wait;
  // Controller: what the 1 s and 500 ms timer steps add, kept apart from
  // the watchdogs' call counts so their timing holds.
  int32_t pkt_missing_sec;
  int32_t uart_silent_sec;
  int32_t pkt_restart_wait_500ms;
  int32_t uart_restart_wait_500ms;
};

// A GSA sentence as parsed; only the count and the numbers reach the packet.
struct Gps_GSA_Data {
  uint8_t used;  // satellite fields above 0
  uint8_t spare;
  char mode;     // 'M' / 'A'
  char fixType;  // '1'..'3'
  uint8_t sat[12];
  float pdop, hdop, vdop;
};
static_assert(sizeof(Gps_GSA_Data) == 28);

extern Gps_PsData GpsHd;
extern Gps_Timer_Counts GpsTimer;
extern std::atomic<int> Gps_Run_Flag;
extern int Gps_Pwr_State;  // 1 after Gps_Power_Onn, 0 after Gps_Power_Off

// Receive ring: written by the receive thread, read by the main loop. The
// receive thread also moves the read index when the ring overflows.
extern uint8_t Gps_RxQ_Buff[kGpsRxQSize];
extern std::atomic<int> Gps_RxQ_In, Gps_RxQ_Out;
extern std::atomic<int> Gps_RxQ_FullCnt;

// Framing state (main loop only).
extern char Gps_RxD_Line[kGpsLineSize];
extern int Gps_RxD_Cnt;
extern int Gps_RxD_Type;     // 0 hunting, 1 NMEA sentence, 6 binary packet
extern int Gps_Parser_Type;  // 1 NMEA, 6 binary: the last complete unit
extern int Gps_Line_Cnt, Udr_Line_Cnt;
extern int Gps_Str_Length;
extern int Gps_LnQ_FullCnt;
extern uint8_t GdChk[4];

extern int32_t Gps_SNR[16][4], Gln_SNR[16][4];  // number, elevation, azimuth, SNR
extern int GpsSnr_1s_Flag, GlnSnr_1s_Flag;
extern int32_t GpsSnr_Debug[16], GlnSnr_Debug[16];
extern Gps_GSA_Data GgsaD[2];
extern int GSA_bank;

extern int GSV_start_flag;
extern int Gpgga_First_Flag;
extern int SetTime_Gps_First;
extern int Dbg_Line_Cnt;
extern int Gps_Acc_State;  // '3' ignition on, '4' off, as ordered
// The receive thread sets it while its port is open; the main loop sends
// the receiver its packets on it.
extern std::atomic<int> Gps_Rx_Fd;
extern std::atomic<int> Gps_Rx_Loop_Flag;

// Receiver control.
extern int Udr_Ver_Test_Count, Udr_Ver_Test_Flag;
extern int GPS_Reset_Flag, GPS_Reset_Step, GPS_Reset_Tcnt, Gps_P_OnOff;

// The four packets sent to the receiver.
extern const uint8_t SEND_MSG_RST[12];
extern const uint8_t SEND_CFG_PVT[11];
extern const uint8_t SEND_CFG_SAVE[21];
extern const uint8_t SEND_MON_VER[8];

void Init_Value_Gps();
void Init_System_Gps();
void Init_Timer_Gps();

// Serial port: 115200 baud at level 11, else 9600. A descriptor of 0 or
// less is returned as is.
int Uart2_Port_Open(int level);
int Uart2_Port_Open_B115200();
int Uart2_Port_Open_B9600();

// The receive loop; returns when Gps_Run_Flag becomes 0. At debug levels
// 10 and 11 the bytes read also go to the raw GPS log.
int Gps_Rx_While_Loop(int fd);
// Appends received bytes to the ring, dropping the oldest on overflow.
void Gps_RxQ_Put(const uint8_t* data, int len);

// Frames one sentence or packet from the ring and handles it; returns the
// bytes that were waiting.
int Gps_Parser_While_Loop();

int Gps_SimpleParser_GPRMC(int kind, Gps_PsData* gps, const char* line);
int Gps_SimpleParser_GPGGA_GNGGA(int kind, Gps_PsData* gps, const char* line);
int Gps_SimpleParser_GPGSA_GNGSA(int kind, Gps_GSA_Data* gsa, const char* line);
int Gps_SimpleParser_GPGSV(const char* line);
int Gps_SimpleParser_GLGSV(const char* line);
void Copy_Gps_DebugBuff_sort_print();
void Copy_Gln_DebugBuff_sort_print();
void my_sort(int32_t* values);  // 16 values, descending

Gps_PsData* Set_Mileage_with_disp_speed_unit(Gps_PsData* gps);

int Gps_Tx_Packet_Test(int fd);
// SEND_CFG_PVT, 10 ms, SEND_CFG_SAVE, 1 ms.
void Gps_Send_Config_Packets();

// Receiver control, once a second with the order read from s_to_g.
int UDR_Request_FWVER_Check(char order);
int GPS_Request_Power_On_Off(char order);
int GPS_Cold_Reset_Process(int request);
int UDR_Send_ResetCold();

int Check_GpsTime_to_Rtc_SetTime();
int Set_GpsTime_to_Rtc(const struct tm* t);

// Power switch on GPIO 152; the state is set even when the write fails.
int Gps_Power_Onn();
int Gps_Power_Off();
int Get_rfkill_gps_state();
