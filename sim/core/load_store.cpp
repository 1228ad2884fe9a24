// Single data transfers: LDR/STR/LDRB/STRB with every addressing mode and the T forms
// (ARM ARM A4.1, A5.2), LDRH/STRH/LDRSB/LDRSH (A5.3) and SWP/SWPB (A4.1, "SWP", "SWPB").
//
// Unaligned accesses behave as on ARMv4 with alignment checking off: a word load reads the
// aligned word and rotates it so the addressed byte comes first, a word store ignores the
// low two bits, a halfword access the low bit. With CP15 control bit A set they abort.
// A T form (post-indexed with W) is an ordinary access here: without an MMU there are no
// permissions for it to test. An aborted access changes no register (base restored).
#include <cstdio>
#include <utility>

#include "core/isa.h"

namespace sim {

namespace {

// Loads for LDR/SWP: false after an abort has been raised.
bool LoadWord(Cpu& c, uint32_t address, uint32_t& value) {
  if ((address & 3) && Isa::AlignmentChecked(c)) {
    Isa::DataAbort(c, address, "read of a word", true);
    return false;
  }
  uint32_t raw;
  if (!Isa::B(c).Read<Width::Word>(address & ~3u, raw)) {
    Isa::DataAbort(c, address, "read of a word", false);
    return false;
  }
  value = std::rotr(raw, static_cast<int>(8 * (address & 3)));
  return true;
}

bool StoreWord(Cpu& c, uint32_t address, uint32_t value) {
  if ((address & 3) && Isa::AlignmentChecked(c)) {
    Isa::DataAbort(c, address, "write of a word", true);
    return false;
  }
  if (!Isa::B(c).Write<Width::Word>(address & ~3u, value)) {
    Isa::DataAbort(c, address, "write of a word", false);
    return false;
  }
  return true;
}

bool LoadByte(Cpu& c, uint32_t address, uint32_t& value) {
  if (!Isa::B(c).Read<Width::Byte>(address, value)) {
    Isa::DataAbort(c, address, "read of a byte", false);
    return false;
  }
  return true;
}

bool StoreByte(Cpu& c, uint32_t address, uint32_t value) {
  if (!Isa::B(c).Write<Width::Byte>(address, value & 0xFF)) {
    Isa::DataAbort(c, address, "write of a byte", false);
    return false;
  }
  return true;
}

bool LoadHalf(Cpu& c, uint32_t address, uint32_t& value) {
  if ((address & 1) && Isa::AlignmentChecked(c)) {
    Isa::DataAbort(c, address, "read of a halfword", true);
    return false;
  }
  if (!Isa::B(c).Read<Width::Half>(address & ~1u, value)) {
    Isa::DataAbort(c, address, "read of a halfword", false);
    return false;
  }
  return true;
}

bool StoreHalf(Cpu& c, uint32_t address, uint32_t value) {
  if ((address & 1) && Isa::AlignmentChecked(c)) {
    Isa::DataAbort(c, address, "write of a halfword", true);
    return false;
  }
  if (!Isa::B(c).Write<Width::Half>(address & ~1u, value & 0xFFFF)) {
    Isa::DataAbort(c, address, "write of a halfword", false);
    return false;
  }
  return true;
}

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
  Transfer<P, U, W, L>(c, insn, offset, [](Cpu& cpu, uint32_t address, uint32_t& value) {
    if constexpr (L) return Byte ? LoadByte(cpu, address, value) : LoadWord(cpu, address, value);
    else return Byte ? StoreByte(cpu, address, value) : StoreWord(cpu, address, value);
  });
}

// LDRH/STRH/LDRSB/LDRSH; Kind is bits 6-5 (1 H, 2 SB, 3 SH).
template <bool P, bool U, bool Imm, bool W, bool L, uint32_t Kind>
void HalfwordTransfer(Cpu& c, uint32_t insn) {
  const uint32_t offset = Imm ? (((insn >> 4) & 0xF0) | (insn & 0xF)) : Isa::R(c, insn & 0xF);
  Transfer<P, U, W, L>(c, insn, offset, [](Cpu& cpu, uint32_t address, uint32_t& value) {
    if constexpr (!L) {
      return StoreHalf(cpu, address, value);
    } else if constexpr (Kind == 1) {
      return LoadHalf(cpu, address, value);
    } else if constexpr (Kind == 2) {
      if (!LoadByte(cpu, address, value)) return false;
      value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
      return true;
    } else {
      if (!LoadHalf(cpu, address, value)) return false;
      value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
      return true;
    }
  });
}

// LDRD/STRD (ARMv5TE) share the halfword encoding with L = 0 and SH != 01.
void UnsupportedDoubleword(Cpu& c, uint32_t insn) {
  char what[96];
  std::snprintf(what, sizeof what, "unsupported instruction 0x%08x (LDRD/STRD: ARMv5TE)", insn);
  Isa::Fault(c, FaultKind::UnsupportedInstruction, what);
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
    if (!LoadByte(c, address, loaded) || !StoreByte(c, address, store)) return;
  } else {
    if (!LoadWord(c, address, loaded) || !StoreWord(c, address, store)) return;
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
