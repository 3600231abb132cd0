/*
 * Runs the external serial link. A receive loop polls the port and appends bytes to U0_RxQ_Buff,
 * and one of two framers drains that ring: one for text lines starting "$GN" or "$GP", one for
 * 9-byte packets starting "YY". Both framers share U0_RxD_Line, U0_RxD_Cnt and U0_RxD_Type, and
 * each call returns after at most one complete unit, leaving later bytes in the ring. Status text
 * goes out only while the port is open, U0_Run_Flag is set and u0_tx_enable is positive. The
 * second monitor's power follows the config or, with a file on the card, cycles on and off.
 */
#include "uart0_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "devnode.h"
#include "devroot.h"
#include "log_line.h"
#include "run_tables.h"
#include "runner.h"
#include "serial_port.h"
#include "time_base.h"
#include "util_files.h"

int U0_Rx_Fd = -1;
std::atomic<int> U0_Run_Flag{0};
uint8_t U0_RxQ_Buff[kU0RxQSize];
std::atomic<int> U0_RxQ_In{0}, U0_RxQ_Out{0};
char U0_RxD_Line[kU0LineSize];
int U0_RxD_Cnt = 0, U0_RxD_Type = 0, U0_Line_Cnt = 0, U0_Str_Length = 0;
uint8_t U0Chk[3];
int Uart0_Power_State = 0;
int Uart0_Out_Flag = 0;
int Uart0_Out_Count = 0;
int Uart0_Old_Value = 0;
Uart0_Timer_Counts U0_Timer;

int Uart_Save_Onn = 0, Uart_Save_Off = 0, Uart_Save_Flag = 0, Uart_Save_Count = 0;

namespace {

constexpr int kPollWaitMs = 5;
constexpr int kLineMax = 127;
constexpr int kPacketLen = 9;
constexpr int kStartCalls = 3;
constexpr int kType1Every = 5;
constexpr int kMinPhaseSecs = 10;

void reset_line() {
  memset(U0_RxD_Line, 0, sizeof U0_RxD_Line);
  U0_RxD_Cnt = 0;
}

// Takes the next ring byte; false when the ring is empty.
bool take(uint8_t* b) {
  const int out = U0_RxQ_Out.load();
  // Equal indices mean empty; a partly framed unit is not lost then, because its bytes and count
  // stay in the framing globals until the next call.
  if (out == U0_RxQ_In.load()) return false;
  *b = U0_RxQ_Buff[out];
  U0_RxQ_Out = (out + 1) % kU0RxQSize;
  return true;
}

void time_of_day(char* out, size_t size) {
  struct timespec ts{};
  clk::gettime(CLOCK_REALTIME, &ts);
  struct tm t{};
  clk::local(ts.tv_sec, &t);
  // Example: 08:00:01 local time and 123456789 ns give "08:00:01.123".
  snprintf(out, size, "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

bool link_sends() { return U0_Rx_Fd > 0 && U0_Run_Flag.load() != 0 && Cfg_T10_NextSt_.u0_tx_enable > 0; }

int send_text(const char* text) { return Gps_Tx_Packet_Data(U0_Rx_Fd, static_cast<int>(strlen(text)), reinterpret_cast<const uint8_t*>(text)); }

}  // namespace

void Init_Value_Uart0() {
  U0_Rx_Fd = -1;
  U0_Run_Flag = 0;
  memset(U0_RxQ_Buff, 0, sizeof U0_RxQ_Buff);
  U0_RxQ_In = 0;
  U0_RxQ_Out = 0;
  reset_line();
  U0_RxD_Type = U0_Line_Cnt = U0_Str_Length = 0;
  memset(U0Chk, 0, sizeof U0Chk);
  Uart0_Power_State = 0;
  Uart0_Out_Flag = 0;
  Uart0_Out_Count = 0;
  Uart0_Old_Value = 0;
  Init_Timer_Uart0();
}

void Init_System_Uart0() {}
void Init_Timer_Uart0() { U0_Timer = Uart0_Timer_Counts{}; }

int Uart0_Port_Open() {
  // The 10 ms pause follows the open whatever its result; a descriptor of 0 or less is returned
  // unchanged, leaving U0_Rx_Fd and the status text as they were.
  const int fd = devnode::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
  clk::sleep_ms(10);
  if (fd <= 0) return fd;
  Uart_Port_Set_Raw(fd, B115200);
  Log_Line("[v3_uart0] uart0 port open /dev/ttyS0 yes\r");
  U0_Rx_Fd = fd;
  Uart0_Out_Flag = 1;  // the status text starts after three calls
  return fd;
}

void Uart0_RxQ_Put(const uint8_t* data, int len) {
  // Each byte advances the write index modulo kU0RxQSize; the read index is moved only by the
  // parsers.
  for (int i = 0; i < len; i++) {
    const int in = U0_RxQ_In.load();
    U0_RxQ_Buff[in] = data[i];
    U0_RxQ_In = (in + 1) % kU0RxQSize;
  }
}

int Uart0_Rx_poll_check_function() {
  if (U0_Rx_Fd <= 0) return 0;
  struct pollfd p{U0_Rx_Fd, POLLIN, 0};
  // The wait is at most 5 ms, so the receive loop rechecks U0_Run_Flag about every 5 ms while the
  // port is quiet.
  if (::poll(&p, 1, kPollWaitMs) <= 0 || (p.revents & POLLIN) == 0) return 0;
  uint8_t buf[kU0ReadMax];
  const ssize_t n = ::read(U0_Rx_Fd, buf, sizeof buf);
  if (n <= 0) return 0;
  Uart0_RxQ_Put(buf, static_cast<int>(n));
  return -1;
}

int Uart0_Rx_While_Loop(int fd) {
  Log_Line("start_uart0_rx_data while loop=%d.\r\n", fd);
  // Stored because the poll function reads U0_Rx_Fd, not this argument; with fd of 0 or less the
  // loop only sleeps in 5 ms steps until U0_Run_Flag clears.
  U0_Rx_Fd = fd;
  while (U0_Run_Flag.load() != 0) {
    if (fd <= 0) clk::sleep_ms(kPollWaitMs);
    else Uart0_Rx_poll_check_function();
  }
  Log_Line("exit uart0_rx.\r");
  return 0;
}

int Uart0_Parser__Type1_Gps() {
  uint8_t b;
  while (take(&b)) {
    if (U0_RxD_Type == 0) {
      // Hunting keeps the last three bytes; "$GN" or "$GP" seeds the line with those three and
      // switches to collecting, and the window is cleared so the same bytes cannot match again.
      U0Chk[0] = U0Chk[1];
      U0Chk[1] = U0Chk[2];
      U0Chk[2] = b;
      if (U0Chk[0] == '$' && U0Chk[1] == 'G' && (b == 'N' || b == 'P')) {
        reset_line();
        memcpy(U0_RxD_Line, U0Chk, 3);
        U0_RxD_Cnt = 3;
        U0_RxD_Type = 1;
        memset(U0Chk, 0, sizeof U0Chk);
      }
      continue;
    }
    U0_RxD_Line[U0_RxD_Cnt++] = static_cast<char>(b);
    const bool end = b == '\n';
    // A line ends at '\n' or at 127 bytes, and the terminator goes at index 127 at most, inside
    // the 128-byte buffer. Example: a 70-byte "$GPGGA,...\r\n" returns 70, counting CR and LF.
    if (!end && U0_RxD_Cnt < kLineMax) continue;
    U0_RxD_Line[U0_RxD_Cnt < kLineMax ? U0_RxD_Cnt : kLineMax] = 0;
    U0_Str_Length = static_cast<int>(strlen(U0_RxD_Line));
    U0_RxD_Type = 0;
    U0_Line_Cnt++;
    // Lines of six bytes or less are logged only when cut off at the limit.
    if (U0_Str_Length > 6 || !end) Log_Line("[v3_uart0] %s\r\n", U0_RxD_Line);
    const int len = U0_Str_Length;
    // The line is cleared before returning, so callers get only its length; the text reaches only
    // the log.
    reset_line();
    return len;
  }
  return 0;
}

int Uart0_Parser__Type2_Ext() {
  uint8_t b;
  while (take(&b)) {
    if (U0_RxD_Type == 0) {
      if (U0_RxD_Cnt >= kLineMax) reset_line();  // a long hunt starts again
      U0_RxD_Line[U0_RxD_Cnt++] = static_cast<char>(b);
      // Any "YY" pair among the hunted bytes starts a packet whose first two bytes are "YY"; bytes
      // are then collected until 9 are held.
      if (U0_RxD_Cnt >= 2 && U0_RxD_Line[U0_RxD_Cnt - 2] == 'Y' && b == 'Y') {
        reset_line();
        U0_RxD_Line[0] = U0_RxD_Line[1] = 'Y';
        U0_RxD_Cnt = 2;
        U0_RxD_Type = 6;
      }
      continue;
    }
    U0_RxD_Line[U0_RxD_Cnt++] = static_cast<char>(b);
    if (U0_RxD_Cnt < kPacketLen) continue;
    char text[16];
    // Only bytes 2 and 3 are logged, in hex: 0x01 and 0xA0 give "L=01_A0".
    snprintf(text, sizeof text, "L=%02X_%02X", static_cast<uint8_t>(U0_RxD_Line[2]), static_cast<uint8_t>(U0_RxD_Line[3]));
    Log_Line("[v3_uart0] %s\r\n", text);
    U0_Str_Length = kPacketLen;
    U0_Line_Cnt++;
    U0_RxD_Type = 0;
    reset_line();
    return kPacketLen;
  }
  return 0;
}

void Uart0_Power_On_Off() {
  // Nothing changes while U0_Run_Flag is 0. Uart0_Power_State remembers the last level written, so
  // the GPIO is written once per change of u0_power_state, and the state is kept whatever the
  // write returns.
  if (U0_Run_Flag.load() == 0) return;
  if (Cfg_T10_NextSt_.u0_power_state >= 1 && Uart0_Power_State == 0) {
    Set_2ndMonitor_CTL__Power_Onn();
    Uart0_Power_State = 1;
  } else if (Cfg_T10_NextSt_.u0_power_state < 1 && Uart0_Power_State == 1) {
    Set_2ndMonitor_CTL__Power_Off();
    Uart0_Power_State = 0;
  }
}

int Uart0_Tx_Packet_Type0() {
  if (!link_sends()) return 0;
  char now[32], text[96];
  time_of_day(now, sizeof now);
  // Uart0_Out_Count advances only while the link sends. Example from flag 1: calls one to three
  // are silent and the third sets flag 2, call four sends "packet start" with 3, call five sends
  // "packet run" with 4, and each later call adds one.
  switch (Uart0_Out_Flag) {
    case 1:
      if (++Uart0_Out_Count >= kStartCalls) Uart0_Out_Flag = 2;
      return 0;
    case 2:
      Uart0_Out_Flag = 3;
      snprintf(text, sizeof text, "\r\n%s %d uart0 packet start \r\n", now, Uart0_Out_Count);
      return send_text(text);
    case 3:
      snprintf(text, sizeof text, "%s %d uart0 packet run\r\n", now, ++Uart0_Out_Count);
      return send_text(text);
    default:
      return 0;
  }
}

int Uart0_Tx_Packet_Type1(const Gps_PsData* gps) {
  // The call counter advances even while the link is off, so sending resumes on a five-call
  // boundary; Uart0_Out_Flag is above 0 only after the port was opened.
  if (++U0_Timer.tx_calls < kType1Every) return 0;
  U0_Timer.tx_calls = 0;
  if (!link_sends() || Uart0_Out_Flag <= 0) return 0;
  Gps_PsData g;
  memcpy(&g, gps, sizeof g);
  char now[32], text[256];
  time_of_day(now, sizeof now);
  snprintf(text, sizeof text,
           "%s %06d_%06d__Vcar=%dmV_Vspc=%dmV__[%c]_%07.3fKm/h_%09dm_%09.5f_%010.5f__x=%+04d_y=%+04d_z=%+04d_t=%+04d\r\n",
           now, g.utcDate, g.utcTime, g.vcarMv, g.vcapMv, g.status ? g.status : ' ', static_cast<double>(g.speedKmh),
           g.mileage, static_cast<double>(g.latitude), static_cast<double>(g.longitude), g.accelX, g.accelY, g.accelZ,
           g.accelT);
  return send_text(text);
}

int Uart0_Tx_Packet_Type2() {
  if (!link_sends()) return 0;
  // The printed interval is the difference from the previous call folded into 0..999, with +1000
  // undoing C++'s negative remainder. Example: previous 999999998, now 5: the difference
  // -999999993 leaves -993, then 7.
  const int ms = static_cast<int>(sysTime_tick() / 1000 % 1000000000);
  char now[32], text[64];
  time_of_day(now, sizeof now);
  snprintf(text, sizeof text, "%s %03d\r\n", now, ((ms - Uart0_Old_Value) % 1000 + 1000) % 1000);
  Uart0_Old_Value = ms;
  return send_text(text);
}

// Uart0_Data_Printf returns its argument, and the two parser hooks return 0 without touching their
// data.
int Uart0_Data_Printf(int value) { return value; }
int Uart0_Read_Packet_Data_S(Uart0_ParserData*) { return 0; }
int Uart0_SimpleParser(Uart0_ParserData*) { return 0; }

// GPIO 147 is driven with '1' or '0', and Set_GPIO_ON_OFF's result is passed back.
int Set_2ndMonitor_CTL__Power_Onn() { return Set_GPIO_ON_OFF(kSecondMonitorGpio, '1'); }
int Set_2ndMonitor_CTL__Power_Off() { return Set_GPIO_ON_OFF(kSecondMonitorGpio, '0'); }

// ---- power-cycling test

void Init_Value_Test() {}
void Init_System_Test() {}

void Init_Value_Uart_Save_Test() { Uart_Save_Onn = Uart_Save_Off = Uart_Save_Flag = Uart_Save_Count = 0; }

int Check_SD_Card_Test__Log_Data_Save_Function() {
  // Without the file the test stays off and 0 is returned.
  FILE* f = fopen(devroot::path("/mnt/extsd/uart_save.txt").c_str(), "r");
  if (f == nullptr) return 0;
  Log_Line("[v3start] find sd uart_save.txt file \r");
  int onn_lines = 0;
  char line[257];
  // Later onn= and off= lines override earlier ones, and text atoi cannot read gives 0. The return
  // counts onn= lines, not whether the test started.
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "onn=", 4) == 0) {
      Uart_Save_Onn = atoi(line + 4);
      onn_lines++;
    } else if (strncmp(line, "off=", 4) == 0) {
      Uart_Save_Off = atoi(line + 4);
    }
  }
  fclose(f);
  // Phases of 1 to 9 are raised to 10, while 0 or negative values stay and keep the test from
  // starting.
  if (Uart_Save_Onn >= 1 && Uart_Save_Onn < kMinPhaseSecs) Uart_Save_Onn = kMinPhaseSecs;
  if (Uart_Save_Off >= 1 && Uart_Save_Off < kMinPhaseSecs) Uart_Save_Off = kMinPhaseSecs;
  if (Uart_Save_Onn > 0 && Uart_Save_Off > 0) {
    // acc_on_off.sh is killed before the test takes over the second monitor's power, which starts
    // in the on phase.
    runner::system("killall acc_on_off.sh");
    Uart_Save_Flag = 1;
    Uart_Save_Count = 0;
    Set_2ndMonitor_CTL__Power_Onn();
    Log_Line("[v3_test] Uart_Save_Onn=%d Uart_Save_Off=%d Set_2ndMonitor_CTL__Power_Onn\r\n", Uart_Save_Onn,
             Uart_Save_Off);
  }
  return onn_lines;
}

void Uart_Save_Test__Acc_On_Off_Process() {
  if (Uart_Save_Flag == 1) {
    // The count rises before the compare, so each phase lasts one call longer than its setting:
    // with onn=10 the power goes off on the 11th call. Flag 0 does nothing.
    if (++Uart_Save_Count > Uart_Save_Onn) {
      Set_2ndMonitor_CTL__Power_Off();
      Log_Line("[v3_test] Set_2ndMonitor_CTL__Power_Off\r");
      Uart_Save_Flag = 2;
      Uart_Save_Count = 0;
    }
  } else if (Uart_Save_Flag == 2) {
    if (++Uart_Save_Count > Uart_Save_Off) {
      Set_2ndMonitor_CTL__Power_Onn();
      Log_Line("[v3_test] Set_2ndMonitor_CTL__Power_Onn\r");
      Uart_Save_Flag = 1;
      Uart_Save_Count = 0;
    }
  }
}

void Check_Test_Mode_Config_Log() {}
