// Distance and time history of each vehicle (and plate) track id: the last
// 10 boxes, the last 5 raw distances and a ring of the last 30 smoothed
// distances with their millisecond times.
#pragma once
#include <cstdint>

#include "adas_records.h"

void UpdataDistTime(WARN& warn);
void AddDistTime(WARN& warn);
void ReflashDistTime(WARN& warn);
void BackProDistTime(WARN& warn);
float SmoothDists(const float* values, int32_t n);

void UpdataPlateDistTime(WARN& warn);
void AddPlateDistTime(WARN& warn);
void ReflashPlateDistTime(WARN& warn);
void BackProPlateDistTime(WARN& warn);
void AdjustPlateDists(WARN& warn);
