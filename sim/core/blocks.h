#pragma once
// Decoded blocks: runs of instructions in one 1 KB page of RAM, each kept as its word and
// its handler, so that straight-line code is decoded once rather than at every fetch. A
// block is found by physical address and state. Nothing is ever invalidated: the run loop
// compares each word it fetches (from memory or from the instruction cache, charged as
// always) with the kept one, and a word that differs is decoded afresh and drops its block.
// So stores, debugger and loader writes, DMA, data-cache write-backs and snapshot loads need
// no hook, and a stale instruction-cache line still runs what it holds.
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
    // Reads and writes registers only, and adds to the clock at most: it may run with the
    // block's fetch cycles not yet on the clock, since nothing it does looks at the time.
    bool registers_only;
  };
  struct Block {
    uint32_t key = kNone;  // physical address | 1 in Thumb state
    uint32_t count = 0;
    Op ops[kMaxOps];
  };

  // The block at physical `pa` in the given state, decoded from `words` (the host's copy of
  // the memory at `pa`, `bytes` of it readable) when it is not kept.
  template <bool Thumb>
  const Block& At(uint32_t pa, const uint8_t* words, uint32_t bytes) {
    if (!blocks_) blocks_ = std::make_unique<Block[]>(kBlocks);
    const uint32_t key = pa | (Thumb ? 1 : 0);
    Block& b = blocks_[(pa >> (Thumb ? 1 : 2)) & (kBlocks - 1)];
    if (b.key != key) [[unlikely]]
      Decode<Thumb>(b, key, words, bytes);
    return b;
  }
  // The word at an op changed: its block is decoded again when next entered.
  static void Drop(const Block& b) { const_cast<Block&>(b).key = kNone; }

 private:
  static constexpr uint32_t kNone = ~0u;
  static constexpr uint32_t kBlocks = 4096;

  template <bool Thumb>
  [[gnu::noinline]] static void Decode(Block& b, uint32_t key, const uint8_t* words, uint32_t bytes);

  std::unique_ptr<Block[]> blocks_;  // allocated at the first block: most cores in tests never run one
};

}  // namespace sim
