/*
 * Reads, writes and takes one-byte order cells and the command records that share offset 0 of the
 * shared areas. Cell access is atomic on the first byte. Takes and conditional puts use
 * compare-exchange, so a byte changed between the read and the write is left in place. Record
 * access goes through Read_from_ShmAddr_Point and Write_to_ShmAddr_Point; when they report
 * failure, or the range check fails, each function returns 0.
 */
#include "order_cells.h"

#include <atomic>
#include <cstring>

#include "shm_areas.h"

void (*Order_Take_Race_Hook)(unsigned char* cell) = nullptr;

namespace {

unsigned char read_cell(unsigned char* area) {
  if (!Shm_Range_Ok(area, 0, 1)) return 0;
  return std::atomic_ref<unsigned char>(*area).load();
}

unsigned char write_cell(unsigned char* area, unsigned char v) {
  if (!Shm_Range_Ok(area, 0, 1)) return 0;
  std::atomic_ref<unsigned char>(*area).store(v);
  return v;
}

int read_rec(unsigned char* area, void* rec, int len) {
  if (!Read_from_ShmAddr_Point(area, 0, rec, len)) {
    // On failure the caller's record is zeroed, so byte 0 and every field read as no order.
    memset(rec, 0, static_cast<size_t>(len));
    return 0;
  }
  return *static_cast<unsigned char*>(rec);
}

int write_rec(unsigned char* area, const void* rec, int len) {
  if (!Write_to_ShmAddr_Point(area, 0, rec, len)) return 0;
  return *static_cast<const unsigned char*>(rec);
}

int clear_rec(unsigned char* area, int len) {
  unsigned char zeros[20] = {};
  // zeros spans 20 bytes, the largest record length passed here; the clear reports 0 whether or
  // not the write happened.
  Write_to_ShmAddr_Point(area, 0, zeros, len);
  return 0;
}

int word0(const unsigned char* buf) {
  int32_t w;
  // Copied out rather than cast, so buf need not be aligned for a 32-bit read.
  memcpy(&w, buf, sizeof w);
  return w;
}

}  // namespace

unsigned char Rchar_shm_r_to_s() { return read_cell(Shm_addr_r_to_s); }
unsigned char Rchar_shm_s_to_r() { return read_cell(Shm_addr_s_to_r); }
unsigned char Rchar_shm_s_to_g() { return read_cell(Shm_addr_s_to_g); }
unsigned char Rchar_shm_s_to_w() { return read_cell(Shm_addr_s_to_w); }
unsigned char Rchar_shm_s_to_u() { return read_cell(Shm_addr_s_to_u); }
unsigned char Rchar_shm_u_to_s() { return read_cell(Shm_addr_u_to_s); }
unsigned char Wchar_shm_r_to_s(unsigned char v) { return write_cell(Shm_addr_r_to_s, v); }
unsigned char Wchar_shm_s_to_r(unsigned char v) { return write_cell(Shm_addr_s_to_r, v); }
unsigned char Wchar_shm_s_to_g(unsigned char v) { return write_cell(Shm_addr_s_to_g, v); }
unsigned char Wchar_shm_s_to_w(unsigned char v) { return write_cell(Shm_addr_s_to_w, v); }
unsigned char Wchar_shm_s_to_u(unsigned char v) { return write_cell(Shm_addr_s_to_u, v); }
unsigned char Wchar_shm_u_to_s(unsigned char v) { return write_cell(Shm_addr_u_to_s, v); }

unsigned char Take_Order_Cell(unsigned char* area, unsigned char lowest) {
  if (!Shm_Range_Ok(area, 0, 1)) return 0;
  std::atomic_ref<unsigned char> cell(*area);
  unsigned char seen = cell.load();
  // Byte 0 and '0' are both below any order; with lowest '3', a cell holding '2' is left for
  // another receiver.
  if (seen <= '0' || seen < lowest) return 0;
  if (Order_Take_Race_Hook != nullptr) Order_Take_Race_Hook(area);
  unsigned char expected = seen;
  // If '4' was read and the sender wrote '7' meanwhile, the exchange fails, 0 is returned and '7'
  // stays for the next poll.
  return cell.compare_exchange_strong(expected, static_cast<unsigned char>('0')) ? seen : 0;
}

int Take_Order_If(unsigned char* area, unsigned char seen) {
  // seen comes from the caller's earlier read; the exchange clears the cell only if it still holds
  // that byte.
  if (seen <= '0' || !Shm_Range_Ok(area, 0, 1)) return 0;
  if (Order_Take_Race_Hook != nullptr) Order_Take_Race_Hook(area);
  unsigned char expected = seen;
  return std::atomic_ref<unsigned char>(*area).compare_exchange_strong(expected, static_cast<unsigned char>('0')) ? 1 : 0;
}

int Put_Order_If(unsigned char* area, unsigned char value, const unsigned char* accepted, int n) {
  if (!Shm_Range_Ok(area, 0, 1)) return 0;
  std::atomic_ref<unsigned char> cell(*area);
  unsigned char seen = cell.load();
  bool ok = false;
  // The accepted bytes are the only ones that may be overwritten; with n of 0 nothing is ever put.
  for (int i = 0; i < n; ++i) ok = ok || accepted[i] == seen;
  if (!ok) return 0;
  // A change between the load and the exchange makes the exchange fail, so a report written
  // meanwhile survives.
  return cell.compare_exchange_strong(seen, value) ? 1 : 0;
}

unsigned char Take_Order_shm_r_to_s(unsigned char lowest) { return Take_Order_Cell(Shm_addr_r_to_s, lowest); }
unsigned char Take_Order_shm_s_to_r(unsigned char lowest) { return Take_Order_Cell(Shm_addr_s_to_r, lowest); }
unsigned char Take_Order_shm_s_to_g(unsigned char lowest) { return Take_Order_Cell(Shm_addr_s_to_g, lowest); }
unsigned char Take_Order_shm_s_to_u(unsigned char lowest) { return Take_Order_Cell(Shm_addr_s_to_u, lowest); }
unsigned char Take_Order_shm_u_to_s(unsigned char lowest) { return Take_Order_Cell(Shm_addr_u_to_s, lowest); }

int Read__cmd4__ShmAddr(unsigned char* area, unsigned char* rec4) { return read_rec(area, rec4, 4); }
int Write_cmd4__ShmAddr(unsigned char* area, const unsigned char* rec4) { return write_rec(area, rec4, 4); }
int Clear_cmd4__ShmAddr(unsigned char* area, unsigned char*) { return clear_rec(area, 4); }
int Read__cmd8__ShmAddr(unsigned char* area, unsigned char* rec8) { return read_rec(area, rec8, 8); }
int Write_cmd8__ShmAddr(unsigned char* area, const unsigned char* rec8) { return write_rec(area, rec8, 8); }
int Clear_cmd8__ShmAddr(unsigned char* area, unsigned char*) { return clear_rec(area, 8); }
int Read__cmd4_data8__ShmAddr(unsigned char* area, _Shmem_Cmd_4_Data_8* rec) { return read_rec(area, rec, 12); }
int Write_cmd4_data8__ShmAddr(unsigned char* area, const _Shmem_Cmd_4_Data_8* rec) { return write_rec(area, rec, 12); }
int Clear_cmd4_data8__ShmAddr(unsigned char* area, _Shmem_Cmd_4_Data_8*) { return clear_rec(area, 12); }

int Rchar_cmd4_data8_r_to_s(_Shmem_Cmd_4_Data_8* rec) { return read_rec(Shm_addr_r_to_s, rec, sizeof *rec); }
int Wchar_cmd4_data8_r_to_s(const _Shmem_Cmd_4_Data_8* rec) { return write_rec(Shm_addr_r_to_s, rec, sizeof *rec); }
// Both 0 and '0' read as no order to Take_Order_Cell, so either clear leaves the cell empty.
int Clear_only_data8_r_to_s(_Shmem_Cmd_4_Data_8* rec) { return clear_rec(Shm_addr_r_to_s, sizeof *rec); }
int Rchar_cmd4_data12_r_to_s(_Shmem_Cmd_4_Data_12* rec) { return read_rec(Shm_addr_r_to_s, rec, sizeof *rec); }
int Wchar_cmd4_data12_r_to_s(const _Shmem_Cmd_4_Data_12* rec) { return write_rec(Shm_addr_r_to_s, rec, sizeof *rec); }
int Clear_only_data12_r_to_s(_Shmem_Cmd_4_Data_12* rec) { return clear_rec(Shm_addr_r_to_s, sizeof *rec); }
int Rchar_cmd4_data16_r_to_s(_Shmem_Cmd_4_Data_16* rec) { return read_rec(Shm_addr_r_to_s, rec, sizeof *rec); }
int Wchar_cmd4_data16_r_to_s(const _Shmem_Cmd_4_Data_16* rec) { return write_rec(Shm_addr_r_to_s, rec, sizeof *rec); }
int Clear_only_data16_r_to_s(_Shmem_Cmd_4_Data_16* rec) { return clear_rec(Shm_addr_r_to_s, sizeof *rec); }
int Rchar_cmd8_data8_r_to_s(_Shmem_Cmd_8_Data_8* rec) { return read_rec(Shm_addr_r_to_s, rec, sizeof *rec); }
int Wchar_cmd8_data8_r_to_s(const _Shmem_Cmd_8_Data_8* rec) { return write_rec(Shm_addr_r_to_s, rec, sizeof *rec); }

int Read_Cmd_shm_s_to_u(unsigned char* buf16) {
  // The read result is dropped: on failure buf16 is zeroed, so the returned word is 0.
  read_rec(Shm_addr_s_to_u, buf16, 16);
  return word0(buf16);
}
int WriteCmd_shm_s_to_u(unsigned char* buf16) {
  // Write_to_ShmAddr_Point is called directly, so the return is the whole first word, not byte 0
  // as write_rec returns.
  return Write_to_ShmAddr_Point(Shm_addr_s_to_u, 0, buf16, 16) ? word0(buf16) : 0;
}
int Read_Cmd_shm_u_to_s(unsigned char* buf16) {
  read_rec(Shm_addr_u_to_s, buf16, 16);
  return word0(buf16);
}
int WriteCmd_shm_u_to_s(unsigned char* buf16) {
  return Write_to_ShmAddr_Point(Shm_addr_u_to_s, 0, buf16, 16) ? word0(buf16) : 0;
}
