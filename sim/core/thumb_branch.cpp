// Thumb branches and SWI (ARM ARM A7.1): B<cond>, SWI, B, and BL as its two halves, each an
// instruction of its own (an interrupt may come between them): the first adds the high part
// of the offset to the PC into LR, the second branches to LR plus the low part and leaves the
// return address (with bit 0 set, for BX LR) in LR. ARMv5's BLX suffix is undefined here.
#include <utility>

#include "core/isa.h"

namespace sim {

namespace {

// B<cond> label (A7.1 "B (1)"): a signed 8-bit halfword offset from the instruction + 4.
template <uint32_t Cond>
void ConditionalBranch(Cpu& c, uint32_t insn) {
  if (!Isa::ConditionPasses(Cond, Isa::S(c).cpsr)) return;
  const int32_t offset = static_cast<int32_t>(insn << 24) >> 23;
  const uint32_t pc4 = Isa::R(c, 15);
  Isa::ThumbWritePc(c, pc4 + static_cast<uint32_t>(offset));
  // Back by one or two instructions: perhaps a delay loop.
  if (offset == -6 || offset == -8) [[unlikely]]
    Isa::BranchedBack<true>(c, pc4 - 4, pc4 + static_cast<uint32_t>(offset));
}

// SWI imm8 (A7.1 "SWI"): the link is the next instruction, as in ARM state.
void SoftwareInterrupt(Cpu& c, uint32_t) { Isa::TakeException(c, Exception::Swi); }

// B label (A7.1 "B (2)"): a signed 11-bit halfword offset.
void Branch(Cpu& c, uint32_t insn) {
  const int32_t offset = static_cast<int32_t>(insn << 21) >> 20;
  Isa::ThumbWritePc(c, Isa::R(c, 15) + static_cast<uint32_t>(offset));
}

// BL, first half (H = 10): LR = PC + (signed offset << 12).
void BranchLinkHigh(Cpu& c, uint32_t insn) {
  const int32_t offset = static_cast<int32_t>(insn << 21) >> 9;
  Isa::R(c, 14) = Isa::R(c, 15) + static_cast<uint32_t>(offset);
}

// BL, second half (H = 11): PC = LR + (offset << 1), LR = the next instruction | 1.
void BranchLinkLow(Cpu& c, uint32_t insn) {
  const uint32_t next = Isa::Pc(c) + 2;
  Isa::ThumbWritePc(c, Isa::R(c, 14) + ((insn & 0x7FF) << 1));
  Isa::R(c, 14) = next | 1;
}

template <size_t... I>
constexpr std::array<Isa::Handler, sizeof...(I)> MakeConditional(std::index_sequence<I...>) {
  return {&ConditionalBranch<I>...};
}
constexpr auto kConditional = MakeConditional(std::make_index_sequence<14>{});

}  // namespace

Isa::Handler Isa::DecodeThumbBranch(uint32_t key) {
  if ((key >> 6) == 0b1101) {  // bits 15-12
    const uint32_t cond = (key >> 2) & 0xF;
    if (cond == 0xF) return &SoftwareInterrupt;
    return cond == 0xE ? &Isa::ThumbUndefined : kConditional[cond];
  }
  switch ((key >> 5) & 3) {  // bits 12-11
    case 0: return &Branch;
    case 1: return &Isa::ThumbUndefined;  // BLX suffix (ARMv5)
    case 2: return &BranchLinkHigh;
    default: return &BranchLinkLow;
  }
}

}  // namespace sim
