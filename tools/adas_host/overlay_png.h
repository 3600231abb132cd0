// Overlay pictures of results for a person to look at: the processed frame
// in grey with the lane lines, the overlay rows and the car boxes drawn in
// colour, written as PNG.
#pragma once
#include <cstdint>
#include <string>

#include "host_kit.h"

// False when the file cannot be written.
bool WriteOverlayPng(const std::string& path, const uint8_t* plane, int width, int height,
                     const HostResult& result);
