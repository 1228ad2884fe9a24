#include "loader/load.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/bus.h"

namespace sim {

void LoadImage(const Image& image, Bus& bus) {
  std::vector<MemoryRegion> regions;
  for (const Bus::Region& r : bus.regions())
    if (r.memory) regions.push_back({r.base, r.size, r.name});
  // In address order, for the message that lists them.
  std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  image.CheckFits(regions);
  for (const Segment& s : image.segments()) {
    // CheckFits has placed each segment inside one RAM region, so these writes succeed.
    bus.DebugWrite(s.address, s.data);
    // In pieces: a large .bss needs no buffer of its own size.
    static constexpr std::array<uint8_t, 4096> kZeros{};
    uint32_t at = s.address + static_cast<uint32_t>(s.data.size());
    for (uint32_t left = s.zero_fill; left > 0;) {
      const uint32_t n = std::min<uint32_t>(left, kZeros.size());
      bus.DebugWrite(at, std::span(kZeros).first(n));
      at += n;
      left -= n;
    }
  }
}

}  // namespace sim
