#include "case_generator.h"

#include <algorithm>

namespace sim::test {

uint32_t CaseGenerator::Condition() { return Chance(70) ? 0xE : Below(15); }

uint32_t CaseGenerator::Dest() {
  for (;;) {
    const uint32_t r = Below(12);
    const uint32_t d = r == 11 ? 14 : r;
    if (!((reserved_ >> d) & 1)) return d;
  }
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
    do rd = Dest();
    while (rd == rm);
    const uint32_t a = Bits(1);
    return Condition() << 28 | a << 21 | rd << 16 | (a ? Any() : 0) << 12 | rs << 8 | 0x90 | rm;
  }
  uint32_t hi, lo;  // long: RdHi, RdLo and Rm all different
  do hi = Dest();
  while (hi == rm);
  do lo = Dest();
  while (lo == rm || lo == hi);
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
  return Condition() << 28 | p << 24 | u << 23 | imm << 22 | w << 21 | load << 20 | Base() << 16 | rd << 12 | 1u << 7 |
         sh << 5 | 1u << 4 | low;
}

uint32_t CaseGenerator::BlockTransfer() {
  const uint32_t load = Bits(1), w = Bits(1), base = Base();
  uint32_t list;
  do {
    list = Bits(15);
    if (load) list &= 0x47FF & ~reserved_;  // results only: R0-R10, R14
    if (w) list &= ~(1u << base);           // no base in the list with write-back
  } while (list == 0);
  return Condition() << 28 | 1u << 27 | Bits(2) << 23 | w << 21 | load << 20 | base << 16 | list;
}

uint32_t CaseGenerator::Swap() {
  const uint32_t byte = Bits(1);
  uint32_t rm;  // Rm = Rn is unpredictable
  do rm = Any();
  while (rm == 12 || rm == 13);
  return Condition() << 28 | 1u << 24 | byte << 22 | Base() << 16 | Dest() << 12 | 0x90 | rm;
}

uint32_t CaseGenerator::StatusRegister() {
  if (Chance(50)) return Condition() << 28 | 0x010F0000 | Dest() << 12;  // MRS Rd, CPSR
  if (Chance(50)) return Condition() << 28 | 0x0128F000 | Any();         // MSR CPSR_f, Rm
  return Condition() << 28 | 0x0328F000 | Bits(4) << 8 | Bits(8);        // MSR CPSR_f, #imm
}

uint32_t CaseGenerator::Branch(uint32_t index, uint32_t length) {
  // Forward, to at most the closing branch at index `length`.
  const uint32_t target = index + 1 + Below(std::min<uint32_t>(4, length - index));
  const uint32_t offset = (target - index - 2) & 0xFFFFFF;
  return Condition() << 28 | 0x0A000000 | Bits(1) << 24 | offset;
}

void CaseGenerator::StartRegisters(DiffCase& c) {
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
}

uint32_t CaseGenerator::ArmInstruction(uint32_t index, uint32_t length) {
  const uint32_t kind = Below(100);
  if (kind < 40) return DataProcessing();
  if (kind < 50) return Multiply();
  if (kind < 65) return SingleTransfer();
  if (kind < 75) return HalfwordTransfer();
  if (kind < 83) return BlockTransfer();
  if (kind < 87) return Swap();
  if (kind < 93) return StatusRegister();
  return Branch(index, length);
}

namespace {
uint32_t DoneBranch(uint32_t at) { return 0xEA000000 | (((kDoneAddress - at - 8) >> 2) & 0xFFFFFF); }
}  // namespace

DiffCase CaseGenerator::Next(int length) {
  DiffCase c;
  StartRegisters(c);
  const uint32_t n = static_cast<uint32_t>(length);
  for (uint32_t i = 0; i < n; ++i) c.code.push_back(ArmInstruction(i, n));
  c.code.push_back(DoneBranch(kSlotAddress + 4 * n));
  return c;
}

struct CaseGenerator::ThumbUnit {
  enum Kind { Plain, PcLoad, ConditionalBranch, Branch, BranchLink } kind = Plain;
  uint16_t insn = 0;    // branches and PC-relative loads without their offsets
  uint32_t target = 0;  // the unit a branch goes to (the block's length: its end)
  uint32_t pick = 0;    // chooses a PC-relative load's offset once the address is known
};

CaseGenerator::ThumbUnit CaseGenerator::ThumbInstruction(uint32_t index, uint32_t length) {
  auto plain = [](uint32_t insn) { return ThumbUnit{ThumbUnit::Plain, static_cast<uint16_t>(insn)}; };
  auto list = [&](uint32_t allowed) {
    uint32_t l;
    do l = Bits(8) & allowed;
    while (l == 0);
    return l;
  };
  const uint32_t kind = Below(100);
  if (kind < 10) return plain(Below(3) << 11 | Bits(5) << 6 | Low() << 3 | LowDest());  // LSL/LSR/ASR #imm
  if (kind < 18) {                                                                      // ADD/SUB register or #imm3
    const uint32_t imm = Bits(1);
    return plain(0x1800 | imm << 10 | Bits(1) << 9 | (imm ? Bits(3) : Low()) << 6 | Low() << 3 | LowDest());
  }
  if (kind < 28) {  // MOV/CMP/ADD/SUB #imm8
    const uint32_t op = Bits(2);
    return plain(0x2000 | op << 11 | (op == 1 ? Low() : LowDest()) << 8 | Bits(8));
  }
  if (kind < 48) {  // register operations; TST, CMP and CMN write nothing
    const uint32_t op = Bits(4);
    const bool compare = op == 8 || op == 10 || op == 11;
    return plain(0x4000 | op << 6 | Low() << 3 | (compare ? Low() : LowDest()));
  }
  if (kind < 56) {  // ADD/CMP/MOV with a high register
    static constexpr uint32_t kResults[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 14};
    const uint32_t op = Below(3);
    uint32_t rd, rm;
    do {
      rd = op == 1 ? Below(15) : kResults[Below(10)];
      rm = Below(16);
    } while (rd < 8 && rm < 8);
    return plain(0x4400 | op << 8 | (rd >> 3) << 7 | (rm >> 3) << 6 | (rm & 7) << 3 | (rd & 7));
  }
  if (kind < 60) return {ThumbUnit::PcLoad, static_cast<uint16_t>(0x4800 | LowDest() << 8), 0, Bits(8)};
  if (kind < 70) {  // [R7, R6]: L B 0 or H S 1; stores are 000, 010 and 001
    const uint32_t op = Bits(3);
    const bool store = op == 0 || op == 2 || op == 1;
    return plain(0x5000 | op << 9 | 6 << 6 | 7 << 3 | (store ? Low() : LowDest()));
  }
  if (kind < 78) {  // [R7, #imm5 * size]
    const uint32_t load = Bits(1);
    const uint32_t rd = load ? LowDest() : Low();
    if (Chance(33)) return plain(0x8000 | load << 11 | Bits(5) << 6 | 7 << 3 | rd);  // halfword
    return plain(0x6000 | Bits(1) << 12 | load << 11 | Bits(5) << 6 | 7 << 3 | rd);
  }
  if (kind < 82) {  // [SP, #imm8 * 4], within the window
    const uint32_t load = Bits(1);
    return plain(0x9000 | load << 11 | (load ? LowDest() : Low()) << 8 | Below(128));
  }
  if (kind < 86) return plain(0xA000 | Bits(1) << 11 | LowDest() << 8 | Bits(8));  // ADD Rd, PC/SP
  if (kind < 88) return plain(0xB000 | Bits(1) << 7 | Below(16));                  // ADD/SUB SP, small
  if (kind < 92) {
    if (Chance(50)) {  // PUSH {list[, LR]}
      const uint32_t lr = Bits(1);
      return plain(0xB400 | lr << 8 | (lr ? Bits(8) : list(0xFF)));
    }
    return plain(0xBC00 | list(0x3F));  // POP {results}
  }
  if (kind < 96) {  // STMIA/LDMIA R7! without R7 in the list
    const uint32_t load = Bits(1);
    return plain(0xC000 | load << 11 | 7 << 8 | list(load ? 0x3F : 0x7F));
  }
  const uint32_t target = index + 1 + Below(std::min<uint32_t>(4, length - index));
  switch (Below(4)) {
    case 0: return {ThumbUnit::Branch, 0xE000, target};
    case 1: return {ThumbUnit::BranchLink, 0xF000, target};
    default: return {ThumbUnit::ConditionalBranch, static_cast<uint16_t>(0xD000 | Below(14) << 8), target};
  }
}

void CaseGenerator::LayOutThumb(std::vector<ThumbUnit>& units, std::vector<uint16_t>& code) {
  std::vector<uint32_t> at;  // halfword index of each unit, then of the block's end
  uint32_t pos = static_cast<uint32_t>(code.size());
  for (const ThumbUnit& u : units) {
    at.push_back(pos);
    pos += u.kind == ThumbUnit::BranchLink ? 2 : 1;
  }
  at.push_back(pos);
  for (size_t i = 0; i < units.size(); ++i) {
    const ThumbUnit& u = units[i];
    const uint32_t offset = at[u.target] - (at[i] + 2);  // halfwords from the instruction + 4
    switch (u.kind) {
      case ThumbUnit::Plain: code.push_back(u.insn); break;
      case ThumbUnit::PcLoad: {
        const uint32_t base = (kSlotAddress + 2 * at[i] + 4) & ~3u;
        const uint32_t most = std::min<uint32_t>(255, (kDoneAddress - 4 - base) / 4);
        code.push_back(static_cast<uint16_t>(u.insn | u.pick % (most + 1)));
        break;
      }
      case ThumbUnit::ConditionalBranch: code.push_back(static_cast<uint16_t>(u.insn | (offset & 0xFF))); break;
      case ThumbUnit::Branch: code.push_back(static_cast<uint16_t>(u.insn | (offset & 0x7FF))); break;
      case ThumbUnit::BranchLink:
        code.push_back(static_cast<uint16_t>(0xF000 | ((offset >> 11) & 0x7FF)));
        code.push_back(static_cast<uint16_t>(0xF800 | (offset & 0x7FF)));
        break;
    }
  }
}

DiffCase CaseGenerator::NextThumb(int length, int blocks) {
  DiffCase c;
  StartRegisters(c);
  c.regs[6] = Below(5) * 16;
  c.regs[7] = kWindowAddress + kWindowBytes / 2 - 256 + 4 * Below(64);
  reserved_ = 1u << 6 | 1u << 7;
  std::vector<uint16_t> code;
  auto word = [&](uint32_t w) {
    code.push_back(static_cast<uint16_t>(w));
    code.push_back(static_cast<uint16_t>(w >> 16));
  };
  const uint32_t per_block = std::max(1, length / blocks);
  bool thumb = blocks == 1 || Chance(50);
  for (int b = 0; b < blocks; ++b, thumb = !thumb) {
    if (!thumb) {
      for (uint32_t i = 0; i < per_block; ++i) word(ArmInstruction(i, per_block));
      continue;
    }
    const uint32_t rx = LowDest();
    word(0xE28F0001 | rx << 12);  // add rx, pc, #1: the halfword after the BX, Thumb
    word(0xE12FFF10 | rx);        // bx rx
    const uint32_t begin = static_cast<uint32_t>(2 * code.size());
    std::vector<ThumbUnit> units;
    for (uint32_t i = 0; i < per_block; ++i) units.push_back(ThumbInstruction(i, per_block));
    LayOutThumb(units, code);
    if (code.size() % 2) code.push_back(0x46C0);  // nop: BX PC must be word-aligned
    code.push_back(0x4778);                       // bx pc: ARM at the next word
    code.push_back(0x46C0);
    c.thumb.push_back({begin, static_cast<uint32_t>(2 * code.size())});
  }
  word(DoneBranch(kSlotAddress + 2 * static_cast<uint32_t>(code.size())));
  for (size_t i = 0; i < code.size(); i += 2) c.code.push_back(code[i] | uint32_t{code[i + 1]} << 16);
  reserved_ = 0;
  return c;
}

}  // namespace sim::test
