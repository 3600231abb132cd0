// The GPS receiver's byte stream: NMEA sentences and binary packets framed
// from the receive ring, parsed into the published packet, with the
// distance step of a fix every second and the ignition on.
#include <cstdint>
#include <cstring>

#include "fuzz_areas.h"
#include "fuzz_tree.h"
#include "gps_module.h"

namespace {

// The ring keeps kGpsRxQSize - 1 bytes; the receive thread hands over at
// most a read's worth at a time.
constexpr size_t kChunk = kGpsRxReadMax;

void drain() {
  for (int guard = 0; guard < 4 * kGpsRxQSize && Gps_Parser_While_Loop() > 0; guard++) {
    // The daemon's timer counts half seconds between the units.
    GpsTimer.half_sec = 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  fuzztree::start_program();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  Init_Value_Gps();
  Gps_Acc_State = '3';
  for (size_t at = 0; at < size; at += kChunk) {
    size_t n = size - at < kChunk ? size - at : kChunk;
    Gps_RxQ_Put(data + at, static_cast<int>(n));
    drain();
  }
  return 0;
}
