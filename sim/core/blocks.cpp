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
  return ((insn & 0x0FB00000) == 0x01200000 && (insn & 0x0FFFFFF0) != 0x012FFF10) ||
         (insn & 0x0FB00000) == 0x03200000;
}

// After these the core's context for fetching may have changed without a write of R15: the
// registers' bank (LDM with the S bit) or CP15 (coprocessor operations). A write of R15
// whose target the decoder cannot tell ends a block too.
bool EndsArmBlock(uint32_t insn) {
  if ((insn & 0x0FFFFFF0) == 0x012FFF10) return true;  // BX
  if ((insn & 0x0C000000) == 0x0C000000) return true;  // coprocessor operations, SWI
  if ((insn & 0x0E400000) == 0x08400000) return true;  // LDM/STM with the S bit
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

// The target of an unconditional branch at `pc`, as an offset from it; nothing for others.
std::optional<int32_t> ArmBranch(uint32_t insn) {
  if ((insn & 0xFE000000) != 0xEA000000) return std::nullopt;  // B, BL with AL
  return 8 + (static_cast<int32_t>(insn << 8) >> 6);
}
std::optional<int32_t> ThumbBranch(uint32_t insn) {
  if ((insn & 0xF800) != 0xE000) return std::nullopt;  // B
  return 4 + (static_cast<int32_t>(insn << 21) >> 20);
}

// Whether a write of register `r` leaves the clock unobserved: R15 changes the flow, and
// the stack window looks at R13 after the instruction.
bool PlainRegister(uint32_t r) { return r != 15 && r != 13; }

// Data processing and multiplies that write neither R15 nor R13 and are not in the
// miscellaneous space (MRS, MSR, BX) beside them.
bool ArmRegistersOnly(uint32_t insn) {
  if ((insn >> 28) == 0xF) return false;                // NV: undefined
  const bool misc = (insn & 0x01900000) == 0x01000000;  // TST..CMN without S
  const uint32_t rd = (insn >> 12) & 0xF;
  if ((insn & 0x0E000000) == 0x02000000) return !misc && PlainRegister(rd);
  if ((insn & 0x0E000000) != 0) return false;
  if ((insn & 0x0F0000F0) == 0x00000090 || (insn & 0x0F8000F0) == 0x00800090)  // MUL/MLA, long multiplies
    return PlainRegister((insn >> 16) & 0xF) && PlainRegister(rd);
  if ((insn & 0x90) == 0x90) return false;  // halfword transfers, SWP
  return !misc && PlainRegister(rd);
}

// Formats 1-4 (shifts, add and subtract, immediates, the ALU operations on low registers)
// and ADD Rd, PC or SP.
bool ThumbRegistersOnly(uint32_t insn) { return insn < 0x4400 || (insn & 0xF000) == 0xA000; }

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
  uint32_t at = pa & (kPageBytes - 1);
  while (b.count < kMaxOps) {
    uint32_t insn = 0;
    std::memcpy(&insn, page + at, kSize);
    const Handler h = Thumb ? Isa::kThumbTable[Isa::ThumbKey(insn)] : Isa::kDecodeTable[Isa::Key(insn)];
    b.ops[b.count++] = {h,
                        insn,
                        static_cast<uint16_t>(at),
                        Thumb ? ThumbRegistersOnly(insn) : ArmRegistersOnly(insn),
                        !Thumb && IsMsr(insn)};
    if (h == (Thumb ? &Isa::ThumbUndefined : &Isa::Undefined) || (Thumb ? EndsThumbBlock(insn) : EndsArmBlock(insn)))
      break;
    const std::optional<int32_t> branch = Thumb ? ThumbBranch(insn) : ArmBranch(insn);
    const uint32_t next = branch ? at + *branch : at + kSize;
    if (next > kPageBytes - kSize) break;  // out of the page, either way
    at = next;
  }
  return b;
}
template const BlockCache::Block& BlockCache::Decode<false>(uint32_t, const uint8_t*, const uint32_t*);
template const BlockCache::Block& BlockCache::Decode<true>(uint32_t, const uint8_t*, const uint32_t*);

}  // namespace sim
