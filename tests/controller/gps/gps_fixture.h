// The GPS module on a board tree: its words and the common library's as in
// a fresh process (time zone UTC), fresh shared memory, the module reset as
// gps_daemon resets it, the ignition on, and a test driver that plays
// gps_daemon's parser loop over the ring.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "board_tree.h"
#include "clock.h"
#include "drive_log.h"
#include "fresh_process.h"
#include "gps_module.h"
#include "ipc_purge.h"
#include "model_table.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "util_files.h"

class GpsModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The words as at process start: the drive log's start, for one, keeps
    // the header it had when no log is there.
    testsupport::fresh_common_words();
    testsupport::fresh_gps_words();
    tree_ = std::make_unique<testsupport::BoardTree>(3);
    struct timespec wall{1709798709, 0};  // 2024-03-07 08:05:09 UTC
    clk::fake(wall, {1000, 0});
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
    Init_Value_Util();
    Init_Value_Gps();
    Gps_Acc_State = '3';
    runner::clear_journal();
  }
  void TearDown() override {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
    Gps_Rx_Fd = -1;
    Detach_All_Shm_Id_cmd_packet(0);
    testsupport::ipc_purge();
    clk::real();
    tree_.reset();
  }

  testsupport::BoardTree& tree() { return *tree_; }

  // The parser loop of gps_daemon over bytes put into the ring: one unit
  // per call until nothing waits.
  static void Feed(const std::string& bytes) {
    Gps_RxQ_Put(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    Drain();
  }
  static void Drain() {
    for (int guard = 0; guard < 4096 && Gps_Parser_While_Loop() > 0; guard++) {
    }
  }

  // The packet as published in pkt_gps. Its fields are packed: expectations
  // take them by value (+p.field), since a reference to one is misaligned.
  static Gps_PsData Published() {
    Gps_PsData p;
    memset(&p, 0, sizeof p);
    Read__shm_packet_gps(&p, kGpsPacketSize);
    return p;
  }

  // Sends to the receiver go into a pipe the test reads.
  void TxToPipe() {
    ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK), 0);
    Gps_Rx_Fd = pipe_[1];
  }
  std::string Sent() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  static std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

 private:
  std::unique_ptr<testsupport::BoardTree> tree_;
  int pipe_[2] = {-1, -1};
};
