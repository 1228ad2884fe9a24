// Single data transfers: LDR/STR/LDRB/STRB with every addressing mode and the T forms
// (ARM ARM A4.1, A5.2), LDRH/STRH/LDRSB/LDRSH (A5.3) and SWP/SWPB (A4.1, "SWP", "SWPB").
//
// Unaligned accesses behave as on ARMv4 (see Isa::LoadWord); with CP15 control bit A set they
// abort.
// A T form (post-indexed with W) checks permissions as User mode would, whatever the mode.
// An aborted access changes no register (base restored); an access outside every window
// completes (a load gives 0).
#include <cstdio>
#include <utility>

#include "base/str_printf.h"
#include "core/isa.h"

namespace sim {

namespace {

// The value a store of Rd sends: the PC reads as the instruction + 12 on this core.
uint32_t StoreValue(Cpu& c, uint32_t rd) { return Isa::R(c, rd) + (rd == 15 ? 4 : 0); }

// Shared addressing (A5.2, A5.3): pre/post index, up/down, write-back. Write-back happens
// before the load result is written, so a loaded Rd = Rn keeps the loaded value.
template <bool P, bool U, bool W, bool L, typename Access>
void Transfer(Cpu& c, uint32_t insn, uint32_t offset, Access access) {
  const uint32_t rn = (insn >> 16) & 0xF;
  const uint32_t rd = (insn >> 12) & 0xF;
  const uint32_t base = Isa::R(c, rn);
  const uint32_t moved = U ? base + offset : base - offset;
  const uint32_t address = P ? moved : base;
  uint32_t value = L ? 0 : StoreValue(c, rd);
  if (!access(c, address, value)) return;
  if constexpr (!P || W) {
    if (rn != 15) Isa::R(c, rn) = moved;
  }
  if constexpr (L) Isa::WriteReg(c, rd, value);
}

// LDR/STR/LDRB/STRB. Reg: the offset is a register shifted by an immediate.
template <bool Reg, bool P, bool U, bool Byte, bool W, bool L, uint32_t ShiftType>
void SingleTransfer(Cpu& c, uint32_t insn) {
  uint32_t offset;
  if constexpr (Reg) {
    bool unused_carry;
    offset = Isa::ShiftImmediate(ShiftType, Isa::R(c, insn & 0xF), (insn >> 7) & 0x1F, Isa::Carry(c), unused_carry);
  } else {
    offset = insn & 0xFFF;
  }
  constexpr bool kUser = !P && W;  // LDRT, STRT, LDRBT, STRBT
  Transfer<P, U, W, L>(c, insn, offset, [](Cpu& cpu, uint32_t address, uint32_t& value) {
    if constexpr (L)
      return Byte ? Isa::LoadByte(cpu, address, value, kUser) : Isa::LoadWord(cpu, address, value, kUser);
    else
      return Byte ? Isa::StoreByte(cpu, address, value, kUser) : Isa::StoreWord(cpu, address, value, kUser);
  });
}

// LDRH/STRH/LDRSB/LDRSH; Kind is bits 6-5 (1 H, 2 SB, 3 SH).
template <bool P, bool U, bool Imm, bool W, bool L, uint32_t Kind>
void HalfwordTransfer(Cpu& c, uint32_t insn) {
  const uint32_t offset = Imm ? (((insn >> 4) & 0xF0) | (insn & 0xF)) : Isa::R(c, insn & 0xF);
  Transfer<P, U, W, L>(c, insn, offset, [](Cpu& cpu, uint32_t address, uint32_t& value) {
    if constexpr (!L) {
      return Isa::StoreHalf(cpu, address, value);
    } else if constexpr (Kind == 1) {
      return Isa::LoadHalf(cpu, address, value);
    } else if constexpr (Kind == 2) {
      if (!Isa::LoadByte(cpu, address, value)) return false;
      value = Isa::SignExtendByte(value);
      return true;
    } else {
      if (!Isa::LoadHalf(cpu, address, value)) return false;
      value = Isa::SignExtendHalf(value);
      return true;
    }
  });
}

// LDRD/STRD (ARMv5TE) share the halfword encoding with L = 0 and SH != 01.
void UnsupportedDoubleword(Cpu& c, uint32_t insn) {
  Isa::RaiseUnsupported(c, [insn] { return StrPrintf("unsupported instruction 0x%08x (LDRD/STRD: ARMv5TE)", insn); });
}

// SWP/SWPB: the load and the store form one locked access on the bus.
template <bool Byte>
void Swap(Cpu& c, uint32_t insn) {
  const uint32_t rn = (insn >> 16) & 0xF;
  const uint32_t rd = (insn >> 12) & 0xF;
  const uint32_t rm = insn & 0xF;
  const uint32_t address = Isa::R(c, rn);
  const uint32_t store = Isa::R(c, rm);
  uint32_t loaded;
  Isa::Cycles(c, timing::kSwapExtra);
  if constexpr (Byte) {
    if (!Isa::LoadByte(c, address, loaded) || !Isa::StoreByte(c, address, store)) return;
  } else {
    if (!Isa::LoadWord(c, address, loaded) || !Isa::StoreWord(c, address, store)) return;
  }
  Isa::WriteReg(c, rd, loaded);
}

template <uint32_t Index>
constexpr Isa::Handler SingleEntry() {
  // Index: bit 8 register offset, bits 7-2 P U B W L... as bits 24-20, bits 1-0 shift type.
  constexpr bool kReg = (Index >> 7) & 1;
  constexpr bool kP = (Index >> 6) & 1, kU = (Index >> 5) & 1, kB = (Index >> 4) & 1;
  constexpr bool kW = (Index >> 3) & 1, kL = (Index >> 2) & 1;
  if constexpr (kReg)
    return &SingleTransfer<true, kP, kU, kB, kW, kL, Index & 3>;
  else
    return &SingleTransfer<false, kP, kU, kB, kW, kL, 0>;
}

template <uint32_t Index>
constexpr Isa::Handler HalfwordEntry() {
  // Index: bits 6-2 P U I W L (bits 24-20), bits 1-0 SH.
  constexpr bool kP = (Index >> 6) & 1, kU = (Index >> 5) & 1, kI = (Index >> 4) & 1;
  constexpr bool kW = (Index >> 3) & 1, kL = (Index >> 2) & 1;
  constexpr uint32_t kKind = Index & 3;
  if constexpr (kKind == 0)
    return nullptr;  // not a halfword encoding
  else if constexpr (!kL && kKind != 1)
    return &UnsupportedDoubleword;
  else
    return &HalfwordTransfer<kP, kU, kI, kW, kL, kKind>;
}

template <size_t... I>
constexpr std::array<Isa::Handler, sizeof...(I)> MakeSingle(std::index_sequence<I...>) {
  return {SingleEntry<I>()...};
}
template <size_t... I>
constexpr std::array<Isa::Handler, sizeof...(I)> MakeHalfword(std::index_sequence<I...>) {
  return {HalfwordEntry<I>()...};
}

constexpr auto kSingle = MakeSingle(std::make_index_sequence<256>{});
constexpr auto kHalfword = MakeHalfword(std::make_index_sequence<128>{});

}  // namespace

Isa::Handler Isa::DecodeSingleTransfer(uint32_t key) {
  const uint32_t reg = (key >> 9) & 1;
  const uint32_t pubwl = (key >> 4) & 0x1F;
  const uint32_t shift = (key >> 1) & 3;
  return kSingle[reg << 7 | pubwl << 2 | shift];
}

Isa::Handler Isa::DecodeHalfwordTransfer(uint32_t key) {
  const uint32_t puiwl = (key >> 4) & 0x1F;
  const uint32_t sh = (key >> 1) & 3;
  return kHalfword[puiwl << 2 | sh];
}

Isa::Handler Isa::DecodeSwap(uint32_t key) { return (key >> 6) & 1 ? &Swap<true> : &Swap<false>; }

}  // namespace sim
