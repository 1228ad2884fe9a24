#pragma once
#include <cstdint>

namespace sim {

// Contact bounce: after the main edge the contact opens and closes again `count` times,
// one edge every `interval_ns`, ending in the main edge's level (2 * count extra edges).
struct Bounce {
  unsigned count = 0;
  uint64_t interval_ns = 0;
};

}  // namespace sim
