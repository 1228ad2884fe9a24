// The core's exceptions, faults and CP15: exception entry, the chip's answers to firmware
// faults (or the fault record, as the hooks decide), the control register, translation
// faults, and the record of jumps to the reset vector.
#include <cstdio>
#include <string>

#include "base/str_printf.h"
#include "core/cpu.h"
#include "core/cpu_timing.h"

namespace sim {
namespace {

const char* FaultName(uint8_t status) {
  switch (status) {
    case fault_status::kTranslationSection: return "translation fault, section";
    case fault_status::kTranslationPage: return "translation fault, page";
    case fault_status::kDomainSection: return "domain fault, section";
    case fault_status::kDomainPage: return "domain fault, page";
    case fault_status::kPermissionSection: return "permission fault, section";
    case fault_status::kPermissionPage: return "permission fault, page";
    default: return "fault";
  }
}

}  // namespace

namespace {
struct Vector {
  uint32_t offset;
  Mode mode;
  bool disable_fiq;
};
Vector VectorOf(Exception e) {
  switch (e) {
    case Exception::Reset: return {0x00, Mode::Supervisor, true};
    case Exception::Undefined: return {0x04, Mode::Undefined, false};
    case Exception::Swi: return {0x08, Mode::Supervisor, false};
    case Exception::PrefetchAbort: return {0x0C, Mode::Abort, false};
    case Exception::DataAbort: return {0x10, Mode::Abort, false};
    case Exception::Irq: return {0x18, Mode::Irq, false};
    case Exception::Fiq: return {0x1C, Mode::Fiq, true};
  }
  return {0, Mode::Supervisor, true};
}
}  // namespace

// ARM ARM A2.6 (exceptions): save CPSR in the new mode's SPSR, switch mode, ARM state, IRQ off
// (and FIQ for reset and FIQ), link register, then the vector. The link follows the
// exception's rule in either state: the next instruction for SWI and undefined, the
// faulting one + 4 for a prefetch abort and + 8 for a data abort, the next to run + 4 for
// IRQ and FIQ, so that the handlers' usual returns (MOVS PC, LR; SUBS PC, LR, #4 or #8)
// resume where they should from both states.
void Cpu::EnterException(Exception e, uint32_t at) {
  const Vector v = VectorOf(e);
  const uint32_t old_cpsr = state_.cpsr;
  uint32_t link = at + 4;
  if (e == Exception::Undefined || e == Exception::Swi) link = at + InstructionSize();
  if (e == Exception::DataAbort) link = at + 8;
  state_.SwitchMode(static_cast<uint32_t>(v.mode));
  *state_.CurrentSpsr() = old_cpsr;
  state_.cpsr = (state_.cpsr & ~psr::T) | psr::I | (v.disable_fiq ? psr::F : 0);
  state_.r[14] = link;
  state_.r[15] = vector_base_ + v.offset;
  pc_written_ = true;
  clock_.now += timing::kExceptionEntry;
  NoteStateOf(old_cpsr);
  UpdateInterruptAttention();
  BankSwitched();
  if (hooks_) hooks_->OnException(e, at, state_);
}

void Cpu::TakeInterrupt() {
  const uint32_t cpsr = state_.cpsr;
  // R15 holds the next instruction; the handler returns with SUBS PC, LR, #4.
  if (fiq_line_ && !(cpsr & psr::F))
    EnterException(Exception::Fiq, state_.r[15]);
  else if (irq_line_ && !(cpsr & psr::I))
    EnterException(Exception::Irq, state_.r[15]);
}

namespace {
std::string Where(uint32_t pc, uint32_t cpsr) {
  char where[64];
  std::snprintf(where, sizeof where, " at pc 0x%08x in %s mode", pc, ModeName(cpsr));
  return where;
}
}  // namespace

void Cpu::RaiseFault(FaultKind kind, uint32_t address, std::string what) {
  const uint32_t pc = CurrentPc();
  fault_ = Fault{kind, pc, PeekInstruction(pc), address, state_.cpsr, std::move(what) + Where(pc, state_.cpsr)};
  state_.r[15] = pc;  // the faulting instruction is where the core stands
  pc_written_ = true;
  SetAttention(kFault, true);
}

FaultDetail FaultNote::Detail() const {
  const ArmState& state = cpu.state_;
  FaultDetail d{Fault{kind, pc, cpu.PeekInstruction(pc), address, state.cpsr, what() + Where(pc, state.cpsr)}, state};
  d.state.r[15] = pc;
  return d;
}

bool Cpu::StopsAt(FaultKind kind, uint32_t at_pc, uint32_t address, const std::function<std::string()>& what,
                  std::optional<Exception> entered) {
  return hooks_ &&
         hooks_->OnFault(FaultNote{kind, at_pc, address, entered, *this, what}) == CpuHooks::FaultAnswer::Stop;
}

void Cpu::DataAbort(uint32_t address, uint32_t fsr, const char* access, const char* why) {
  const std::function<std::string()> what = [&] {
    return StrPrintf("data abort: %s at 0x%08x (%s)", access, address, why);
  };
  const uint32_t pc = CurrentPc();
  if (StopsAt(FaultKind::DataAbort, pc, address, what, Exception::DataAbort)) {
    RaiseFault(FaultKind::DataAbort, address, what());
    return;
  }
  cp15_.far = mmu_on_ ? mmu_.Mva(address) : address;
  cp15_.fsr = fsr;
  EnterException(Exception::DataAbort, pc);
}

bool Cpu::UnmappedAccess(uint32_t address, const char* access) {
  const std::function<std::string()> what = [&] {
    return StrPrintf("%s at 0x%08x outside every memory and peripheral window", access, address);
  };
  if (StopsAt(FaultKind::DataAbort, CurrentPc(), address, what, std::nullopt)) {
    RaiseFault(FaultKind::DataAbort, address, "data abort: " + what());
    return false;
  }
  return true;
}

void Cpu::UndefinedInstruction(FaultKind kind, const std::function<std::string()>& what) {
  const uint32_t pc = CurrentPc();
  if (StopsAt(kind, pc, pc, what, Exception::Undefined)) {
    RaiseFault(kind, pc, what());
    return;
  }
  EnterException(Exception::Undefined, pc);
}

void Cpu::WriteControl(uint32_t value) {
  const BusMode was = BusModeOf(cp15_.control);
  const bool mmu_was = mmu_on_, icache_was = icache_on_;
  cp15_.control = Cp15::ControlReadBack(value);
  vector_base_ = (value & control::kHighVectors) ? 0xFFFF0000u : 0;
  mmu_.SetControl(cp15_.control);
  mmu_on_ = value & control::kMmu;
  UpdateDataChecks();
  caches_.SetControl(cp15_.control);
  icache_on_ = caches_.icache_on();
  if (mmu_on_ != mmu_was || icache_on_ != icache_was) SetAttention(kStateSwitch, true);  // blocks or not
  if (BusModeOf(cp15_.control) != was && hooks_) hooks_->OnBusModeChanged(BusModeOf(cp15_.control));
}

bool Cpu::TranslateData(uint32_t va, bool write, bool user, Translation& t, const char* access) {
  MmuFault f;
  if (mmu_.Translate(va, Side::Data, user || state_.mode() == Mode::User, write, t, f)) [[likely]]
    return true;
  char why[64];
  std::snprintf(why, sizeof why, "%s, domain %u", FaultName(f.status), f.domain);
  DataAbort(va, f.Fsr(), access, why);
  return false;
}

void Cpu::PrefetchAbort(uint32_t pc, const MmuFault& fault) {
  state_.r[15] = pc + 2 * InstructionSize();  // as if executing, for the fault record
  const std::function<std::string()> what = [&] {
    return StrPrintf("prefetch abort: fetch at 0x%08x (%s, domain %u)", pc, FaultName(fault.status), fault.domain);
  };
  if (StopsAt(FaultKind::PrefetchAbort, pc, pc, what, Exception::PrefetchAbort)) {
    clock_.now += 1;
    RaiseFault(FaultKind::PrefetchAbort, pc, what());
    return;
  }
  cp15_.ifsr = fault.Fsr();  // FAR keeps the last data abort's address
  EnterException(Exception::PrefetchAbort, pc);
}

void Cpu::NoteResetVectorJump(uint32_t from) {
  // A fault leaves R15 at the faulting instruction, which may be at 0: no jump. With the
  // MMU on, address 0 is an ordinary virtual address, not the board's reset.
  if ((attention_.load(std::memory_order_relaxed) & kFault) || mmu_on_) return;
  const ResetVectorJump jump{from, state_.r[14], clock_.now};
  if (jumps_.count++ == 0) jumps_.first = jump;
  jumps_.last = jump;
  if (hooks_) hooks_->OnResetVectorJump(jump);
}

}  // namespace sim
