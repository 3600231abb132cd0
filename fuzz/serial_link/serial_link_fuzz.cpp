// The external serial link's two framers over one byte stream: GPS-style
// text lines and the short "YY" packets, as the daemon's loop alternates
// them.
#include <cstdint>

#include "fuzz_tree.h"
#include "gps_module.h"
#include "uart0_link.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  if (size == 0) return 0;
  // The first byte picks the framer of each chunk (one bit per chunk).
  const uint8_t which = data[0];
  ++data;
  --size;
  Init_Value_Uart0();
  int chunk = 0;
  for (size_t at = 0; at < size; at += kU0ReadMax, ++chunk) {
    size_t n = size - at < kU0ReadMax ? size - at : kU0ReadMax;
    Uart0_RxQ_Put(data + at, static_cast<int>(n));
    const bool text = ((which >> (chunk % 8)) & 1) == 0;
    for (int guard = 0; guard < kU0RxQSize; ++guard) {
      if ((text ? Uart0_Parser__Type1_Gps() : Uart0_Parser__Type2_Ext()) == 0) break;
    }
  }
  return 0;
}
