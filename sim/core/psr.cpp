// MRS and MSR (ARM ARM A4.1, "MRS" and "MSR"; A2.5 on the status registers) and the
// miscellaneous encodings in the TST/TEQ/CMP/CMN space without S: BX, and the ARMv5
// instructions placed there (CLZ, BLX, BKPT, saturating arithmetic, DSP multiplies), which
// are undefined on this core.
#include <cstdio>

#include "base/str_printf.h"
#include "core/isa.h"

namespace sim {

namespace {

template <bool Spsr>
void Mrs(Cpu& c, uint32_t insn) {
  ArmState& st = Isa::S(c);
  const uint32_t* spsr = st.CurrentSpsr();
  // User and System mode have no SPSR: reading one gives CPSR.
  Isa::R(c, (insn >> 12) & 0xF) = Spsr && spsr ? *spsr : st.cpsr;
}

template <bool Spsr, bool Imm>
void Msr(Cpu& c, uint32_t insn) {
  uint32_t value;
  if constexpr (Imm)
    value = std::rotr(insn & 0xFF, static_cast<int>((insn >> 7) & 0x1E));
  else
    value = Isa::R(c, insn & 0xF);
  uint32_t mask = 0;
  if (insn & (1u << 16)) mask |= 0x000000FFu;  // c: mode, T, I, F
  if (insn & (1u << 17)) mask |= 0x0000FF00u;  // x
  if (insn & (1u << 18)) mask |= 0x00FF0000u;  // s
  if (insn & (1u << 19)) mask |= 0xFF000000u;  // f: flags
  mask &= 0xF00000FFu;                         // ARMv4T implements only NZCV and the control byte (no Q, no GE)
  ArmState& st = Isa::S(c);
  if constexpr (Spsr) {
    if (uint32_t* spsr = st.CurrentSpsr()) *spsr = (*spsr & ~mask) | (value & mask);
    return;
  } else {
    if (st.mode() == Mode::User) mask &= 0xFF000000u;  // User mode changes only the flags
    // Changing state through MSR is unpredictable: T stays (BX and exception returns switch).
    mask &= ~psr::T;
    if (mask & 0x00FFFFFFu) {
      Isa::Cycles(c, 2);  // a control-field write waits for the pipeline
      Isa::WriteCpsr(c, (st.cpsr & ~mask) | (value & mask));
    } else {
      st.cpsr = (st.cpsr & ~mask) | (value & mask);
    }
  }
}

void Unsupported(Cpu& c, uint32_t insn, const char* name) {
  Isa::RaiseUnsupported(
      c, [insn, name] { return StrPrintf("unsupported instruction 0x%08x (%s: ARMv5 or later)", insn, name); });
}

void Clz(Cpu& c, uint32_t insn) { Unsupported(c, insn, "CLZ"); }
void BlxRegister(Cpu& c, uint32_t insn) { Unsupported(c, insn, "BLX"); }
void Bkpt(Cpu& c, uint32_t insn) { Unsupported(c, insn, "BKPT"); }
void Saturating(Cpu& c, uint32_t insn) { Unsupported(c, insn, "QADD/QSUB"); }
void DspMultiply(Cpu& c, uint32_t insn) { Unsupported(c, insn, "SMLA<x><y>/SMUL<x><y>"); }

}  // namespace

Isa::Handler Isa::DecodeMisc(uint32_t key) {
  const uint32_t op = (key >> 5) & 3;  // bits 22-21
  const uint32_t lo = key & 0xF;
  if (lo == 0) {
    if (op == 0) return &Mrs<false>;
    if (op == 2) return &Mrs<true>;
    return op == 1 ? &Msr<false, false> : &Msr<true, false>;
  }
  if (lo & 8) return (lo & 1) ? &Isa::Undefined : &DspMultiply;  // 1yx0
  switch (lo) {
    case 0b0001: return op == 1 ? &Isa::BranchExchange : op == 3 ? &Clz : &Isa::Undefined;
    case 0b0011: return op == 1 ? &BlxRegister : &Isa::Undefined;
    case 0b0101: return &Saturating;
    case 0b0111: return op == 1 ? &Bkpt : &Isa::Undefined;
    default: return &Isa::Undefined;
  }
}

Isa::Handler Isa::DecodeMsrImmediate(uint32_t key) { return (key >> 6) & 1 ? &Msr<true, true> : &Msr<false, true>; }

}  // namespace sim
