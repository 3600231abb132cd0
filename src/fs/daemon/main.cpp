#include <malloc.h>

#include "plix_fuse.h"

int main(int argc, char* argv[]) {
  // Request and write buffers of up to about 1 MiB come and go at the
  // streams' rate: keep them in the heap rather than mapping (and faulting
  // in) fresh pages for each one.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  return plixFuseMain(argc, argv);
}
