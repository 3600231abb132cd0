// A set-up library state without its threads: the records are filled from
// an ADASIN and the four lock pairs exist, so single cycles can be stepped.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "adas_boundary.h"
#include "adas_lifecycle.h"
#include "adas_records.h"
#include "adas_threads.h"
#include "clock_ms.h"

class FrontFixture : public ::testing::Test {
 protected:
  static inline uint32_t fakeNowMs = 1000000;
  static uint32_t FakeClock() { return fakeNowMs; }

  ADASIN in{};

  void SetUp() override {
    GetTimeofMsSource = FakeClock;
    in.width = 640;
    in.height = 360;
    in.fullWidth = 1920;
    in.fullHeight = 1080;
    in.frameRate = 30;
  }

  // Fills the records as InitialAdas does, without starting threads.
  void Start() {
    ASSERT_TRUE(SetUpRecords(in));
    InitThreadPairs();
    pairs = true;
    thd.run = 0xFF;
  }

  void TearDown() override {
    thd.run = 0;
    if (pairs) DestroyThreadPairs();
    FreeRecords();
    callbackIn = nullptr;
    callbackOut = nullptr;
    GetTimeofMsSource = nullptr;
  }

  WARN& warn() { return thd.fast.data.warn; }

 private:
  bool pairs = false;
};
