#pragma once
// Open-descriptor limit of the process and the share of it the HTTP server may take, so that
// the link, its received files and the logs never run out while clients hold connections.

#include <cstdint>

namespace ab {

// Descriptors kept for everything but HTTP connections.
inline constexpr uint64_t kReservedDescriptors = 128;

// Raises the soft limit of open descriptors to the hard one. Returns the soft limit in force
// afterwards; 0 when it cannot be read (no limit known).
uint64_t RaiseDescriptorLimit();

// HTTP connections allowed with the given descriptor limit: wanted, or less when the limit
// would not leave kReservedDescriptors for the rest (at least one; 0 as limit: wanted).
int32_t HttpConnectionCap(uint64_t descriptor_limit, int32_t wanted);

}  // namespace ab
