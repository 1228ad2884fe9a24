// Data processing (ARM ARM A4.1, A5.1): the sixteen ALU operations with every shifter operand.
#include <utility>

#include "core/isa.h"

namespace sim {

namespace {

// The values are the 4-bit opcode field itself, so the order must stay: the table index and the
// TST..CMN range test below rely on it.
enum Op : uint32_t { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };

// The template arguments fix the operand form, opcode and S bit at compile time; only registers,
// immediates and shift amounts are read from `insn`. Operands and old flags are read before any
// register or flag is written, so rd may equal a source.
template <bool Imm, uint32_t Opcode, bool SetFlags, uint32_t ShiftType, bool RegShift>
void DataProcessing(Cpu& c, uint32_t insn) {
  const uint32_t rn = (insn >> 16) & 0xF;
  const uint32_t rd = (insn >> 12) & 0xF;
  bool shifter_carry;
  uint32_t op2;
  // With a register-specified shift the PC reads one word further on (addressing mode 1).
  uint32_t pc_extra = 0;
  if constexpr (Imm) {
    // Shifting by 7 instead of 8 leaves the 4-bit rotate field already doubled: field 4 with byte
    // 0xFF gives rot 8, op2 0xFF000000 and carry 1.
    const uint32_t rot = (insn >> 7) & 0x1E;
    op2 = std::rotr(insn & 0xFF, static_cast<int>(rot));
    shifter_carry = rot == 0 ? Isa::Carry(c) : (op2 >> 31);
  } else if constexpr (RegShift) {
    pc_extra = 4;
    Isa::Cycles(c, timing::kRegisterShift);
    const uint32_t rm = insn & 0xF;
    const uint32_t rs = (insn >> 8) & 0xF;
    const uint32_t vm = Isa::R(c, rm) + (rm == 15 ? pc_extra : 0);
    op2 = Isa::ShiftRegister(ShiftType, vm, Isa::R(c, rs), Isa::Carry(c), shifter_carry);
  } else {
    op2 = Isa::ShiftImmediate(ShiftType, Isa::R(c, insn & 0xF), (insn >> 7) & 0x1F, Isa::Carry(c), shifter_carry);
  }
  const uint32_t a = Isa::R(c, rn) + (rn == 15 ? pc_extra : 0);

  uint32_t result = 0;
  // Logical operations keep the shifter's carry; AddWithCarry overwrites both values for the
  // arithmetic ones.
  bool carry = shifter_carry, overflow = (Isa::S(c).cpsr >> 28) & 1;
  constexpr bool kLogical = Opcode == AND || Opcode == EOR || Opcode == TST || Opcode == TEQ || Opcode == ORR ||
                            Opcode == MOV || Opcode == BIC || Opcode == MVN;
  switch (Opcode) {
    case AND:
    case TST: result = a & op2; break;
    case EOR:
    case TEQ: result = a ^ op2; break;
    case ORR: result = a | op2; break;
    case MOV: result = op2; break;
    case BIC: result = a & ~op2; break;
    case MVN: result = ~op2; break;
    case SUB:
    // a - b is computed as a + ~b + 1, so carry means "no borrow": 5 - 3 sets it, 3 - 5 gives
    // 0xFFFFFFFE and clears it.
    case CMP: result = Isa::AddWithCarry(a, ~op2, true, carry, overflow); break;
    case RSB: result = Isa::AddWithCarry(op2, ~a, true, carry, overflow); break;
    case ADD:
    case CMN: result = Isa::AddWithCarry(a, op2, false, carry, overflow); break;
    case ADC: result = Isa::AddWithCarry(a, op2, Isa::Carry(c), carry, overflow); break;
    case SBC: result = Isa::AddWithCarry(a, ~op2, Isa::Carry(c), carry, overflow); break;
    case RSC: result = Isa::AddWithCarry(op2, ~a, Isa::Carry(c), carry, overflow); break;
  }

  constexpr bool kWrites = !(Opcode >= TST && Opcode <= CMN);
  if constexpr (SetFlags) {
    if (kWrites && rd == 15) {
      // Exception return: the mode's SPSR becomes CPSR.
      Isa::ReturnFromException(c, result);
      // Going on would overwrite the restored flags and write the PC a second time.
      return;
    } else if constexpr (kLogical) {
      Isa::SetNZC(c, result, carry);
    } else {
      Isa::SetNZCV(c, result, carry, overflow);
    }
  }
  if constexpr (kWrites) Isa::WriteReg(c, rd, result);
}

// Index: bit 8 immediate, bits 7-4 opcode, bit 3 S, bits 2-1 shift type, bit 0 shift by register.
template <uint32_t Index>
constexpr Isa::Handler Entry() {
  // Immediate forms ignore index bits 2-0, so eight neighbouring entries share one handler.
  constexpr bool kImm = (Index >> 8) & 1;
  constexpr uint32_t kOp = (Index >> 4) & 0xF;
  constexpr bool kS = (Index >> 3) & 1;
  if constexpr (kImm)
    return &DataProcessing<true, kOp, kS, 0, false>;
  else
    return &DataProcessing<false, kOp, kS, (Index >> 1) & 3, (Index & 1) != 0>;
}

template <size_t... I>
constexpr std::array<Isa::Handler, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
  return {Entry<I>()...};
}

constexpr auto kTable = MakeTable(std::make_index_sequence<512>{});

}  // namespace

Isa::Handler Isa::DecodeDataProcessing(uint32_t key) {
  // Key bit 3 (instruction bit 7) is dropped because it belongs to the shift amount, which the
  // handler reads itself. ADDS r0, r1, r2 (0xE0910002) has key 0x090: op 4, s 1, index 0x48.
  const uint32_t imm = (key >> 9) & 1;
  const uint32_t op = (key >> 5) & 0xF;
  const uint32_t s = (key >> 4) & 1;
  const uint32_t shift = (key >> 1) & 3;
  const uint32_t reg_shift = key & 1;
  return kTable[imm << 8 | op << 4 | s << 3 | shift << 1 | reg_shift];
}

}  // namespace sim
