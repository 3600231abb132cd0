// Serial ports of the controller family: raw mode and packet writes,
// shared by the GPS receiver link and the external link.
#pragma once
#include <cstdint>

// Raw mode at the given termios speed; the result of applying it.
int Uart_Port_Set_Raw(int fd, unsigned speed);
// Writes len bytes; 0 for a descriptor below 1.
int Gps_Tx_Packet_Data(int fd, int len, const uint8_t* bytes);
