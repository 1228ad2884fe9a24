#include "loader/load.h"

#include <vector>

#include "core/bus.h"

namespace sim {

void LoadImage(const Image& image, Bus& bus) {
  const MemoryRegion regions[] = {
      {Bus::kIramBase, Bus::kIramSize, "on-chip RAM"},
      {Bus::kSdramBase, Bus::kSdramSize, "SDRAM"},
  };
  image.CheckFits(regions);
  for (const Segment& s : image.segments()) {
    // CheckFits has placed each segment inside one RAM region, so these writes succeed.
    bus.DebugWrite(s.address, s.data);
    const std::vector<uint8_t> zeros(s.zero_fill, 0);
    bus.DebugWrite(s.address + static_cast<uint32_t>(s.data.size()), zeros);
  }
}

}  // namespace sim
