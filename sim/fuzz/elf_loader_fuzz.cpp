// The ELF loader on arbitrary files: parsing, the checks against the board's memory map,
// placing the segments, and the symbol lookups. A refused file must be a LoadError; anything
// else (a crash, a sanitizer report, an allocation past the limit) is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/sim_clock.h"
#include "loader/image.h"
#include "loader/load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One bus for every input: loading rewrites what it touches, and 64 MB per input would
  // cost more than the parse.
  static sim::SimClock clock;
  static sim::Bus bus(clock, sim::kRamRegions);
  try {
    const sim::Image image = sim::Image::FromElf(std::vector<uint8_t>(data, data + size), "fuzz.elf");
    for (const sim::Symbol& s : image.symbols()) {
      image.FindSymbol(s.name);
      image.SymbolAt(s.value + s.size / 2);
    }
    image.SymbolAt(image.entry());
    sim::LoadImage(image, bus);
  } catch (const sim::LoadError&) {
  }
  return 0;
}
