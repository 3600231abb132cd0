// Checks a clip of the stand-in's own format (corva_sim.h): its header,
// then every record up to the length the header gives. A clip promises
// only what its header says: a first header (no length yet) promises
// nothing, a final one every record of the clip.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "corva_sim.h"

namespace corva::sim {

struct ClipCheck {
  bool has_header = false;
  ClipHeader header;
  uint64_t records = 0;  // whole records that hold their pattern
  uint64_t sound = 0;    // bytes from the start of the clip that are sound
  std::string problem;   // empty for a sound clip
  bool ok() const { return problem.empty(); }
};

// `size` bytes of a clip file (a reserved file may run past the clip).
ClipCheck checkClip(const uint8_t* data, size_t size);
// The same for a file; a read failure is the problem.
ClipCheck checkClipFile(const std::string& path);

}  // namespace corva::sim
