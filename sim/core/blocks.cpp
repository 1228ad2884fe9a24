// Decoding a block: up to kMaxOps words, to the page's end, and through the first
// instruction after which the next one could not run from the same block.
#include <algorithm>
#include <cstring>

#include "core/blocks.h"
#include "core/isa.h"

namespace sim {

namespace {

// After these the core's context for fetching may have changed without a write of R15: a
// mode (MSR, LDM with the S bit) or CP15 (coprocessor operations). An unconditional branch
// or a write of R15 ends a block too, since nothing after it runs from there; a conditional
// one does not, so that the code after it stays in the block.
bool EndsArmBlock(uint32_t insn) {
  if ((insn & 0x0FB00000) == 0x01200000 || (insn & 0x0FB00000) == 0x03200000) return true;  // MSR, BX
  if ((insn & 0x0C000000) == 0x0C000000) return true;  // coprocessor operations, SWI
  if ((insn & 0x0E400000) == 0x08400000) return true;  // LDM/STM with the S bit
  if ((insn >> 28) != 0xE) return false;
  if ((insn & 0x0E000000) == 0x0A000000) return true;                       // B, BL
  if ((insn & 0x0E108000) == 0x08108000) return true;                       // LDM with R15
  if ((insn & 0x0C10F000) == 0x0410F000) return true;                       // LDR R15
  return (insn & 0x0C00F000) == 0x0000F000 && ((insn >> 21) & 0xC) != 0x8;  // ALU op writing R15
}

bool EndsThumbBlock(uint32_t insn) {
  return (insn & 0xF800) == 0xE000      // B
         || (insn & 0xF800) == 0xF800   // BL's second half
         || (insn & 0xFF00) == 0x4700   // BX
         || (insn & 0xFF00) == 0xDF00   // SWI
         || (insn & 0xFF00) == 0xBD00;  // POP with PC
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
void BlockCache::Decode(Block& b, uint32_t key, const uint8_t* words, uint32_t bytes) {
  constexpr uint32_t kSize = Thumb ? 2 : 4;
  const uint32_t pa = key & ~1u;
  const uint32_t page_left = kPageBytes - (pa & (kPageBytes - 1));
  const uint32_t n = std::min({kMaxOps, page_left / kSize, bytes / kSize});
  b.key = key;
  b.count = 0;
  while (b.count < n) {
    uint32_t insn = 0;
    std::memcpy(&insn, words + b.count * kSize, kSize);
    const Handler h = Thumb ? Isa::kThumbTable[Isa::ThumbKey(insn)] : Isa::kDecodeTable[Isa::Key(insn)];
    b.ops[b.count++] = {h, insn, Thumb ? ThumbRegistersOnly(insn) : ArmRegistersOnly(insn)};
    if (h == (Thumb ? &Isa::ThumbUndefined : &Isa::Undefined) || (Thumb ? EndsThumbBlock(insn) : EndsArmBlock(insn)))
      break;
  }
}
template void BlockCache::Decode<false>(Block&, uint32_t, const uint8_t*, uint32_t);
template void BlockCache::Decode<true>(Block&, uint32_t, const uint8_t*, uint32_t);

}  // namespace sim
