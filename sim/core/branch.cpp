// B, BL and BX (ARM ARM A4.1, "B, BL" and "BX"). BX to an odd address enters Thumb state.
#include "core/isa.h"

namespace sim {

namespace {

template <bool Link>
void Branch(Cpu& c, uint32_t insn) {
  const int32_t offset = static_cast<int32_t>(insn << 8) >> 6;  // sign-extended imm24 * 4
  const uint32_t pc8 = Isa::R(c, 15);
  if constexpr (Link) Isa::R(c, 14) = pc8 - 4;
  Isa::WritePc(c, pc8 + static_cast<uint32_t>(offset));
  if constexpr (!Link) {
    if (offset == -12) [[unlikely]]  // back to the instruction before: perhaps a delay loop
      Isa::BranchedBack<false>(c, pc8 - 8, pc8 - 12);
  }
}

}  // namespace

void Isa::BranchExchange(Cpu& c, uint32_t insn) { Isa::Exchange(c, Isa::R(c, insn & 0xF)); }

Isa::Handler Isa::DecodeBranch(uint32_t key) { return (key >> 8) & 1 ? &Branch<true> : &Branch<false>; }

}  // namespace sim
