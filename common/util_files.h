// Small utilities every program of the controller family carries: state
// folders and state files, text numbers, raw file and sysfs access, GPIO
// setters, and the module start pair.
#pragma once
#include <atomic>

// The program's debug level, 1 after Init_Value_Util. Atomic: the debug
// order changes it on one thread while others (a recorder's observers, the
// controller's loops) read it.
extern std::atomic<int> ZVDBG_Level;

// Clears the log prefix buffer and sets the debug level to 1.
void Init_Value_Util();
void Init_System_Util();

// State folders and files.
void Make_tmp_run_state();
void Make_data_run_state();
void Make_data_mileage_start();
int Load_Gps_Mileage_from_Nand_m();
int Save_Gps_Mileage_to_Nand_m(int metres);
int Read_data_format_time();
int Save_data_format_time();
int Check_first_format_time();

// Text numbers: at most min(max, 31) bytes, decimal with leading blanks and
// a sign; 0 when the file is missing, empty or unreadable.
int Load_Int_Value_From_Text_File(const char* path, int max);

// Moves a file (device paths) so that it is never lost: copies it to a
// temporary file beside the target, syncs it, compares the sizes, renames it
// over the target, syncs the folder and only then removes the source. 0 when moved; -1 when
// anything failed, with the source left in place and no partial target.
int Move_File_Verified(const char* src_path, const char* dst_path);
int Save_Int_Value_From_Text_File(const char* path, int value);
float Load_float_Value__From_Text_File(const char* path, int max);

// Raw files: byte counts, or the negative result of the failed call.
int tmp_write(const char* path, const unsigned char* data, int len);
int tmp_read(const char* path, unsigned char* buf, int len);
int tmp_putchar(const char* path, int ch);
int tmp_getchar(const char* path);
int tmp_read_1char(const char* path);
int fd_open_write(int fd, char ch, int len);
int fd_open_read(int fd, char ch, int len);

// sysfs nodes: opened without creating or truncating.
int sysfs_write(const char* path, const char* data, unsigned len);
int sysfs_putchar(const char* path, int ch);
int sysfs_read(const char* path, char* buf, unsigned len);
int sysfs_getchar(const char* path);
int Set_GPIO_ON_OFF(int gpio, char value);
int Set_RearCam__Power_Onn();
int Set_RearCam__Power_Off();
