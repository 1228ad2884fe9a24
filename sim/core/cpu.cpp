#include "core/cpu.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/isa.h"
#include "loader/format.h"

namespace sim {
namespace {

// The instruction at `pc` (a word, or a halfword in Thumb state) for fault records and
// traces, without cycles or side effects; 0 when it cannot be fetched (the fetch then aborts).
uint32_t DebugWord(Bus& bus, uint32_t pa) {
  uint8_t b[4] = {};
  bus.DebugRead(pa, b);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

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

Cpu::Cpu(Bus& bus, SimClock& clock) : bus_(bus), clock_(clock) { Reset(); }

void Cpu::Reset() {
  const uint32_t from = state_.r[15];
  const uint32_t old_cpsr = state_.cpsr;
  state_.Reset();
  NoteStateOf(old_cpsr);
  cp15_ = Cp15{};
  mmu_.Reset();
  caches_.Reset();
  WriteControl(cp15_.control);
  fault_.reset();
  waiting_ = false;
  stopped_in_wait_ = false;
  SetAttention(kFault | kWaiting, false);
  UpdateInterruptAttention();
  if (hooks_) hooks_->OnException(Exception::Reset, from, state_);
}

void Cpu::SetAttention(uint32_t bits, bool on) {
  if (on)
    attention_.fetch_or(bits, std::memory_order_relaxed);
  else
    attention_.fetch_and(~bits, std::memory_order_relaxed);
}

void Cpu::UpdateInterruptAttention() {
  const uint32_t cpsr = state_.cpsr;
  const bool pending = (fiq_line_ && !(cpsr & psr::F)) || (irq_line_ && !(cpsr & psr::I));
  if (waiting_ && (irq_line_ || fiq_line_)) {
    waiting_ = false;  // the wait ends on an asserted line even while it is masked
    SetAttention(kWaiting, false);
  }
  // Keep the hot path's word untouched when nothing changes (the common MSR case).
  if (pending != ((attention_.load(std::memory_order_relaxed) & kInterrupt) != 0)) SetAttention(kInterrupt, pending);
}

void Cpu::SetIrqLine(bool asserted) {
  irq_line_ = asserted;
  UpdateInterruptAttention();
}

void Cpu::SetFiqLine(bool asserted) {
  fiq_line_ = asserted;
  UpdateInterruptAttention();
}

void Cpu::RequestStop() { SetAttention(kStop, true); }

bool Cpu::SetCpsr(uint32_t value) {
  if (!BankOf(value)) return false;
  const uint32_t old_cpsr = state_.cpsr;
  if ((value ^ old_cpsr) & psr::ModeMask) BankSwitched();
  state_.SwitchMode(value & psr::ModeMask);
  state_.cpsr = value;
  NoteStateOf(old_cpsr);
  UpdateInterruptAttention();
  return true;
}

void Cpu::SetThumb(bool thumb) {
  if (((state_.cpsr & psr::T) != 0) == thumb) return;
  state_.cpsr ^= psr::T;
  SetAttention(kStateSwitch, true);
}

void Cpu::NoteStateOf(uint32_t old_cpsr) {
  if ((old_cpsr ^ state_.cpsr) & psr::T) SetAttention(kStateSwitch, true);
}

void Cpu::MarkAddress(uint32_t address) {
  ++marks_[(address >> 2) & (kFilterSize - 1)];
  ++marked_;
  SetAttention(kMarks, true);
}

void Cpu::UnmarkAddress(uint32_t address) {
  --marks_[(address >> 2) & (kFilterSize - 1)];
  SetAttention(kMarks, --marked_ != 0);
}

void Cpu::ClearStackWindow() {
  watch_stack_ = false;
  sp_low_ = 0;
  sp_span_ = ~0u;
  bank_switched_ = false;
}

void Cpu::StopWithFault(uint32_t pc, uint32_t address, std::string what) {
  fault_ = Fault{FaultKind::Imposed, pc, PeekInstruction(pc), address, state_.cpsr, std::move(what)};
  SetAttention(kFault, true);
}

void Cpu::StackWindowLeft(uint32_t pc) {
  const bool switched = bank_switched_;
  bank_switched_ = false;
  if (hooks_) hooks_->OnStackWindowLeft(pc, switched);
}

// ---- exceptions ----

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

bool Cpu::WriteCpsrChecked(uint32_t value) {
  if (((value ^ state_.cpsr) & (psr::ModeMask | psr::T)) == 0) [[likely]] {
    // Same mode (masking and unmasking interrupts, the most frequent case): no bank switch.
    state_.cpsr = value;
    UpdateInterruptAttention();
    return true;
  }
  char what[96];
  if (!BankOf(value)) {
    std::snprintf(what, sizeof what, "CPSR write 0x%08x selects no processor mode", value);
    RaiseFault(FaultKind::InvalidMode, CurrentPc(), what);
    return false;
  }
  const uint32_t old_cpsr = state_.cpsr;
  if ((value ^ old_cpsr) & psr::ModeMask) BankSwitched();
  state_.SwitchMode(value & psr::ModeMask);
  state_.cpsr = value;
  NoteStateOf(old_cpsr);
  UpdateInterruptAttention();
  return true;
}

void Cpu::WriteControl(uint32_t value) {
  cp15_.control = value | Cp15::kControlReset;
  vector_base_ = (value & control::kHighVectors) ? 0xFFFF0000u : 0;
  mmu_.SetControl(cp15_.control);
  mmu_on_ = value & control::kMmu;
  UpdateDataChecks();
  caches_.SetControl(cp15_.control);
  icache_on_ = caches_.icache_on();
}

uint32_t Cpu::PeekInstruction(uint32_t pc) const {
  const bool thumb = state_.cpsr & psr::T;
  const auto pa = DebugTranslate(pc & ~3u, true);
  if (!pa) return 0;
  const uint32_t word = DebugWord(bus_, *pa);
  return thumb ? (word >> (8 * (pc & 2))) & 0xFFFF : word;
}

std::optional<uint32_t> Cpu::DebugTranslate(uint32_t va, bool fetch) const {
  if (!mmu_on_) return va;
  return mmu_.Peek(va, fetch ? Side::Instruction : Side::Data,
                   [this](uint32_t pa) { return DebugWord(bus_, pa & ~3u); });
}

std::optional<std::vector<Cpu::DebugPiece>> Cpu::DebugPieces(uint32_t va, size_t size) const {
  std::vector<DebugPiece> pieces;
  for (size_t done = 0; done < size;) {
    const uint32_t at = static_cast<uint32_t>(va + done);
    const size_t n = std::min<size_t>(size - done, 0x400 - (at & 0x3FF));
    const auto pa = DebugTranslate(at, false);
    if (!pa) return std::nullopt;
    pieces.push_back({at, *pa, done, n});
    done += n;
  }
  return pieces;
}

bool Cpu::DebugRead(uint32_t va, std::span<uint8_t> out) {
  const auto pieces = DebugPieces(va, out.size());
  if (!pieces) return false;
  std::vector<uint8_t> bytes(out.size());
  for (const DebugPiece& p : *pieces) {
    if (!bus_.DebugRead(p.pa, std::span(bytes).subspan(p.from, p.size))) return false;
    for (size_t i = 0; i < p.size; ++i) {
      const uint32_t mva = mmu_.Mva(p.va + static_cast<uint32_t>(i));
      if (const Cache::Line* line = caches_.dcache_on() ? caches_.DataLine(mva) : nullptr)
        bytes[p.from + i] = line->data[mva & (Cache::kLineBytes - 1)];
    }
  }
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

bool Cpu::DebugWrite(uint32_t va, std::span<const uint8_t> data) {
  // Every page first, so that a refused write changes nothing.
  const auto pieces = DebugPieces(va, data.size());
  if (!pieces) return false;
  for (const DebugPiece& p : *pieces)
    if (!bus_.IsRam(p.pa, static_cast<uint32_t>(p.size))) return false;
  for (const DebugPiece& p : *pieces) {
    bus_.DebugWrite(p.pa, data.subspan(p.from, p.size));
    for (size_t i = 0; i < p.size; ++i) {
      const uint32_t mva = mmu_.Mva(p.va + static_cast<uint32_t>(i));
      caches_.DebugStore(mva, data[p.from + i]);
      if ((mva & (Cache::kLineBytes - 1)) == 0 || i == 0) caches_.InvalidateInstructionLine(mva);
    }
  }
  return true;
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

bool Cpu::TranslateFetch(uint32_t pc, Translation& t) {
  MmuFault f;
  if (mmu_.Translate(pc, Side::Instruction, state_.mode() == Mode::User, false, t, f)) [[likely]]
    return true;
  PrefetchAbort(pc, f);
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

void Cpu::WaitForInterrupt() {
  waiting_ = true;
  SetAttention(kWaiting, true);
  UpdateInterruptAttention();  // an asserted line ends the wait at once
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

// ---- run loop ----

std::optional<StopReason> Cpu::Attend(uint32_t run_start_pc, bool at_run_start) {
  const uint32_t a = attention_.load(std::memory_order_relaxed);
  if (a & kFault) {
    SetAttention(kFault, false);
    return StopReason::Fault;
  }
  if (a & kStop) {
    SetAttention(kStop, false);
    return StopReason::StopRequested;
  }
  if (a & kDataStop) {
    SetAttention(kDataStop, false);
    return StopReason::Breakpoint;
  }
  if (a & kInterrupt) TakeInterrupt();
  // Taken from Thumb state: the ARM loop attends the vector's instruction.
  if (attention_.load(std::memory_order_relaxed) & kStateSwitch) return std::nullopt;
  if (waiting_) {
    clock_.now = std::max(clock_.now, clock_.deadline);
    stopped_in_wait_ = true;
    return StopReason::Deadline;
  }
  const uint32_t pc = state_.r[15];
  const bool marked = (a & kMarks) && MaybeMarked(pc) && debug_;
  if (marked && !(at_run_start && pc == run_start_pc) && debug_->StopAt(pc)) return StopReason::Breakpoint;
  // At the deadline the loop stops before the instruction: it is traced (and the debug
  // layer sees it execute) when the next run executes it, not twice.
  if (clock_.now < clock_.deadline) {
    if (marked) debug_->BeforeExecute(pc);
    if ((a & kTrace) && hooks_) TraceInstruction();
  }
  return std::nullopt;
}

void Cpu::TraceInstruction() { hooks_->OnInstruction(state_.r[15], PeekInstruction(state_.r[15]), state_); }

bool Cpu::FetchOutsideMap(uint32_t pc) {
  state_.r[15] = pc + 2 * InstructionSize();  // as if executing, for the fault record
  const std::function<std::string()> what = [pc] { return StrPrintf("fetch at 0x%08x outside RAM", pc); };
  if (StopsAt(FaultKind::PrefetchAbort, pc, pc, what, std::nullopt)) {
    RaiseFault(FaultKind::PrefetchAbort, pc, "prefetch abort: " + what());
    return false;
  }
  return true;
}

uint32_t Cpu::ConditionFailed(uint32_t pc, uint32_t insn) {
  if ((insn >> 28) != 0xF) return pc + 4;
  state_.r[15] = pc + 8;
  UndefinedInstruction(FaultKind::UnsupportedInstruction, [insn] {
    return StrPrintf("unsupported instruction 0x%08x (NV condition: ARMv5 or later)", insn);
  });
  return state_.r[15];
}

inline uint32_t Cpu::ExecuteArm(uint32_t pc) {
  uint32_t insn;
  uint32_t pa = pc;
  bool cacheable = true;  // with the MMU off every fetch may be cached
  if (mmu_on_) [[unlikely]] {
    // The translation in a local of its own: pa and cacheable stay in registers.
    Translation t;
    if (!TranslateFetch(pc, t)) return state_.r[15];
    pa = t.pa;
    cacheable = t.cacheable;
  }
  if (!FetchWord(pc, pa, cacheable, insn)) [[unlikely]] {
    if (!FetchOutsideMap(pc)) return state_.r[15];
    insn = 0;  // what the bus answers there: ANDEQ R0, R0, R0
  }
  // AL first: most instructions skip the flag lookup (and its wait on the last flag write).
  if ((insn >> 28) != 0xE && !Isa::ConditionPasses(insn >> 28, state_.cpsr)) [[unlikely]]
    return ConditionFailed(pc, insn);
  state_.r[15] = pc + 8;
  pc_written_ = false;
  Isa::kDecodeTable[Isa::Key(insn)](*this, insn);
  // Predicted not taken for straight-line code, so the next PC does not wait on memory.
  uint32_t next = pc + 4;
  if (pc_written_) {
    next = state_.r[15];
    // Checked here rather than in the handlers, which stay leaf functions.
    if (next == 0) [[unlikely]]
      NoteResetVectorJump(pc);
  }
  return next;
}

// A Thumb fetch costs one access, as an ARM one does: the halfword comes from its word.
inline uint32_t Cpu::ExecuteThumb(uint32_t pc) {
  uint32_t word;
  uint32_t pa = pc;
  bool cacheable = true;
  if (mmu_on_) [[unlikely]] {
    Translation t;
    if (!TranslateFetch(pc, t)) return state_.r[15];
    pa = t.pa;
    cacheable = t.cacheable;
  }
  if (!FetchWord(pc & ~3u, pa & ~3u, cacheable, word)) [[unlikely]] {
    if (!FetchOutsideMap(pc)) return state_.r[15];
    word = 0;  // LSLS R0, R0, #0
  }
  const uint32_t insn = (word >> (8 * (pc & 2))) & 0xFFFF;
  state_.r[15] = pc + 4;
  pc_written_ = false;
  Isa::kThumbTable[Isa::ThumbKey(insn)](*this, insn);
  uint32_t next = pc + 2;
  if (pc_written_) {
    next = state_.r[15];
    if (next == 0) [[unlikely]]
      NoteResetVectorJump(pc);
  }
  return next;
}

template <bool Thumb, bool WatchStack>
std::optional<StopReason> Cpu::RunIn(uint32_t run_start_pc, bool resume, uint64_t& executed) {
  uint32_t pc = state_.r[15];
  uint64_t n = 0;  // counted here, in a register, and added once
  for (;;) {
    if (const uint32_t a = attention_.load(std::memory_order_relaxed)) [[unlikely]] {
      if (a & kStateSwitch) {
        state_.r[15] = pc;
        executed += n;
        return std::nullopt;
      }
      // With only marks set, the filter spares most instructions the full check.
      if ((a & ~kMarks) || MaybeMarked(pc)) {
        state_.r[15] = pc;
        if (auto stop = Attend(run_start_pc, resume && executed + n == 0)) {
          executed += n;
          return stop;
        }
        pc = state_.r[15];
        if (attention_.load(std::memory_order_relaxed) & kStateSwitch) continue;
      }
    }
    if (clock_.now >= clock_.deadline) [[unlikely]] {
      state_.r[15] = pc;
      executed += n;
      return StopReason::Deadline;
    }
    const uint32_t at = pc;
    pc = Thumb ? ExecuteThumb(pc) : ExecuteArm(pc);
    ++n;
    if constexpr (WatchStack) {
      if (state_.r[13] - sp_low_ > sp_span_) [[unlikely]]
        StackWindowLeft(at);
    }
  }
}

// The stack window costs a compare per instruction: loops without it serve runs without one.
template <bool WatchStack>
std::optional<StopReason> Cpu::RunInState(uint32_t run_start_pc, bool resume, uint64_t& executed) {
  return (state_.cpsr & psr::T) ? RunIn<true, WatchStack>(run_start_pc, resume, executed)
                                : RunIn<false, WatchStack>(run_start_pc, resume, executed);
}

StopReason Cpu::Run() {
  UpdateInterruptAttention();
  const uint32_t start_pc = state_.r[15];
  const bool resume = !stopped_in_wait_;
  if (!waiting_) stopped_in_wait_ = false;
  uint64_t executed = 0;
  std::optional<StopReason> stop;
  do {
    SetAttention(kStateSwitch, false);
    stop = watch_stack_ ? RunInState<true>(start_pc, resume, executed) : RunInState<false>(start_pc, resume, executed);
  } while (!stop);
  instructions_ += executed;
  return *stop;
}

StopReason Cpu::Step() {
  UpdateInterruptAttention();
  SetAttention(kFault | kStop | kDataStop, false);
  if (attention_.load(std::memory_order_relaxed) & kInterrupt) TakeInterrupt();
  if (waiting_) return StopReason::Deadline;
  stopped_in_wait_ = false;
  if ((attention_.load(std::memory_order_relaxed) & kMarks) && MaybeMarked(state_.r[15]) && debug_)
    debug_->BeforeExecute(state_.r[15]);
  if ((attention_.load(std::memory_order_relaxed) & kTrace) && hooks_) TraceInstruction();
  const uint32_t pc = state_.r[15];
  state_.r[15] = (state_.cpsr & psr::T) ? ExecuteThumb(pc) : ExecuteArm(pc);
  ++instructions_;
  if (watch_stack_ && state_.r[13] - sp_low_ > sp_span_) StackWindowLeft(pc);
  SetAttention(kDataStop, false);  // a step stops anyway; the debug layer tells why
  if (attention_.load(std::memory_order_relaxed) & kFault) {
    SetAttention(kFault, false);
    return StopReason::Fault;
  }
  return StopReason::Stepped;
}

void Cpu::CheckDataAccess(uint32_t va, uint32_t size, bool write) {
  if (debug_ && debug_->OnDataAccess(va, size, write)) SetAttention(kDataStop, true);
}

}  // namespace sim
