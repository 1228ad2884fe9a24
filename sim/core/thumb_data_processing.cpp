// Thumb data processing (ARM ARM A7.1): shifts by an immediate, ADD/SUB of a register or a
// 3-bit immediate, MOV/CMP/ADD/SUB of an 8-bit immediate, the sixteen register operations,
// the high-register ADD/CMP/MOV and BX, and the address arithmetic on PC and SP. Each
// computes as the ARM instruction it stands for, with the ARM side's shifter and flag
// helpers; only CMP of the high-register forms sets flags.
#include <utility>

#include "core/isa.h"

namespace sim {

namespace {

uint32_t Low(uint32_t insn, int at) { return (insn >> at) & 7; }

uint32_t Add(Cpu& c, uint32_t a, uint32_t b) {
  bool carry, overflow;
  const uint32_t r = Isa::AddWithCarry(a, b, false, carry, overflow);
  Isa::SetNZCV(c, r, carry, overflow);
  return r;
}

uint32_t Subtract(Cpu& c, uint32_t a, uint32_t b) {
  bool carry, overflow;
  const uint32_t r = Isa::AddWithCarry(a, ~b, true, carry, overflow);
  Isa::SetNZCV(c, r, carry, overflow);
  return r;
}

// LSL/LSR/ASR Rd, Rm, #imm5 (A7.1 "LSL (1)", "LSR (1)", "ASR (1)"): #0 is LSL #0 (C kept) or
// a shift by 32, as in ARM state.
template <uint32_t Type>
void ShiftByImmediate(Cpu& c, uint32_t insn) {
  bool carry;
  const uint32_t r = Isa::ShiftImmediate(Type, Isa::R(c, Low(insn, 3)), (insn >> 6) & 0x1F, Isa::Carry(c), carry);
  Isa::R(c, Low(insn, 0)) = r;
  Isa::SetNZC(c, r, carry);
}

// ADD/SUB Rd, Rn, Rm and ADD/SUB Rd, Rn, #imm3 (A7.1 "ADD (1)", "ADD (3)", "SUB (1)", "SUB (3)").
template <bool Imm, bool Sub>
void AddSubtract(Cpu& c, uint32_t insn) {
  const uint32_t field = Low(insn, 6);
  const uint32_t b = Imm ? field : Isa::R(c, field);
  const uint32_t a = Isa::R(c, Low(insn, 3));
  Isa::R(c, Low(insn, 0)) = Sub ? Subtract(c, a, b) : Add(c, a, b);
}

// MOV/CMP/ADD/SUB Rd, #imm8 (A7.1 "MOV (1)", "CMP (1)", "ADD (2)", "SUB (2)").
template <uint32_t Op>
void Immediate(Cpu& c, uint32_t insn) {
  uint32_t& rd = Isa::R(c, Low(insn, 8));
  const uint32_t imm = insn & 0xFF;
  switch (Op) {
    case 0:
      rd = imm;
      Isa::SetNZ(c, imm);
      break;
    case 1: Subtract(c, rd, imm); break;
    case 2: rd = Add(c, rd, imm); break;
    default: rd = Subtract(c, rd, imm); break;
  }
}

enum AluOp : uint32_t { AND, EOR, LSL, LSR, ASR, ADC, SBC, ROR, TST, NEG, CMP, CMN, ORR, MUL, BIC, MVN };

// The register operations Rd := Rd op Rm (A7.1, one section each). Logical operations set N
// and Z and keep C and V; shifts by a register set C from the shifter and cost a cycle more;
// MUL sets N and Z, keeps C (unpredictable on ARMv4) and V, and costs as MULS Rd, Rm, Rd.
template <uint32_t Op>
void Alu(Cpu& c, uint32_t insn) {
  uint32_t& rd = Isa::R(c, Low(insn, 0));
  const uint32_t a = rd;
  const uint32_t b = Isa::R(c, Low(insn, 3));
  bool carry, overflow;
  switch (Op) {
    case AND:
      rd = a & b;
      Isa::SetNZ(c, rd);
      break;
    case EOR:
      rd = a ^ b;
      Isa::SetNZ(c, rd);
      break;
    case ORR:
      rd = a | b;
      Isa::SetNZ(c, rd);
      break;
    case BIC:
      rd = a & ~b;
      Isa::SetNZ(c, rd);
      break;
    case MVN:
      rd = ~b;
      Isa::SetNZ(c, rd);
      break;
    case TST: Isa::SetNZ(c, a & b); break;
    case LSL:
    case LSR:
    case ASR:
    case ROR: {
      constexpr uint32_t kType = Op == LSL ? 0 : Op == LSR ? 1 : Op == ASR ? 2 : 3;
      Isa::Cycles(c, timing::kRegisterShift);
      rd = Isa::ShiftRegister(kType, a, b, Isa::Carry(c), carry);
      Isa::SetNZC(c, rd, carry);
      break;
    }
    case ADC:
      rd = Isa::AddWithCarry(a, b, Isa::Carry(c), carry, overflow);
      Isa::SetNZCV(c, rd, carry, overflow);
      break;
    case SBC:
      rd = Isa::AddWithCarry(a, ~b, Isa::Carry(c), carry, overflow);
      Isa::SetNZCV(c, rd, carry, overflow);
      break;
    case NEG: rd = Subtract(c, 0, b); break;
    case CMP: Subtract(c, a, b); break;
    case CMN: Add(c, a, b); break;
    case MUL:
      Isa::Cycles(c, timing::MultiplierBytes(a, true));
      rd = a * b;
      Isa::SetNZ(c, rd);
      break;
  }
}

// ADD/CMP/MOV with a high register (A7.1 "ADD (4)", "CMP (3)", "MOV (3)"). The PC reads as the
// instruction + 4; a write to it branches (bit 0 ignored). Both registers low is unpredictable
// on ARMv4T and computes as the same operation here.
template <uint32_t Op>
void HighRegister(Cpu& c, uint32_t insn) {
  const uint32_t rd = Low(insn, 0) | ((insn >> 4) & 8);
  const uint32_t b = Isa::R(c, (insn >> 3) & 0xF);
  uint32_t r;
  if constexpr (Op == 1) {
    Subtract(c, Isa::R(c, rd), b);
    return;
  } else if constexpr (Op == 0) {
    r = Isa::R(c, rd) + b;
  } else {
    r = b;
  }
  if (rd == 15)
    Isa::ThumbWritePc(c, r);
  else
    Isa::R(c, rd) = r;
}

// BX Rm (A7.1 "BX"). With H1 set it is ARMv5's BLX (2), undefined here.
void ThumbBranchExchange(Cpu& c, uint32_t insn) { Isa::Exchange(c, Isa::R(c, (insn >> 3) & 0xF)); }

// ADD Rd, PC, #imm8 * 4 (the PC word-aligned) and ADD Rd, SP, #imm8 * 4 (A7.1 "ADD (5)", "ADD (6)").
template <bool Sp>
void AddressOf(Cpu& c, uint32_t insn) {
  const uint32_t base = Sp ? Isa::R(c, 13) : Isa::R(c, 15) & ~3u;
  Isa::R(c, Low(insn, 8)) = base + (insn & 0xFF) * 4;
}

// ADD SP, #imm7 * 4 and SUB SP, #imm7 * 4 (A7.1 "ADD (7)", "SUB (4)").
template <bool Sub>
void AdjustSp(Cpu& c, uint32_t insn) {
  const uint32_t offset = (insn & 0x7F) * 4;
  Isa::R(c, 13) += Sub ? 0u - offset : offset;
}

template <size_t... I>
constexpr std::array<Isa::Handler, sizeof...(I)> MakeAlu(std::index_sequence<I...>) {
  return {&Alu<I>...};
}
constexpr auto kAlu = MakeAlu(std::make_index_sequence<16>{});

}  // namespace

// Formats 1-3: key bits 9-7 = 000 (shifts, or ADD/SUB with bits 6-5 = 11) or 001 (immediates).
Isa::Handler Isa::DecodeThumbShiftAddSubtract(uint32_t key) {
  const uint32_t op = (key >> 5) & 3;  // bits 12-11
  if ((key >> 7) & 1) {
    constexpr Handler kImmediate[] = {&Immediate<0>, &Immediate<1>, &Immediate<2>, &Immediate<3>};
    return kImmediate[op];
  }
  if (op != 3) {
    constexpr Handler kShift[] = {&ShiftByImmediate<0>, &ShiftByImmediate<1>, &ShiftByImmediate<2>};
    return kShift[op];
  }
  constexpr Handler kAddSub[] = {&AddSubtract<false, false>, &AddSubtract<false, true>, &AddSubtract<true, false>,
                                 &AddSubtract<true, true>};
  return kAddSub[(key >> 3) & 3];  // bits 10-9: immediate, subtract
}

Isa::Handler Isa::DecodeThumbAlu(uint32_t key) { return kAlu[key & 0xF]; }

Isa::Handler Isa::DecodeThumbHighRegister(uint32_t key) {
  switch ((key >> 2) & 3) {  // bits 9-8
    case 0: return &HighRegister<0>;
    case 1: return &HighRegister<1>;
    case 2: return &HighRegister<2>;
    default: return (key >> 1) & 1 ? &Isa::ThumbUndefined : &ThumbBranchExchange;  // H1: BLX
  }
}

Isa::Handler Isa::DecodeThumbAddress(uint32_t key) {
  if (!((key >> 6) & 1)) return (key >> 5) & 1 ? &AddressOf<true> : &AddressOf<false>;  // bit 11: SP
  return (key >> 1) & 1 ? &AdjustSp<true> : &AdjustSp<false>;                           // bit 7: subtract
}

}  // namespace sim
