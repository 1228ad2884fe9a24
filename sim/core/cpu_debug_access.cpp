// The debugger's view of memory through the core: translations, reads through the data
// cache and writes that keep both caches right, without cycles or side effects.
#include <algorithm>
#include <vector>

#include "core/cpu.h"

namespace sim {
namespace {

// The instruction at `pc` (a word, or a halfword in Thumb state) for fault records and
// traces, without cycles or side effects; 0 when it cannot be fetched (the fetch then aborts).
uint32_t DebugWord(Bus& bus, uint32_t pa) {
  uint8_t b[4] = {};
  bus.DebugRead(pa, b);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

}  // namespace

uint32_t Cpu::PeekInstruction(uint32_t pc) const {
  const bool thumb = state_.cpsr & psr::T;
  const auto pa = DebugTranslate(pc & ~3u, true);
  if (!pa) return 0;
  const uint32_t word = DebugWord(bus_, *pa);
  return thumb ? (word >> (8 * (pc & 2))) & 0xFFFF : word;
}

std::optional<uint32_t> Cpu::DebugTranslate(uint32_t va, bool fetch) const {
  if (!mmu_on_) return va;
  return mmu_.Peek(va, fetch ? Side::Instruction : Side::Data,
                   [this](uint32_t pa) { return DebugWord(bus_, pa & ~3u); });
}

std::optional<std::vector<Cpu::DebugPiece>> Cpu::DebugPieces(uint32_t va, size_t size) const {
  std::vector<DebugPiece> pieces;
  for (size_t done = 0; done < size;) {
    const uint32_t at = static_cast<uint32_t>(va + done);
    const size_t n = std::min<size_t>(size - done, 0x400 - (at & 0x3FF));
    const auto pa = DebugTranslate(at, false);
    if (!pa) return std::nullopt;
    pieces.push_back({at, *pa, done, n});
    done += n;
  }
  return pieces;
}

bool Cpu::DebugRead(uint32_t va, std::span<uint8_t> out) {
  const auto pieces = DebugPieces(va, out.size());
  if (!pieces) return false;
  std::vector<uint8_t> bytes(out.size());
  for (const DebugPiece& p : *pieces) {
    if (!bus_.DebugRead(p.pa, std::span(bytes).subspan(p.from, p.size))) return false;
    for (size_t i = 0; i < p.size; ++i) {
      const uint32_t mva = mmu_.Mva(p.va + static_cast<uint32_t>(i));
      if (const Cache::Line* line = caches_.dcache_on() ? caches_.DataLine(mva) : nullptr)
        bytes[p.from + i] = line->data[mva & (Cache::kLineBytes - 1)];
    }
  }
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

bool Cpu::DebugWrite(uint32_t va, std::span<const uint8_t> data) {
  // Every page first, so that a refused write changes nothing.
  const auto pieces = DebugPieces(va, data.size());
  if (!pieces) return false;
  for (const DebugPiece& p : *pieces)
    if (!bus_.IsRam(p.pa, static_cast<uint32_t>(p.size))) return false;
  for (const DebugPiece& p : *pieces) {
    bus_.DebugWrite(p.pa, data.subspan(p.from, p.size));
    for (size_t i = 0; i < p.size; ++i) {
      const uint32_t mva = mmu_.Mva(p.va + static_cast<uint32_t>(i));
      caches_.DebugStore(mva, data[p.from + i]);
      if ((mva & (Cache::kLineBytes - 1)) == 0 || i == 0) caches_.InvalidateInstructionLine(mva);
    }
  }
  return true;
}

}  // namespace sim
