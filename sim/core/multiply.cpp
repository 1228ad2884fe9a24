// MUL/MLA and UMULL/UMLAL/SMULL/SMLAL (ARM ARM A4.1, multiply instructions).
// With S, N and Z are set from the result; C and V are left as they were (ARMv4 leaves C
// meaningless, and keeping it is what the ARM9TDMI does).
#include <utility>

#include "core/isa.h"

namespace sim {

namespace {

template <bool Accumulate, bool SetFlags>
void Multiply(Cpu& c, uint32_t insn) {
  const uint32_t rd = (insn >> 16) & 0xF;
  const uint32_t rs = Isa::R(c, (insn >> 8) & 0xF);
  uint32_t result = Isa::R(c, insn & 0xF) * rs;
  if constexpr (Accumulate) result += Isa::R(c, (insn >> 12) & 0xF);
  Isa::Cycles(c, timing::MultiplierBytes(rs, true) + (Accumulate ? 1 : 0));
  if constexpr (SetFlags) Isa::SetNZ(c, result);
  Isa::WriteReg(c, rd, result);
}

template <bool Signed, bool Accumulate, bool SetFlags>
void MultiplyLong(Cpu& c, uint32_t insn) {
  const uint32_t rd_hi = (insn >> 16) & 0xF;
  const uint32_t rd_lo = (insn >> 12) & 0xF;
  const uint32_t rs = Isa::R(c, (insn >> 8) & 0xF);
  const uint32_t rm = Isa::R(c, insn & 0xF);
  uint64_t result;
  if constexpr (Signed)
    result = static_cast<uint64_t>(int64_t{static_cast<int32_t>(rm)} * int64_t{static_cast<int32_t>(rs)});
  else
    result = uint64_t{rm} * rs;
  if constexpr (Accumulate) result += (uint64_t{Isa::R(c, rd_hi)} << 32) | Isa::R(c, rd_lo);
  Isa::Cycles(c, 1 + timing::MultiplierBytes(rs, Signed) + (Accumulate ? 1 : 0));
  const uint32_t hi = static_cast<uint32_t>(result >> 32);
  const uint32_t lo = static_cast<uint32_t>(result);
  if constexpr (SetFlags) {
    ArmState& st = Isa::S(c);
    st.cpsr = (st.cpsr & ~(psr::N | psr::Z)) | (hi & psr::N) | (result == 0 ? psr::Z : 0);
  }
  Isa::WriteReg(c, rd_lo, lo);
  Isa::WriteReg(c, rd_hi, hi);
}

template <uint32_t Index>
constexpr Isa::Handler Entry() {
  // Index: bit 3 long, bit 2 U (signed), bit 1 A, bit 0 S (bits 23-20).
  constexpr bool kA = (Index >> 1) & 1, kS = Index & 1;
  if constexpr ((Index >> 3) & 1)
    return &MultiplyLong<((Index >> 2) & 1) != 0, kA, kS>;
  else
    return &Multiply<kA, kS>;
}

template <size_t... I>
constexpr std::array<Isa::Handler, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
  return {Entry<I>()...};
}

constexpr auto kTable = MakeTable(std::make_index_sequence<16>{});

}  // namespace

Isa::Handler Isa::DecodeMultiply(uint32_t key) { return kTable[(key >> 4) & 0xF]; }

}  // namespace sim
