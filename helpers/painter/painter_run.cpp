/*
 * Draws one GUI page from a page packet. Page_Painter_Run reads up to four numbers, attaches the
 * shared areas and the PNG table, and then take_packet fills the packet that Make_Page_Dispatch
 * draws between SDL start and quit. With no arguments the packet is the one waiting in s_to_u.
 * With arguments it is a packet of pkt_gui, patched and written back so the change stays there for
 * later readers.
 */
#include "painter_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "draw.h"
#include "page_packet.h"
#include "pages.h"
#include "png_table.h"
#include "shm_areas.h"

namespace {

constexpr int kMaxStep = 10;  // steps above this draw as step 0

struct Args {
  bool given = false;
  long page = 0, step = 0, item = 0, value = 0;
};

// Missing arguments and text that strtol cannot read both give 0, so "page_painter 3" means page
// 3, step 0, item 0, value 0.
long number(int argc, char** argv, int i) { return i < argc ? strtol(argv[i], nullptr, 10) : 0; }

// The packet to draw, from s_to_u or from the command line.
void take_packet(const Args& a, _PageInfo_d1* pg) {
  if (!a.given) {
    Read_from_ShmAddr_Point(Shm_addr_s_to_u, 0, pg, kPacketSize);
    if (pg->step > kMaxStep) pg->step = 0;
    return;
  }
  // Packets sit one after another in pkt_gui, so page 3 starts at 3 x kPacketSize.
  const int offset = static_cast<int>(a.page) * kPacketSize;
  Read_from_ShmAddr_Point(Shm_addr_pkt_gui, offset, pg, kPacketSize);
  pg->step = static_cast<int8_t>(static_cast<uint8_t>(a.step & 0xff));
  if (pg->step > kMaxStep) pg->step = 0;
  pg->slot[a.item].item = static_cast<int8_t>(a.item);
  pg->slot[a.item].value = static_cast<int32_t>(a.value);
  pg->page = static_cast<uint8_t>(a.page);
  pg->item = static_cast<int8_t>(a.item);
  // The slot keeps the full value, but this field keeps only its low byte: value 300 stores 300 in
  // the slot and 44 here.
  pg->value = static_cast<int8_t>(static_cast<uint8_t>(a.value & 0xff));
  Write_to_ShmAddr_Point(Shm_addr_pkt_gui, offset, pg, kPacketSize);
}

}  // namespace

int Page_Painter_Run(int argc, char** argv) {
  Args a;
  if (argc > 1) {
    a.given = true;
    a.page = number(argc, argv, 1);
    a.step = number(argc, argv, 2);
    a.item = number(argc, argv, 3);
    a.value = number(argc, argv, 4);
    // Only the 40 packets of pkt_gui and the ten slots of a packet.
    if (a.page < 0 || a.page > kPageCount || a.item < 0 || a.item >= kPacketSlots) {
      fprintf(stderr, "usage: page_painter [page 0..39 [step [item 0..9 [value]]]]\n");
      return 0;
    }
  }
  Create_All_Shm_Id_cmd_packet(0);
  Get_Id_All_Shm_Id_cmd_packet(0);
  Attach_All_Shm_Id_cmd_packet(0);
  Png_Info_480x320_ID_Path_All();
  _PageInfo_d1 pg;
  memset(&pg, 0, sizeof pg);
  if (Init_sdl2_main() == 1) {
    take_packet(a, &pg);
    Make_Page_Dispatch(&pg);
    Destroy_Quit_sdl2_main();
  }
  Detach_All_Shm_Id_cmd_packet(0);
  return 0;
}
