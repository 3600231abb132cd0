// Distance model: a flat-road pinhole camera 1000 mm high, four vehicle
// width classes and a learnt table of expected widths per image row; the
// distance of a car blends its width-based and, near the camera, its
// row-based estimate.
#pragma once
#include <cstdint>

#include "adas_records.h"

void UpdateTable(WARN& warn, RectC box);
void DescendInt(uint16_t& a, uint16_t& b);
// Metres; `widthClass` 5 (not classed) takes the table's class.
float DistanceOfCar(WARN& warn, RectC box, uint8_t& widthClass);
float DistanceOfPlate(WARN& warn, RectC box, uint8_t plateType);
