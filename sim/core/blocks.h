#pragma once
// Decoded blocks: runs of instructions in one 1 KB page of RAM, each kept as its word and
// its handler, so that code is decoded once rather than at every fetch. A block follows the
// flow as far as the decoder can tell it (through conditional branches not taken, into the
// target of an unconditional B or BL in the same page), and a branch whose target is one of
// its ops goes on there, so that a loop or a call within a page runs as one block. It is
// found by physical address and state. Nothing is ever invalidated: the run loop compares
// each word it fetches (from memory or from the instruction cache, charged as always) with
// the kept one, and a word that differs is decoded afresh and drops its block. So stores,
// debugger and loader writes, DMA, data-cache write-backs and snapshot loads need no hook,
// and a stale instruction-cache line still runs what it holds.
#include <cstdint>
#include <memory>

namespace sim {

class Cpu;

class BlockCache {
 public:
  using Handler = void (*)(Cpu&, uint32_t insn);
  static constexpr uint32_t kMaxOps = 32;
  static constexpr uint32_t kPageBytes = 1024;  // the smallest mapping: a block never leaves it

  struct Op {
    Handler handler;
    uint32_t insn;
    uint16_t offset;  // in the page
    // The op a taken branch goes on to when its target is in the block (kNoOp: none).
    uint8_t taken;
    // MSR: a change between User and a privileged mode ends the block (the page's
    // permissions for fetching differ); other changes of CPSR need no new block.
    bool writes_cpsr;
  };
  static constexpr uint8_t kNoOp = 0xFF;
  struct Block {
    uint32_t key = kNone;  // physical address | 1 in Thumb state
    uint32_t count = 0;
    const uint8_t* page = nullptr;  // the host's copy of the page
    // Its region's, which a change of the clocks updates; the bus's map is complete before
    // the core runs (a window mapped later would move the regions).
    const uint32_t* fetch_cost = nullptr;
    Op ops[kMaxOps];
  };

  // The block kept for physical `pa` in the given state, or nullptr.
  template <bool Thumb>
  const Block* Find(uint32_t pa) const {
    if (!blocks_) [[unlikely]]
      return nullptr;
    const Block& b = blocks_[Slot<Thumb>(pa)];
    return b.key == (pa | (Thumb ? 1 : 0)) ? &b : nullptr;
  }
  // Decodes the block at `pa` from `page` (the host's copy of the RAM page holding it), in
  // place of the one kept in its slot.
  template <bool Thumb>
  const Block& Decode(uint32_t pa, const uint8_t* page, const uint32_t* fetch_cost);
  // The word at an op changed: its block is decoded again when next entered.
  static void Drop(const Block& b) { const_cast<Block&>(b).key = kNone; }

 private:
  static constexpr uint32_t kNone = ~0u;
  static constexpr uint32_t kBlocks = 4096;

  template <bool Thumb>
  static uint32_t Slot(uint32_t pa) {
    return (pa >> (Thumb ? 1 : 2)) & (kBlocks - 1);
  }

  std::unique_ptr<Block[]> blocks_;  // allocated at the first block: most cores in tests never run one
};

}  // namespace sim
