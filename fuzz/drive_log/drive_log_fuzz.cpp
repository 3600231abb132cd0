// The drive log as found on the card: its header and records are the
// input. The daemon's start reads them, then records are saved (one write
// of a full buffer, two left buffered) and the power-off write follows.
// Whatever the file held, the header in use afterwards must describe a
// log of the record layout.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive_log.h"
#include "fuzz_areas.h"
#include "fuzz_tree.h"
#include "gps_module.h"
#include "shm_areas.h"

namespace {

// Four records per write.
constexpr int kSaveDuration = 5;

void check_header(const char* when) {
  const Flash_Header& h = Flash_Setting_rData;
  if (h.next < 0 || h.next >= kDrvMaxRecords || h.count < 0) {
    fprintf(stderr, "drive log header out of its layout %s: count %d next %d capacity %d\n", when, h.count, h.next,
            h.capacity);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  fuzztree::start_program();
  Gps_PsData p;
  memset(&p, 0, sizeof p);
  p.status = 'A';
  p.latitude = 3733.5f;
  p.longitude = 12658.25f;
  p.latHemi = 'N';
  p.lonHemi = 'E';
  p.speedKmh = 36.9f;
  p.mileage = 12345;
  Write_shm_packet_start(&p, kGpsPacketSize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  fuzztree::remove(kDrvFolder);
  fuzztree::write(kDrvFile, data, size);
  if (drv_file_list != nullptr) clearList(drv_file_list);
  Flash_Setting_rData = Flash_Header{};
  Drive_Log_Start(kSaveDuration);
  check_header("after the start");
  for (int i = 0; i < 6; ++i) SaveFlashData();
  check_header("after saving");
  ZV_Flash_Memdata_WriteFile_PowerOff();
  return 0;
}
