#pragma once
// The one interface through which the core tells the layers above it what happens (see
// Cpu::SetHooks). The core knows nothing of what they do with it: a trace, kernel awareness,
// fault policy. The per-instruction points cost nothing until asked for, each behind the
// run loop's attention word or a template variant of the loop.
#include <cstdint>

#include "core/arm_state.h"
#include "core/cp15.h"
#include "core/cpu_records.h"

namespace sim {

class CpuHooks {
 public:
  virtual ~CpuHooks() = default;
  // Before an instruction executes (also when its condition fails), while the instruction
  // hook is on (Cpu::SetInstructionHook).
  virtual void OnInstruction(uint32_t /*pc*/, uint32_t /*instruction*/, const ArmState& /*state*/) {}
  // After an exception was entered, and at reset; `from` is the address of the instruction
  // that raised it (SWI, undefined, aborts) or of the next one to run (IRQ, FIQ).
  virtual void OnException(Exception /*e*/, uint32_t /*from*/, const ArmState& /*state*/) {}
  // After an exception return restored CPSR from SPSR.
  virtual void OnExceptionReturn() {}
  // After the instruction at `pc` left R13 outside the window (Cpu::SetStackWindow), or after
  // any change of register bank (an exception, a mode switch: `bank_switched`), whatever R13
  // holds then.
  virtual void OnStackWindowLeft(uint32_t /*pc*/, bool /*bank_switched*/) {}
  // What to do at a firmware fault the chip has an answer for (an exception to enter, an
  // access outside every window to complete), asked before anything changes. Stop: the core
  // stops with a fault record (Cpu::fault(); for tests, CI and the debugger: the firmware
  // most likely went astray, and the record says where). AsTheChip: the chip's answer goes
  // on, and this call was the fault's note. Faults the chip has no answer for (an undefined
  // mode, unpredictable encodings) stop the core without asking. Without hooks the chip
  // answers.
  enum class FaultAnswer : uint8_t { Stop, AsTheChip };
  virtual FaultAnswer OnFault(const FaultNote& /*note*/) { return FaultAnswer::AsTheChip; }
  // CP15's clocking mode changed (an MCR to c1, or a reset back to fast bus mode), inside the
  // instruction: whoever owns the clocks sets the core's clock from it.
  virtual void OnBusModeChanged(BusMode /*mode*/) {}
  // A jump to the reset vector, inside the instruction (the clock stands at the jump's cycle).
  virtual void OnResetVectorJump(const ResetVectorJump& /*jump*/) {}
  // After an MCR to CP15 at `pc` took effect: rare (MMU and cache set-up, TLB and cache
  // maintenance), so always told.
  virtual void OnCp15Write(uint32_t /*pc*/, const Cp15Write& /*write*/) {}
};

// Hooks for a bare core that stops at every firmware fault and hears nothing else (the
// differential tests, the benchmark).
class StopAtFaults final : public CpuHooks {
 public:
  FaultAnswer OnFault(const FaultNote&) override { return FaultAnswer::Stop; }
};

// What a debug layer beside the core (breakpoints, watchpoints, probes) needs of it: a look
// at the instruction boundaries of the addresses it marked (Cpu::MarkAddress) and at the data
// accesses to the pages of the ranges it marked (Cpu::MarkDataRange). Both go through small
// filters, so that the run loop spares most instructions and accesses the look.
class CpuDebugHooks {
 public:
  virtual ~CpuDebugHooks() = default;
  // At a marked address, before its instruction, except where a run starts (it resumes from
  // there): true stops the run there (Run returns Breakpoint, R15 the address, unexecuted).
  virtual bool StopAt(uint32_t pc) = 0;
  // At a marked address, as its instruction is about to execute (once, across deadlines).
  virtual void BeforeExecute(uint32_t pc) = 0;
  // A data access of `size` bytes at virtual address `va` about to be made, on a page a
  // marked range touches (or one sharing its filter slot): true ends the run after the
  // instruction (Run returns Breakpoint; a Step returns as usual).
  virtual bool OnDataAccess(uint32_t va, uint32_t size, bool write) = 0;
};

}  // namespace sim
