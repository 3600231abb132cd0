// Millisecond wall clock of the driver-assistance library.
#pragma once
#include <cstdint>

// Wall-clock milliseconds (seconds * 1000 + microseconds / 1000) in wrapping
// 32-bit arithmetic; only differences of nearby stamps are meaningful.
uint32_t GetTimeofMs();

// Replaces the clock source (null restores the wall clock); for tests.
extern uint32_t (*GetTimeofMsSource)();
