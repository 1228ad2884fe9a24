#include "case_generator.h"

#include <algorithm>

namespace sim::test {

uint32_t CaseGenerator::Condition() { return Chance(70) ? 0xE : Below(15); }

uint32_t CaseGenerator::Dest() {
  const uint32_t r = Below(12);
  return r == 11 ? 14 : r;
}

uint32_t CaseGenerator::Any() { return Below(15); }

uint32_t CaseGenerator::DataProcessing() {
  const uint32_t op = Bits(4);
  const bool compare = op >= 8 && op <= 11;
  const uint32_t s = compare ? 1 : Bits(1);
  const uint32_t rd = compare ? 0 : Dest();
  const bool move = op == 13 || op == 15;
  uint32_t rn = move ? 0 : Any();
  uint32_t operand;
  uint32_t imm = 0;
  switch (Below(3)) {
    case 0:  // rotated immediate
      imm = 1;
      operand = Bits(4) << 8 | Bits(8);
      break;
    case 1: {  // register shifted by an immediate; the PC may be read here
      const uint32_t rm = Chance(5) ? 15 : Any();
      if (!move && Chance(5)) rn = 15;
      operand = Bits(5) << 7 | Bits(2) << 5 | rm;
      break;
    }
    default:  // register shifted by a register: small and large amounts, never the PC
      operand = Any() << 8 | Bits(2) << 5 | 1u << 4 | Any();
      break;
  }
  return Condition() << 28 | imm << 25 | op << 21 | s << 20 | rn << 16 | rd << 12 | operand;
}

uint32_t CaseGenerator::Multiply() {
  const uint32_t rm = Any(), rs = Any();
  if (Chance(50)) {  // MUL/MLA: Rd must differ from Rm
    uint32_t rd;
    do rd = Dest(); while (rd == rm);
    const uint32_t a = Bits(1);
    return Condition() << 28 | a << 21 | rd << 16 | (a ? Any() : 0) << 12 | rs << 8 | 0x90 | rm;
  }
  uint32_t hi, lo;  // long: RdHi, RdLo and Rm all different
  do hi = Dest(); while (hi == rm);
  do lo = Dest(); while (lo == rm || lo == hi);
  return Condition() << 28 | 1u << 23 | Bits(2) << 21 | hi << 16 | lo << 12 | rs << 8 | 0x90 | rm;
}

uint32_t CaseGenerator::SingleTransfer() {
  const uint32_t load = Bits(1), byte = Bits(1);
  const uint32_t p = Bits(1), u = Bits(1), w = Bits(1);  // P=0 with W=1: the T forms
  const uint32_t rd = load ? Dest() : Any();
  uint32_t reg = 0, offset;
  const bool moves_base = !p || w;  // a base moved by a byte would misalign later word accesses
  if (Chance(50)) {
    offset = Below(32) * (byte && !moves_base ? 1 : 4);
  } else {  // R11 by LSL #0-1 or LSR #1-2: word offsets stay multiples of 4, drift bounded
    reg = 1;
    offset = Chance(50) ? (Below(2) << 7 | 11) : (Below(2) + 1) << 7 | 1u << 5 | 11;
  }
  return Condition() << 28 | 1u << 26 | reg << 25 | p << 24 | u << 23 | byte << 22 | w << 21 | load << 20 |
         Base() << 16 | rd << 12 | offset;
}

uint32_t CaseGenerator::HalfwordTransfer() {
  const uint32_t load = Bits(1);
  // SH: 1 unsigned halfword, 2 signed byte, 3 signed halfword; stores have only SH = 1.
  const uint32_t sh = load ? 1 + Below(3) : 1;
  const uint32_t rd = load ? Dest() : Any();
  const uint32_t p = Bits(1), u = Bits(1), w = p ? Bits(1) : 0;
  uint32_t imm = 0, low;
  if (Chance(50)) {
    imm = 1;
    const uint32_t off = (!p || w) ? Below(16) * 4 : Below(32) * (sh == 2 ? 1 : 2);
    low = (off >> 4) << 8 | (off & 0xF);
  } else {
    low = 11;
  }
  return Condition() << 28 | p << 24 | u << 23 | imm << 22 | w << 21 | load << 20 | Base() << 16 | rd << 12 |
         1u << 7 | sh << 5 | 1u << 4 | low;
}

uint32_t CaseGenerator::BlockTransfer() {
  const uint32_t load = Bits(1), w = Bits(1), base = Base();
  uint32_t list;
  do {
    list = Bits(15);
    if (load) list &= 0x47FF;                // results only: R0-R10, R14
    if (w) list &= ~(1u << base);            // no base in the list with write-back
  } while (list == 0);
  return Condition() << 28 | 1u << 27 | Bits(2) << 23 | w << 21 | load << 20 | base << 16 | list;
}

uint32_t CaseGenerator::Swap() {
  const uint32_t byte = Bits(1);
  uint32_t rm;  // Rm = Rn is unpredictable
  do rm = Any(); while (rm == 12 || rm == 13);
  return Condition() << 28 | 1u << 24 | byte << 22 | Base() << 16 | Dest() << 12 | 0x90 | rm;
}

uint32_t CaseGenerator::StatusRegister() {
  if (Chance(50)) return Condition() << 28 | 0x010F0000 | Dest() << 12;  // MRS Rd, CPSR
  if (Chance(50)) return Condition() << 28 | 0x0128F000 | Any();         // MSR CPSR_f, Rm
  return Condition() << 28 | 0x0328F000 | Bits(4) << 8 | Bits(8);       // MSR CPSR_f, #imm
}

uint32_t CaseGenerator::Branch(uint32_t index, uint32_t length) {
  // Forward, to at most the closing branch at index `length`.
  const uint32_t target = index + 1 + Below(std::min<uint32_t>(4, length - index));
  const uint32_t offset = (target - index - 2) & 0xFFFFFF;
  return Condition() << 28 | 0x0A000000 | Bits(1) << 24 | offset;
}

DiffCase CaseGenerator::Next(int length) {
  DiffCase c;
  for (uint32_t i = 0; i < 15; ++i) {
    switch (Below(4)) {  // edge values often, so carries and overflows happen
      case 0: c.regs[i] = static_cast<uint32_t>(rng_()); break;
      case 1: c.regs[i] = Below(64); break;
      case 2: c.regs[i] = 0x80000000u - 2 + Below(4); break;
      default: c.regs[i] = 0xFFFFFFFFu - Below(64); break;
    }
  }
  c.regs[11] = Below(5) * 16;
  c.regs[12] = kWindowAddress + kWindowBytes / 2;
  c.regs[13] = kWindowAddress + kWindowBytes / 2 + 4 * Below(64);
  c.flags = Bits(4) << 28;
  for (auto& b : c.window) b = static_cast<uint8_t>(rng_());

  const uint32_t n = static_cast<uint32_t>(length);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t kind = Below(100);
    uint32_t insn;
    if (kind < 40) insn = DataProcessing();
    else if (kind < 50) insn = Multiply();
    else if (kind < 65) insn = SingleTransfer();
    else if (kind < 75) insn = HalfwordTransfer();
    else if (kind < 83) insn = BlockTransfer();
    else if (kind < 87) insn = Swap();
    else if (kind < 93) insn = StatusRegister();
    else insn = Branch(i, n);
    c.code.push_back(insn);
  }
  const uint32_t at = kSlotAddress + 4 * n;
  c.code.push_back(0xEA000000 | (((kDoneAddress - at - 8) >> 2) & 0xFFFFFF));  // b done
  return c;
}

}  // namespace sim::test
