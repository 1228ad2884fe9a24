#pragma once
// The ARMv4T core in ARM and Thumb state: fetch, decode through a table per state (4096
// entries for ARM, 1024 for Thumb), execute, take exceptions, and charge cycles on the shared
// clock. A firmware fault the chip answers with an exception (undefined instructions, ARMv5
// encodings among them, aborts) enters it, or, when the hooks say so, stops the core with a
// fault record instead; see CpuHooks::OnFault.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/arm_state.h"
#include "core/blocks.h"
#include "core/bus.h"
#include "core/caches.h"
#include "core/cp15.h"
#include "core/cpu_hooks.h"
#include "core/cpu_records.h"
#include "core/mmu.h"
#include "core/sim_clock.h"

namespace sim {

class Cpu {
 public:
  Cpu(Bus& bus, SimClock& clock);
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Power-on / reset: reset register state and CP15, no fault, not waiting. Interrupt lines
  // keep their level (they belong to the interrupt controller); the marks and the hooks
  // stay, and the hooks see a Reset exception.
  void Reset();
  // The core's whole state: registers of every mode, CP15, the MMU with its TLBs, both
  // caches with their contents and replacement state, the write buffer, the interrupt lines
  // and the wait. The hooks, the debug layer's marks and a fault record are the owner's and
  // stay; a stop requested before a load is dropped.
  void Snap(SnapshotIo& io);

  // Runs until clock.now >= clock.deadline (Deadline), the debug layer stops it (Breakpoint;
  // at a marked address R15 is that address, not executed), the core faults (Fault; see
  // fault()), or RequestStop() was called (StopRequested). The debug layer is not asked to
  // stop at the PC where Run starts, except after a run that ended waiting for an interrupt
  // (the core reaches that PC).
  StopReason Run();
  // Executes one instruction (taking a pending enabled interrupt first, so the instruction is
  // the vector's). Returns Stepped, Fault when it faulted, or Deadline when the core waits
  // for an interrupt and none is asserted.
  StopReason Step();

  // Level-sensitive interrupt request inputs (from the interrupt controller).
  void SetIrqLine(bool asserted);
  void SetFiqLine(bool asserted);

  // Safe from any thread: the running Run() returns StopRequested soon after.
  void RequestStop();
  // Stops the core after the instruction in progress until IRQ or FIQ is asserted (CP15
  // c7,c0,4, or the clock unit's idle mode); an asserted line ends the wait at once.
  void WaitForInterrupt();

  // Register state. Changing CPSR's mode from outside must go through SetCpsr so the banked
  // registers follow; other fields may be written directly between runs.
  ArmState& state() { return state_; }
  const ArmState& state() const { return state_; }
  // Writes CPSR with the mode switch and the state (T bit); false (nothing changed) for an
  // undefined mode.
  bool SetCpsr(uint32_t value);

  // A debug layer beside the core (see CpuDebugHooks; none: nullptr), the addresses whose
  // instruction boundaries it looks at, and the virtual address ranges whose data accesses
  // it looks at (each counted: marked twice, unmarked twice). The ranges mark the 4 KB
  // pages they touch in a filter, so that only accesses to those pages reach the layer.
  // Without marks its cost is nothing.
  void SetDebugHooks(CpuDebugHooks* hooks) { debug_ = hooks; }
  void MarkAddress(uint32_t address);
  void UnmarkAddress(uint32_t address);
  void MarkDataRange(uint32_t address, uint32_t length);
  void UnmarkDataRange(uint32_t address, uint32_t length);

  // The layers above (none: nullptr). Without hooks the core stops on nothing it would tell.
  void SetHooks(CpuHooks* hooks) { hooks_ = hooks; }
  // Calls CpuHooks::OnInstruction before each instruction while on (a trace).
  void SetInstructionHook(bool on) { SetAttention(kTrace, on); }
  // R13 in [low, high] keeps the hooks quiet; outside it, or after a change of register bank,
  // they hear of it after the instruction (OnStackWindowLeft). Off until first set; the
  // check costs a compare per instruction while on.
  void SetStackWindow(uint32_t low, uint32_t high) {
    watch_stack_ = true;
    sp_low_ = low;
    sp_span_ = high - low;
  }
  void ClearStackWindow();
  // Stops the run after the current instruction with a fault record (kind Imposed) that does
  // not undo it: a layer above has judged the instruction (kernel awareness's stack check);
  // `pc` is its address.
  void StopWithFault(uint32_t pc, uint32_t address, std::string what);
  // Address of the instruction executing, from inside it (a bus watcher's callback).
  uint32_t ExecutingPc() const { return CurrentPc(); }

  // The last fault, kept until the next Reset().
  const std::optional<Fault>& fault() const { return fault_; }
  const Cp15& cp15() const { return cp15_; }
  // Writes the CP15 control register as an MCR from a privileged mode would (for a loader or
  // a test that runs firmware with the caches or the MMU on).
  void SetControlRegister(uint32_t value) { WriteControl(value); }
  // Waiting for an interrupt (CP15 c7,c0,4): Run() lets time pass until IRQ or FIQ is asserted.
  bool waiting() const { return waiting_; }
  // Jumps to the reset vector since construction (Reset() keeps them: they belong to the run).
  const ResetVectorJumps& reset_vector_jumps() const { return jumps_; }
  // Instructions executed since construction (including those whose condition failed).
  uint64_t instructions() const { return instructions_; }
  // The physical address the core would access at `va` (the MMU's view, the TLB first),
  // without side effects; `va` itself with the MMU off; nothing when it does not translate.
  std::optional<uint32_t> DebugTranslate(uint32_t va, bool fetch) const;
  // Reads memory as the core's data accesses would see it, without side effects: through
  // the MMU's view with the MMU on, and from the data cache where a line holds the bytes.
  // False (nothing written) when a byte does not translate or lies outside every region.
  bool DebugRead(uint32_t va, std::span<uint8_t> out);
  // Writes RAM as a debugger does on the chip: through the MMU's view, into memory and into
  // a data-cache line that holds the bytes, and drops the instruction-cache lines that do,
  // so that both the core's reads and its fetches see the new bytes. All or nothing: false
  // when a byte does not translate or is not RAM.
  bool DebugWrite(uint32_t va, std::span<const uint8_t> data);
  bool mmu_enabled() const { return mmu_on_; }
  // Runs code from decoded blocks while the MMU or the instruction cache is on (on by
  // default); off, every fetch is decoded (the reference the blocks are tested against).
  void SetBlocks(bool on) { blocks_on_ = on; }

 private:
  friend struct Isa;
  friend struct FaultNote;

  // `size` bytes from `va` as the debugger's data accesses see them: a piece per 1 KB page
  // (the smallest mapping), `size` bytes of it from `from` on at physical `pa`; nothing when
  // a byte does not translate.
  struct DebugPiece {
    uint32_t va, pa;
    size_t from, size;
  };
  std::optional<std::vector<DebugPiece>> DebugPieces(uint32_t va, size_t size) const;

  enum Attention : uint32_t {
    kStop = 1u << 0,
    kInterrupt = 1u << 1,  // an enabled IRQ or FIQ is asserted
    kMarks = 1u << 2,      // addresses are marked for the debug layer
    kTrace = 1u << 3,
    kWaiting = 1u << 4,
    kFault = 1u << 5,        // the last instruction faulted
    kStateSwitch = 1u << 6,  // the T bit, the MMU or the I-cache changed: Run picks its loop afresh
    kDataStop = 1u << 8,     // the debug layer stops the run after the last instruction's access
  };

  // Returns a reason to stop, or nothing to go on executing.
  std::optional<StopReason> Attend(uint32_t run_start_pc, bool at_run_start);
  // Run's loop for one state; returns nothing when the state changed. Adds the instructions
  // it executed to `executed`.
  // With the stack window on, R13 is checked against it after each instruction.
  template <bool Thumb, bool WatchStack, bool Blocks>
  std::optional<StopReason> RunIn(uint32_t run_start_pc, bool resume, uint64_t& executed);
  template <bool WatchStack>
  std::optional<StopReason> RunInState(uint32_t run_start_pc, bool resume, uint64_t& executed);
  // A recognised delay loop (a counter counted down to zero by one per pass, touching only
  // registers) that the branch at `at` has just branched back into at `pc` (the branch
  // handlers ask when the distance fits): the passes up to the deadline or the loop's last
  // are skipped in one step, the registers, the flags and the clock as executing them would
  // leave them. Not in Step().
  template <bool Thumb>
  [[gnu::noinline, gnu::cold]] void SkipDelayLoop(uint32_t pc, uint32_t at);
  // Enters FIQ or IRQ when one is asserted and enabled.
  void TakeInterrupt();
  // Executes the ARM (Thumb) instruction at `pc` and returns the address of the next; R15 in
  // state_ is left stale unless the instruction changed the flow. Inlined into the run loop,
  // whatever the compiler's size estimate says: a call per instruction costs 15% MIPS.
  [[gnu::always_inline]] uint32_t ExecuteArm(uint32_t pc);
  [[gnu::always_inline]] uint32_t ExecuteThumb(uint32_t pc);
  // The instruction `insn`, fetched from `pc` and decoded to `handler`: its condition, R15 as
  // it reads while the instruction runs, and the address of the next.
  [[gnu::always_inline]] uint32_t ExecuteArmWord(uint32_t pc, uint32_t insn, BlockCache::Handler handler);
  [[gnu::always_inline]] uint32_t ExecuteThumbWord(uint32_t pc, uint32_t insn, BlockCache::Handler handler);
  // Runs the decoded block at `pc` while nothing needs attention and the deadline is ahead,
  // fetching each word as ExecuteArm (ExecuteThumb) does; leaves the next address in `pc`
  // and adds the instructions run to `n`. False, with nothing done, when no block serves
  // `pc` (outside RAM, or a page the MMU's fetch memo does not hold): the one-instruction
  // path runs it.
  template <bool Thumb, bool WatchStack>
  [[gnu::always_inline]] bool RunBlock(uint32_t& pc, uint64_t& n);
  // The ops of `block` (at `pc`, physical `pa`, entered in User mode or not) from the first
  // on; returns the next address.
  template <bool Thumb, bool WatchStack, bool Cached>
  [[gnu::always_inline]] uint32_t RunOps(const BlockCache::Block& block, uint32_t pc, uint32_t pa, bool user,
                                         uint64_t& n);
  // The block at physical `pa` decoded afresh; nullptr outside RAM.
  template <bool Thumb>
  [[gnu::noinline]] const BlockCache::Block* DecodeBlock(uint32_t pa);
  // Counts an executed instruction (at `at`) and checks the stack window after it.
  template <bool WatchStack>
  void Executed(uint32_t at, uint64_t& n);
  // Cold paths of the execution, kept out of line so the hot ones stay small. A fetch
  // outside RAM: true when the instruction goes on with the word the bus reads there (0).
  [[gnu::noinline, gnu::cold]] bool FetchOutsideMap(uint32_t pc);
  // Translates a fetch at `pc` with the MMU on; false after the prefetch abort was raised.
  bool TranslateFetch(uint32_t pc, Translation& t) {
    MmuFault f;
    if (mmu_.TranslateFetch(pc, state_.mode() == Mode::User, t, f)) [[likely]]
      return true;
    PrefetchAbort(pc, f);
    return false;
  }
  // A fetch at `pa` through the instruction cache when it is on and the page cacheable
  // (out of line, so that the loop with the caches off stays as small as it was).
  bool FetchWord(uint32_t pc, uint32_t pa, bool cacheable, uint32_t& word) {
    if (icache_on_ && cacheable) [[unlikely]]
      return FetchCached(pc, pa, word);
    return bus_.Fetch(pa, word);
  }
  [[gnu::noinline]] bool FetchCached(uint32_t pc, uint32_t pa, uint32_t& word) {
    return caches_.Fetch(mmu_on_ ? mmu_.Mva(pc) : pc, pa, word);
  }
  [[gnu::noinline, gnu::cold]] void PrefetchAbort(uint32_t pc, const MmuFault& fault);
  // Translates a data access with the MMU on (`user` for the T forms; User mode is checked
  // as user anyway); false after the data abort was raised.
  [[gnu::noinline]] bool TranslateData(uint32_t va, bool write, bool user, Translation& t, const char* access);
  // The debug layer's look at a data access about to be made, when its page is marked.
  void CheckDataAccess(uint32_t va, uint32_t size, bool write) {
    if (data_pages_[(va >> kPageShift) & (kFilterSize - 1)] ||
        data_pages_[((va + size - 1) >> kPageShift) & (kFilterSize - 1)]) [[unlikely]]
      DataAccessMarked(va, size, write);
  }
  [[gnu::noinline]] void DataAccessMarked(uint32_t va, uint32_t size, bool write);
  // Adds `step` (1 or -1) to the filter slots of the pages [address, address + length) touches.
  void CountDataPages(uint32_t address, uint32_t length, int step);
  void UpdateDataChecks() { data_checks_ = mmu_on_ || data_ranges_ != 0; }
  // The instruction word at `pc` for fault records and traces (through the MMU's view).
  uint32_t PeekInstruction(uint32_t pc) const;
  [[gnu::noinline, gnu::cold]] uint32_t ConditionFailed(uint32_t pc, uint32_t insn);
  // Address of the instruction executing (R15 reads two instructions ahead while it runs).
  uint32_t CurrentPc() const { return state_.r[15] - 2 * InstructionSize(); }
  uint32_t InstructionSize() const { return (state_.cpsr & psr::T) ? 2 : 4; }
  // Sets or clears the T bit; the run loop switches at the next instruction.
  void SetThumb(bool thumb);
  // Called after CPSR was written as a whole: notes a change of the T bit.
  void NoteStateOf(uint32_t old_cpsr);
  // Whether `pc` may be marked (a cheap filter ahead of the debug layer's lists).
  bool MaybeMarked(uint32_t pc) const { return marks_[(pc >> 2) & (kFilterSize - 1)] != 0; }
  void TraceInstruction();
  [[gnu::noinline, gnu::cold]] void StackWindowLeft(uint32_t pc);
  // A change of register bank: the hooks see R13 after the next instruction.
  void BankSwitched() {
    if (watch_stack_) {
      bank_switched_ = true;
      sp_low_ = 0;
      sp_span_ = 0;
    }
  }
  void UpdateInterruptAttention();
  void SetAttention(uint32_t bits, bool on) {
    if (on)
      attention_.fetch_or(bits, std::memory_order_relaxed);
    else
      attention_.fetch_and(~bits, std::memory_order_relaxed);
  }

  // Exception entry as the architecture specifies. `at` is the address of the instruction
  // that raised it (SWI, undefined, aborts) or of the next one to run (IRQ, FIQ); R14 is
  // derived from it by the exception's rule (ARM ARM A2.6), for the state the core was in.
  void EnterException(Exception e, uint32_t at);
  // Records a fault; the instruction at `pc` is left unexecuted.
  void RaiseFault(FaultKind kind, uint32_t address, std::string what);
  // Asks the hooks whether the fault `at_pc`, which the chip answers with `entered`, stops
  // the core; false: the chip's answer goes on (and the hooks have had their note).
  bool StopsAt(FaultKind kind, uint32_t at_pc, uint32_t address, const std::function<std::string()>& what,
               std::optional<Exception> entered);
  // A data access to `address` aborted with fault status `fsr` (domain and status);
  // `access` names it ("read of a word"), `why` the cause.
  [[gnu::cold]] void DataAbort(uint32_t address, uint32_t fsr, const char* access, const char* why);
  // A data access to `address` lies outside every window. True when the instruction goes
  // on (the chip's bus answers a read with 0 and drops a write), false when it stopped.
  [[gnu::cold]] bool UnmappedAccess(uint32_t address, const char* access);
  // The instruction at `from` has set the PC to 0 (exception entries never do: only reset
  // uses the vector at 0, and it does not run through an instruction).
  [[gnu::noinline, gnu::cold]] void NoteResetVectorJump(uint32_t from);
  // An undefined instruction (`kind` UndefinedInstruction) or one the ARMv4T lacks
  // (UnsupportedInstruction): both take the undefined-instruction exception on the chip.
  // `what` describes it, formatted only when someone reads it.
  [[gnu::cold]] void UndefinedInstruction(FaultKind kind, const std::function<std::string()>& what);

  // Writes CPSR from an instruction (MSR, exception return): the mode switch, the state, and
  // the mode check. Returns false after raising a fault.
  bool WriteCpsrChecked(uint32_t value);
  void WriteControl(uint32_t value);

  Bus& bus_;
  SimClock& clock_;
  ArmState state_;
  Cp15 cp15_;
  bool mmu_on_ = false;
  bool data_checks_ = false;        // the MMU is on or the debug layer checks: data accesses take Isa's slow path
  bool data_access_check_ = false;  // data ranges are marked
  uint32_t data_ranges_ = 0;
  bool icache_on_ = false;
  std::optional<Fault> fault_;
  std::atomic<uint32_t> attention_{0};
  bool irq_line_ = false;
  bool fiq_line_ = false;
  bool waiting_ = false;
  // A run ended waiting before the debug layer's look at the instruction after the wait:
  // the next run must ask there, since it did not stop there.
  bool stopped_in_wait_ = false;
  bool pc_written_ = false;  // the executing instruction changed R15
  bool stepping_ = false;    // in Step(): no delay loop is skipped
  uint32_t vector_base_ = 0;
  CpuHooks* hooks_ = nullptr;
  CpuDebugHooks* debug_ = nullptr;
  uint32_t sp_low_ = 0;
  uint32_t sp_span_ = ~0u;
  bool watch_stack_ = false;
  bool bank_switched_ = false;
  uint32_t marked_ = 0;
  uint64_t instructions_ = 0;
  ResetVectorJumps jumps_;
  bool blocks_on_ = true;
  // Large (the debug layer's filters, the translation cache, the lines): last, so that the
  // run loop's members stay close together (the stack window 2 KB further on, past a
  // filter, cost the demonstration 10 % of its speed).
  static constexpr uint32_t kFilterSize = 1024;
  static constexpr uint32_t kPageShift = 12;
  std::array<uint16_t, kFilterSize> marks_{};       // marked addresses per hash of the address
  std::array<uint16_t, kFilterSize> data_pages_{};  // marked data ranges per hash of the page
  // Table walks read memory directly, each descriptor at its region's data access time.
  Mmu mmu_{[this](uint32_t pa) {
    uint32_t word = 0;
    bus_.Read<Width::Word>(pa & ~3u, word);
    clock_.now += 1;
    return word;
  }};
  Caches caches_{bus_, clock_};
  BlockCache blocks_;
};

}  // namespace sim
