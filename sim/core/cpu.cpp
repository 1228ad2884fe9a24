// The core's state and its attention: construction and reset, the interrupt lines, CPSR
// writes, the marks and the stack window the layers above set. The exceptions and CP15 are
// in cpu_exceptions.cpp, the run loop in cpu_run.cpp, the debugger's accesses in
// cpu_debug_access.cpp.
#include "core/cpu.h"

#include <algorithm>
#include <cstdio>

namespace sim {

Cpu::Cpu(Bus& bus, SimClock& clock) : bus_(bus), clock_(clock) { Reset(); }

void Cpu::Reset() {
  const uint32_t from = state_.r[15];
  const uint32_t old_cpsr = state_.cpsr;
  state_.Reset();
  NoteStateOf(old_cpsr);
  const uint32_t control = cp15_.control;  // so that the write sees a change of bus mode
  cp15_ = Cp15{};
  cp15_.control = control;
  mmu_.Reset();
  caches_.Reset();
  WriteControl(Cp15::kControlReset);
  fault_.reset();
  waiting_ = false;
  stopped_in_wait_ = false;
  SetAttention(kFault | kWaiting, false);
  UpdateInterruptAttention();
  if (hooks_) hooks_->OnException(Exception::Reset, from, state_);
}

void Cpu::Snap(SnapshotIo& io) {
  io.Section("core");
  io.Fields(state_, cp15_, mmu_, caches_, irq_line_, fiq_line_, waiting_, stopped_in_wait_, instructions_, sp_low_,
            sp_span_, watch_stack_, bank_switched_);
  if (!io.loading()) return;
  // What follows from the state is derived again; anything cached from memory goes with it.
  WriteControl(cp15_.control);
  fault_.reset();
  SetAttention(kFault | kStop | kDataStop, false);
  SetAttention(kWaiting, waiting_);
  SetAttention(kStateSwitch, true);  // the run loop picks its state afresh
  UpdateInterruptAttention();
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

void Cpu::WaitForInterrupt() {
  waiting_ = true;
  SetAttention(kWaiting, true);
  UpdateInterruptAttention();  // an asserted line ends the wait at once
}

void Cpu::CountDataPages(uint32_t address, uint32_t length, int step) {
  const uint64_t first = address >> kPageShift;
  const uint64_t pages = ((uint64_t{address} + length - 1) >> kPageShift) - first + 1;
  // A range over more pages than the filter has marks every slot once.
  for (uint64_t i = 0; i < std::min<uint64_t>(pages, kFilterSize); ++i)
    data_pages_[(first + i) & (kFilterSize - 1)] += static_cast<uint16_t>(step);
}

void Cpu::MarkDataRange(uint32_t address, uint32_t length) {
  if (length == 0) return;
  CountDataPages(address, length, 1);
  ++data_ranges_;
  data_access_check_ = true;
  UpdateDataChecks();
}

void Cpu::UnmarkDataRange(uint32_t address, uint32_t length) {
  if (length == 0) return;
  CountDataPages(address, length, -1);
  data_access_check_ = --data_ranges_ != 0;
  UpdateDataChecks();
}

void Cpu::DataAccessMarked(uint32_t va, uint32_t size, bool write) {
  if (debug_ && debug_->OnDataAccess(va, size, write)) SetAttention(kDataStop, true);
}

}  // namespace sim
