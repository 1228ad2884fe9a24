// Decoding a block: up to kMaxOps instructions in the page, along the flow, through the
// first one after which the next could not run from the same block.
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/blocks.h"
#include "core/isa.h"

namespace sim {

namespace {

bool IsMsr(uint32_t insn) {
  return ((insn & 0x0FB00000) == 0x01200000 && (insn & 0x0FFFFFF0) != 0x012FFF10) || (insn & 0x0FB00000) == 0x03200000;
}

// After these the core's context for fetching may have changed without a write of R15 the
// run loop can follow: the registers' bank or the mode (LDM with the S bit, an ALU op with S
// writing R15) or CP15 (coprocessor operations). A write of R15 whose target the decoder
// cannot tell ends a block too.
bool EndsArmBlock(uint32_t insn) {
  if ((insn & 0x0FFFFFF0) == 0x012FFF10) return true;  // BX
  if ((insn & 0x0C000000) == 0x0C000000) return true;  // coprocessor operations, SWI
  if ((insn & 0x0E400000) == 0x08400000) return true;  // LDM/STM with the S bit
  if ((insn & 0x0C10F000) == 0x0010F000) return true;  // ALU op with S writing R15
  if ((insn >> 28) != 0xE) return false;
  if ((insn & 0x0E108000) == 0x08108000) return true;                       // LDM with R15
  if ((insn & 0x0C10F000) == 0x0410F000) return true;                       // LDR R15
  return (insn & 0x0C00F000) == 0x0000F000 && ((insn >> 21) & 0xC) != 0x8;  // ALU op writing R15
}

bool EndsThumbBlock(uint32_t insn) {
  return (insn & 0xF800) == 0xF800      // BL's second half
         || (insn & 0xFF00) == 0x4700   // BX
         || (insn & 0xFF00) == 0xDF00   // SWI
         || (insn & 0xFF00) == 0xBD00;  // POP with PC
}

// A branch's target as an offset from it, and whether it is always taken; nothing for
// other instructions.
struct Branch {
  int32_t to;
  bool always;
};
std::optional<Branch> ArmBranch(uint32_t insn) {
  if ((insn & 0x0E000000) != 0x0A000000 || (insn >> 28) == 0xF) return std::nullopt;  // B, BL
  return Branch{8 + (static_cast<int32_t>(insn << 8) >> 6), (insn >> 28) == 0xE};
}
std::optional<Branch> ThumbBranch(uint32_t insn) {
  if ((insn & 0xF800) == 0xE000) return Branch{4 + (static_cast<int32_t>(insn << 21) >> 20), true};  // B
  if ((insn & 0xF000) == 0xD000 && ((insn >> 8) & 0xF) < 0xE)                                        // B<cond>
    return Branch{4 + (static_cast<int32_t>(insn << 24) >> 23), false};
  return std::nullopt;
}

}  // namespace

template <bool Thumb>
const BlockCache::Block& BlockCache::Decode(uint32_t pa, const uint8_t* page, const uint32_t* fetch_cost) {
  constexpr uint32_t kSize = Thumb ? 2 : 4;
  if (!blocks_) blocks_ = std::make_unique<Block[]>(kBlocks);
  Block& b = blocks_[Slot<Thumb>(pa)];
  b.key = pa | (Thumb ? 1 : 0);
  b.count = 0;
  b.page = page;
  b.fetch_cost = fetch_cost;
  // The op at page offset `at`, if the block has it.
  const auto op_at = [&b](uint32_t at) {
    for (uint32_t i = 0; i < b.count; ++i)
      if (b.ops[i].offset == at) return static_cast<uint8_t>(i);
    return kNoOp;
  };
  uint32_t at = pa & (kPageBytes - 1);
  while (b.count < kMaxOps) {
    uint32_t insn = 0;
    std::memcpy(&insn, page + at, kSize);
    const Handler h = Thumb ? Isa::kThumbTable[Isa::ThumbKey(insn)] : Isa::kDecodeTable[Isa::Key(insn)];
    Op& op = b.ops[b.count++];
    op = {h, insn, static_cast<uint16_t>(at), kNoOp, !Thumb && IsMsr(insn)};
    if (h == (Thumb ? &Isa::ThumbUndefined : &Isa::Undefined) || (Thumb ? EndsThumbBlock(insn) : EndsArmBlock(insn)))
      break;
    const std::optional<Branch> branch = Thumb ? ThumbBranch(insn) : ArmBranch(insn);
    const uint32_t target = branch ? at + branch->to : ~0u;
    if (branch && branch->always) {
      // A loop closes on an op the block has; else the block goes on at the target.
      if (target > kPageBytes - kSize) break;
      op.taken = op_at(target);
      if (op.taken != kNoOp) break;
      at = target;
      continue;
    }
    at += kSize;
    if (at > kPageBytes - kSize) break;
  }
  // Conditional branches back or forward to ops of the block.
  for (uint32_t i = 0; i < b.count; ++i) {
    Op& op = b.ops[i];
    const std::optional<Branch> branch = Thumb ? ThumbBranch(op.insn) : ArmBranch(op.insn);
    if (branch && !branch->always) op.taken = op_at(op.offset + branch->to);
  }
  return b;
}
template const BlockCache::Block& BlockCache::Decode<false>(uint32_t, const uint8_t*, const uint32_t*);
template const BlockCache::Block& BlockCache::Decode<true>(uint32_t, const uint8_t*, const uint32_t*);

}  // namespace sim
