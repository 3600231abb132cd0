// Write flags of an open file's writer; the direct path carries them in the
// high half of a write request's flags word.
#pragma once
#include <cstdint>

namespace plix {

// The bytes are the media header: rewritten in place, whole clusters.
constexpr uint32_t kWriteFlagMHDR = 0x40;
// The bytes are the index header (whole sectors).
constexpr uint32_t kWriteFlagMHDR2 = 0x80;
// No cluster preparation: the writer grows the chain as it flushes.
constexpr uint32_t kWriteFlagNoPrepare = 0x100;

}  // namespace plix
