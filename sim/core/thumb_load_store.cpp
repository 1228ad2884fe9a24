// Thumb loads and stores (ARM ARM A7.1): LDR PC-relative, LDR/STR/LDRB/STRB/LDRH/STRH/LDRSB/
// LDRSH with a register offset, with an immediate offset, and SP-relative. They compute the
// address, then access memory as the ARM forms do (Isa::LoadWord and the others), so
// unaligned accesses, alignment checks and aborts behave the same in both states.
#include "core/isa.h"

namespace sim {

namespace {

enum class Size { Word, Byte, Half, SignedByte, SignedHalf };

uint32_t Low(uint32_t insn, int at) { return (insn >> at) & 7; }

template <Size S>
void Load(Cpu& c, uint32_t rd, uint32_t address) {
  uint32_t value;
  bool ok;
  if constexpr (S == Size::Word)
    ok = Isa::LoadWord(c, address, value);
  else if constexpr (S == Size::Byte || S == Size::SignedByte)
    ok = Isa::LoadByte(c, address, value);
  else
    ok = Isa::LoadHalf(c, address, value);
  if (!ok) return;
  if constexpr (S == Size::SignedByte) value = Isa::SignExtendByte(value);
  if constexpr (S == Size::SignedHalf) value = Isa::SignExtendHalf(value);
  Isa::R(c, rd) = value;
}

template <Size S>
void Store(Cpu& c, uint32_t rd, uint32_t address) {
  const uint32_t value = Isa::R(c, rd);
  if constexpr (S == Size::Word)
    Isa::StoreWord(c, address, value);
  else if constexpr (S == Size::Byte)
    Isa::StoreByte(c, address, value);
  else
    Isa::StoreHalf(c, address, value);
}

template <bool L, Size S>
void Transfer(Cpu& c, uint32_t rd, uint32_t address) {
  if constexpr (L)
    Load<S>(c, rd, address);
  else
    Store<S>(c, rd, address);
}

// LDR Rd, [PC, #imm8 * 4] (A7.1 "LDR (3)"), the PC word-aligned.
void LoadPcRelative(Cpu& c, uint32_t insn) {
  Load<Size::Word>(c, Low(insn, 8), (Isa::R(c, 15) & ~3u) + (insn & 0xFF) * 4);
}

// [Rn, Rm] forms (A7.1 "LDR (2)", "STR (2)", "LDRB (2)", ..., "LDRSH").
template <bool L, Size S>
void RegisterOffset(Cpu& c, uint32_t insn) {
  Transfer<L, S>(c, Low(insn, 0), Isa::R(c, Low(insn, 3)) + Isa::R(c, Low(insn, 6)));
}

// [Rn, #imm5 * size] forms (A7.1 "LDR (1)", "STR (1)", "LDRB (1)", "STRB (1)", "LDRH (1)", "STRH (1)").
template <bool L, Size S>
void ImmediateOffset(Cpu& c, uint32_t insn) {
  constexpr uint32_t kScale = S == Size::Word ? 4 : S == Size::Half ? 2 : 1;
  Transfer<L, S>(c, Low(insn, 0), Isa::R(c, Low(insn, 3)) + ((insn >> 6) & 0x1F) * kScale);
}

// [SP, #imm8 * 4] (A7.1 "LDR (4)", "STR (3)").
template <bool L>
void SpRelative(Cpu& c, uint32_t insn) {
  Transfer<L, Size::Word>(c, Low(insn, 8), Isa::R(c, 13) + (insn & 0xFF) * 4);
}

}  // namespace

Isa::Handler Isa::DecodeThumbLoadStore(uint32_t key) {
  const uint32_t top = key >> 7;  // bits 15-13
  const bool l = (key >> 5) & 1;  // bit 11
  if (top == 2) {
    if (!((key >> 6) & 1)) return &LoadPcRelative;  // 01001
    switch ((key >> 3) & 7) {                       // bits 11-9: L B 0, or H S 1
      case 0b000: return &RegisterOffset<false, Size::Word>;
      case 0b010: return &RegisterOffset<false, Size::Byte>;
      case 0b100: return &RegisterOffset<true, Size::Word>;
      case 0b110: return &RegisterOffset<true, Size::Byte>;
      case 0b001: return &RegisterOffset<false, Size::Half>;
      case 0b011: return &RegisterOffset<true, Size::SignedByte>;
      case 0b101: return &RegisterOffset<true, Size::Half>;
      default: return &RegisterOffset<true, Size::SignedHalf>;
    }
  }
  if (top == 3) {
    const bool byte = (key >> 6) & 1;  // bit 12
    if (byte) return l ? &ImmediateOffset<true, Size::Byte> : &ImmediateOffset<false, Size::Byte>;
    return l ? &ImmediateOffset<true, Size::Word> : &ImmediateOffset<false, Size::Word>;
  }
  if (!((key >> 6) & 1)) return l ? &ImmediateOffset<true, Size::Half> : &ImmediateOffset<false, Size::Half>;
  return l ? &SpRelative<true> : &SpRelative<false>;
}

}  // namespace sim
