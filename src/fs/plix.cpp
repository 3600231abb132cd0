#include "plix.h"

#include <cstdio>
#include <cstdlib>

#include "Log.h"
#include "clock.h"
#include "plix_mbr.h"
#include "plix_pbr.h"

#define LOG_TAG "PLIX"
#define LOG_FILE "plix"

namespace plix {

PLIX::PLIX(const std::string& path, int disk_index, int partition_number, int op, unsigned flags)
    : path_(path),
      disk_path_("/dev/mmcblk" + std::to_string(disk_index)),
      disk_index_(disk_index),
      partition_number_(partition_number),
      op_(op),
      flags_(flags),
      raw_format_((flags & 0x10) != 0) {
  srand(static_cast<unsigned>(clk::now()));
  printf("WR chunk %lld buf %dK\n", 131072LL, 1024);
  fflush(stdout);
  if (raw_format_) TLOG0(kLogNotice, "raw formatting...\n");
}

PLIX::~PLIX() { __unload(); }

void PLIX::__unload() {
  delete mbr_;
  mbr_ = nullptr;
  delete pbr_;
  pbr_ = nullptr;
  __closeDevice();
  state_ = kPLIXStateUnloaded;
  disk_size_ = 0;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  __destroyCache();
}

}  // namespace plix
