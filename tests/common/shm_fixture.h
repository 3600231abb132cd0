// Fresh, zero-filled shared-memory areas for each test, attached as every
// program does at start, inside a device tree with a fake clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "device_tree.h"
#include "ipc_purge.h"
#include "run_tables.h"
#include "shm_areas.h"

class ShmTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
  }
  void TearDown() override {
    Detach_All_Shm_Id_cmd_packet(0);
    testsupport::ipc_purge();
    DeviceTreeTest::TearDown();
  }
};

// The same, for tests that change the program's run tables: they are put
// back as they were after each test.
class ShmTablesTest : public ShmTest {
 protected:
  void SetUp() override {
    ShmTest::SetUp();
    Pack_Cfg_Run_Tables();
    saved_t_ = Cfg_Tall_Set;
    saved_v_ = Cfg_Vall_Set;
  }
  void TearDown() override {
    Cfg_Tall_Set = saved_t_;
    Cfg_Vall_Set = saved_v_;
    Unpack_Cfg_Run_Tables();
    ShmTest::TearDown();
  }
  // Little-endian words and half-words of an area.
  static int32_t word_at(const unsigned char* area, int offset) {
    int32_t v;
    memcpy(&v, area + offset, sizeof v);
    return v;
  }
  static uint16_t half_at(const unsigned char* area, int offset) {
    uint16_t v;
    memcpy(&v, area + offset, sizeof v);
    return v;
  }
  static void put_word(unsigned char* area, int offset, int32_t v) { memcpy(area + offset, &v, sizeof v); }

 private:
  CFG_Table_ saved_t_;
  CFG_Value_ saved_v_;
};
