// Fresh, zero-filled shared-memory areas for each test, attached as every
// program does at start, inside a device tree with a fake clock.
#pragma once
#include <gtest/gtest.h>

#include "device_tree.h"
#include "ipc_purge.h"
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
