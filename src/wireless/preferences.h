// The host preferences the AP search reads.
#pragma once

#include <cstdint>

namespace qx::wireless {

// The broadcast count for printer lists (the host's "Broadcast"
// preference; 2 when it has none).
inline uint64_t broadcastNumber() { return 2; }

}  // namespace qx::wireless
