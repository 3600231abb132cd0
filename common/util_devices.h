// Board devices of the common utilities: the hardware watchdog, transfers
// on the first I2C bus and the voltages of the power-management chip.
#pragma once

extern int Wdt_Fd;  // watchdog descriptor (-1 when not open)
extern int i2cFd;   // I2C descriptor of the current transfer

// Watchdog.
int WatchDog_Open_fd();
// op: 'a' keep-alive, 'b' boot status, 'd' disable, 'e' enable, 't' time-out
// of value seconds. Failures are printed; always returns 0.
int WatchDog_Set_Value(char op, int value, int fd);
int WatchDog_keep_alive(int fd);
// Magic close, then ends the program with status 0.
void WatchDog_termination(int signal);
void WatchDog_signal_start(int unused);

// I2C on bus 0. Results 1 on success, -1 otherwise.
int I2c_0_OpenFd_and_Read_Data_Close(int addr, unsigned char reg, unsigned char* buf, int size);
int I2c_0_OpenFd_and_Write_Data_Close(int addr, unsigned char reg, unsigned char* data, int len);
int i2c_read(int addr, unsigned char reg, unsigned char* buf, int size);
// At most 10 data bytes; more (or a negative count) is refused with -1.
int i2c_write(int addr, unsigned char reg, const unsigned char* data, int len);
int i2c_scan();
int i2c_exist(int addr);

// Power-management chip rails through the board's I2C tool.
int Set_PMIC_Voltage__dcdc2_core_1v2(int mV);
int Set_PMIC_Voltage__dcdc3_sys_3v3(int mV);
int Set_PMIC_Voltage__ldo3_cam_2v8(int mV);
int Set_PMIC_Voltage__ldo4_cam_1v8(int mV);
void Set_PMIC_Voltage__Ldo_DcDc_V3();
void Set_PMIC_Voltage__Ldo_DcDc_Y8();
