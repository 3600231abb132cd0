/*
 * Puts a serial descriptor into raw, non-blocking 8-bit mode and writes byte packets to it.
 */
#include "serial_port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

int Uart_Port_Set_Raw(int fd, unsigned speed) {
  struct termios tio;
  memset(&tio, 0, sizeof tio);
  tcgetattr(fd, &tio);
  tio.c_iflag = IGNPAR;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag = speed | CS8 | CREAD | CLOCAL;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cc[VTIME] = 1;
  tio.c_cc[VMIN] = 1;
  tcflush(fd, TCIFLUSH);
  const int r = tcsetattr(fd, TCSANOW, &tio);
  // Reads return at once from here on, so VMIN and VTIME never hold a read; only the tcsetattr
  // result is returned.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return r;
}

int Gps_Tx_Packet_Data(int fd, int len, const uint8_t* bytes) {
  if (fd < 1) return 0;
  return static_cast<int>(::write(fd, bytes, static_cast<size_t>(len)));
}

