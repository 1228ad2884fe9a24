// Coprocessor instructions (ARM ARM A4.1: CDP, LDC, STC, MCR, MRC) and SWI (A4.1, "SWI").
// Only CP15, the system control coprocessor, is present, and only through MRC/MCR in a
// privileged mode; everything else is an undefined instruction, as on a core with no
// coprocessor to answer. What CP15 models is listed beside `Cp15` in cpu.h.
#include <cstdio>

#include "base/str_printf.h"
#include "core/isa.h"

namespace sim {

namespace {

void Swi(Cpu& c, uint32_t) { Isa::TakeException(c, Exception::Swi); }

void NoCoprocessor(Cpu& c, uint32_t insn) {
  Isa::RaiseUndefined(c, [insn] {
    return StrPrintf("undefined instruction 0x%08x (no coprocessor p%u answers)", insn, (insn >> 8) & 0xF);
  });
}

uint32_t ReadCp15(const Cp15& cp, const Mmu& mmu, const Caches& caches, uint32_t crn, uint32_t op2) {
  switch (crn) {
    case 0: return op2 == 1 ? Cp15::kCacheType : Cp15::kId;
    case 1: return cp.control;
    case 2: return cp.ttb;
    case 3: return cp.domain;
    case 5: return op2 == 1 ? cp.ifsr : cp.fsr;
    case 6: return cp.far;
    case 9: return caches.Lockdown(op2 == 1);
    case 10: return mmu.TlbLockdown(op2 == 1 ? Side::Instruction : Side::Data);
    case 13: return cp.fcse_pid;
    default: return 0;
  }
}

// c8 (ARM920T TRM 2.3.9): CRm 7 both TLBs, 5 the instruction TLB, 6 the data TLB; op2 0
// everything, 1 the entry for the MVA in Rd.
void TlbOperation(Mmu& mmu, uint32_t crm, uint32_t op2, uint32_t value) {
  for (const Side side : {Side::Instruction, Side::Data}) {
    const bool applies = crm == 7 || (crm == 5 && side == Side::Instruction) || (crm == 6 && side == Side::Data);
    if (!applies) continue;
    if (op2 == 0) mmu.InvalidateTlb(side);
    if (op2 == 1) mmu.InvalidateTlbEntry(side, value);
  }
}

// c7 (ARM920T TRM 2.3.8): CRm 7 both caches, 5 the instruction cache (op2 0 all, 1 the
// line of an MVA), 6 the data cache (op2 0 all, 1 the line of an MVA), 10 clean and 14
// clean-and-invalidate a data line (op2 1 by MVA, 2 by set and way), 10 op2 4 drains the
// write buffer. Prefetching an instruction line (13) is a hint and does nothing here.
void CacheOperation(Caches& caches, const Mmu& mmu, uint32_t crm, uint32_t op2, uint32_t value) {
  const uint32_t mva = mmu.enabled() ? mmu.Mva(value) : value;
  switch (crm << 4 | op2) {
    case 0x70:
      caches.InvalidateInstructions();
      caches.InvalidateData();
      break;
    case 0x50: caches.InvalidateInstructions(); break;
    case 0x51: caches.InvalidateInstructionLine(mva); break;
    case 0x60: caches.InvalidateData(); break;
    case 0x61: caches.InvalidateDataLine(mva); break;
    case 0xA1: caches.CleanDataLine(mva, false); break;
    case 0xA2: caches.CleanDataIndex(value, false); break;
    case 0xE1: caches.CleanDataLine(mva, true); break;
    case 0xE2: caches.CleanDataIndex(value, true); break;
    case 0xA4: caches.DrainWriteBuffer(); break;
    default: break;
  }
}

template <bool Load>
void RegisterTransfer(Cpu& c, uint32_t insn) {
  const uint32_t cp_num = (insn >> 8) & 0xF;
  const uint32_t opc1 = (insn >> 21) & 7;
  if (cp_num != 15 || opc1 != 0 || Isa::S(c).mode() == Mode::User) {
    NoCoprocessor(c, insn);
    return;
  }
  const uint32_t crn = (insn >> 16) & 0xF;
  const uint32_t rd = (insn >> 12) & 0xF;
  const uint32_t crm = insn & 0xF;
  const uint32_t op2 = (insn >> 5) & 7;
  Isa::Cycles(c, timing::kCoprocessorExtra);
  Cp15& cp = Isa::Cp(c);
  if constexpr (Load) {
    const uint32_t value = ReadCp15(cp, Isa::M(c), Isa::CachesOf(c), crn, op2);
    ArmState& st = Isa::S(c);
    if (rd == 15)
      st.cpsr = (st.cpsr & 0x0FFFFFFFu) | (value & 0xF0000000u);  // MRC to R15 sets the flags
    else
      st.r[rd] = value;
    return;
  } else {
    const uint32_t value = Isa::R(c, rd) + (rd == 15 ? 4 : 0);
    Mmu& mmu = Isa::M(c);
    switch (crn) {
      case 1: Isa::WriteControl(c, value); break;
      case 2:
        cp.ttb = value;
        mmu.SetTtb(value);
        break;
      case 3:
        cp.domain = value;
        mmu.SetDomains(value);
        break;
      case 5: (op2 == 1 ? cp.ifsr : cp.fsr) = value; break;
      case 6: cp.far = value; break;
      case 7:
        if (crm == 0 && op2 == 4)
          Isa::WaitForInterrupt(c);
        else
          CacheOperation(Isa::CachesOf(c), mmu, crm, op2, value);
        break;
      case 9: Isa::CachesOf(c).SetLockdown(op2 == 1, value); break;
      case 8: TlbOperation(mmu, crm, op2, value); break;
      case 10: mmu.SetTlbLockdown(op2 == 1 ? Side::Instruction : Side::Data, value); break;
      case 13:
        cp.fcse_pid = value & 0xFE000000u;
        mmu.SetFcsePid(value);
        break;
      default: break;  // ID (read-only), cache lockdown, test registers
    }
    Isa::Cp15Written(c, {crn, crm, op2, value});
  }
}

}  // namespace

Isa::Handler Isa::DecodeCoprocessor(uint32_t key) {
  const uint32_t hi = key >> 4;
  if ((hi & 0xF0) == 0xF0) return &Swi;
  if ((hi & 0xF0) == 0xE0 && (key & 1)) return (hi & 1) ? &RegisterTransfer<true> : &RegisterTransfer<false>;
  return &NoCoprocessor;  // CDP, LDC, STC
}

}  // namespace sim
