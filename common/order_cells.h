// One-byte order cells at offset 0 of the small areas, the command records
// laid over them, and the 16-byte commands of s_to_u and u_to_s.
//
// An order is a byte above '0'. A receiver takes it with Take_Order_Cell,
// an atomic compare-exchange from the byte it saw to '0', so an order
// written between its read and its write-back is never lost. With an area
// not attached nothing is touched: a cell reads 0 (no order), a record read
// zero-fills the caller's record and returns 0, a write returns 0.
#pragma once
#include <cstdint>

struct _Shmem_Cmd_4_Data_8 {
  unsigned char cmd[4];  // byte 0 is the order cell
  int32_t data[2];
};
struct _Shmem_Cmd_4_Data_12 {
  unsigned char cmd[4];
  int32_t data[3];
};
struct _Shmem_Cmd_4_Data_16 {
  unsigned char cmd[4];
  int32_t data[4];
};
struct _Shmem_Cmd_8_Data_8 {
  unsigned char cmd[8];
  int32_t data[2];
};
static_assert(sizeof(_Shmem_Cmd_4_Data_8) == 12);
static_assert(sizeof(_Shmem_Cmd_4_Data_12) == 16);
static_assert(sizeof(_Shmem_Cmd_4_Data_16) == 20);
static_assert(sizeof(_Shmem_Cmd_8_Data_8) == 16);

// One-byte cells: a read returns the byte, a write the byte written.
unsigned char Rchar_shm_r_to_s();
unsigned char Rchar_shm_s_to_r();
unsigned char Rchar_shm_s_to_g();
unsigned char Rchar_shm_s_to_w();
unsigned char Rchar_shm_s_to_u();
unsigned char Rchar_shm_u_to_s();
unsigned char Wchar_shm_r_to_s(unsigned char v);
unsigned char Wchar_shm_s_to_r(unsigned char v);
unsigned char Wchar_shm_s_to_g(unsigned char v);
unsigned char Wchar_shm_s_to_w(unsigned char v);
unsigned char Wchar_shm_s_to_u(unsigned char v);
unsigned char Wchar_shm_u_to_s(unsigned char v);

// Takes the order in the cell at area when it is at least `lowest` (and
// above '0'): the byte becomes '0' only if it still holds what was read.
// Returns the order taken, or 0 when there was none or a newer order came
// in between (that one is taken on the next poll).
unsigned char Take_Order_Cell(unsigned char* area, unsigned char lowest = '1');
unsigned char Take_Order_shm_r_to_s(unsigned char lowest = '1');
unsigned char Take_Order_shm_s_to_r(unsigned char lowest = '1');
unsigned char Take_Order_shm_s_to_g(unsigned char lowest = '1');
unsigned char Take_Order_shm_s_to_u(unsigned char lowest = '1');
unsigned char Take_Order_shm_u_to_s(unsigned char lowest = '1');
// Takes exactly the order `seen` (a receiver that leaves some orders
// standing reads first, then takes the ones it acts on): 1 when the cell
// still held it and now holds '0', else 0.
int Take_Order_If(unsigned char* area, unsigned char seen);
// Puts a report whose byte 0 is `value` in front of data already written:
// byte 0 becomes value only while it holds one of the `n` accepted bytes
// (compare-and-swap from the value seen), so an unread report of another
// kind is never overwritten. 1 when put, 0 when skipped.
int Put_Order_If(unsigned char* area, unsigned char value, const unsigned char* accepted, int n);
// Test hook: called between the read and the exchange of a take.
extern void (*Order_Take_Race_Hook)(unsigned char* cell);

// Command records on any area: each returns byte 0 of what it read or wrote.
// The clears zero the record's size of the area (a record argument, when
// given, is left as it is).
int Read__cmd4__ShmAddr(unsigned char* area, unsigned char* rec4);
int Write_cmd4__ShmAddr(unsigned char* area, const unsigned char* rec4);
int Clear_cmd4__ShmAddr(unsigned char* area, unsigned char* rec4 = nullptr);
int Read__cmd8__ShmAddr(unsigned char* area, unsigned char* rec8);
int Write_cmd8__ShmAddr(unsigned char* area, const unsigned char* rec8);
int Clear_cmd8__ShmAddr(unsigned char* area, unsigned char* rec8 = nullptr);
int Read__cmd4_data8__ShmAddr(unsigned char* area, _Shmem_Cmd_4_Data_8* rec);
int Write_cmd4_data8__ShmAddr(unsigned char* area, const _Shmem_Cmd_4_Data_8* rec);
int Clear_cmd4_data8__ShmAddr(unsigned char* area, _Shmem_Cmd_4_Data_8* rec = nullptr);

// Command records on r_to_s. The clears write zero bytes over the record's
// size of the cell (byte 0 becomes 0, not '0').
int Rchar_cmd4_data8_r_to_s(_Shmem_Cmd_4_Data_8* rec);
int Wchar_cmd4_data8_r_to_s(const _Shmem_Cmd_4_Data_8* rec);
int Clear_only_data8_r_to_s(_Shmem_Cmd_4_Data_8* rec);
int Rchar_cmd4_data12_r_to_s(_Shmem_Cmd_4_Data_12* rec);
int Wchar_cmd4_data12_r_to_s(const _Shmem_Cmd_4_Data_12* rec);
int Clear_only_data12_r_to_s(_Shmem_Cmd_4_Data_12* rec);
int Rchar_cmd4_data16_r_to_s(_Shmem_Cmd_4_Data_16* rec);
int Wchar_cmd4_data16_r_to_s(const _Shmem_Cmd_4_Data_16* rec);
int Clear_only_data16_r_to_s(_Shmem_Cmd_4_Data_16* rec);
int Rchar_cmd8_data8_r_to_s(_Shmem_Cmd_8_Data_8* rec);
int Wchar_cmd8_data8_r_to_s(const _Shmem_Cmd_8_Data_8* rec);

// 16-byte commands at offset 0; each returns the first 32-bit word.
int Read_Cmd_shm_s_to_u(unsigned char* buf16);
int WriteCmd_shm_s_to_u(unsigned char* buf16);
int Read_Cmd_shm_u_to_s(unsigned char* buf16);
int WriteCmd_shm_u_to_s(unsigned char* buf16);
