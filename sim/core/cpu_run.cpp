// The core's run loop: the attention word's slow path, fetch and execution in each state
// (the decode tables), Run and Step.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "base/str_printf.h"
#include "core/cpu.h"
#include "core/isa.h"

namespace sim {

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

namespace {

// A delay loop the run loop may skip: `count` counted down by SUBS #1 and a conditional
// branch back to it, nothing else changed. The flags after a pass that left `left` in the
// counter are those of (left + subtrahend) - subtrahend: the SUBS #1's, or the CMP #0's
// after it.
struct DelayLoop {
  uint32_t count;         // the counter's register
  uint32_t instructions;  // per pass
  bool bhi;               // BHI after SUBS: unlike BNE, a pass from zero falls through
  uint32_t subtrahend;    // of the flag-setting instruction: 1 (SUBS) or 0 (CMP)
};

// The loop whose head is at `pc` and whose branch back is at `at`, from the words there.
//   ARM:   SUBS Rx, Rx, #1; BNE/BHI head
//   Thumb: SUBS Rx, #1; BNE/BHI head      or   SUBS Rx, #1; CMP Rx, #0; BNE head
template <bool Thumb>
std::optional<DelayLoop> DelayLoopAt(uint32_t pc, uint32_t at, const std::function<uint32_t(uint32_t)>& word) {
  const uint32_t head = word(pc), branch = word(at);
  if constexpr (Thumb) {
    if ((head & 0xF8FF) != 0x3801) return std::nullopt;
    const uint32_t x = (head >> 8) & 7;
    if (at == pc + 2 && (branch == 0xD1FD || branch == 0xD8FD)) return DelayLoop{x, 2, branch == 0xD8FD, 1};
    if (at == pc + 4 && word(pc + 2) == (0x2800 | x << 8) && branch == 0xD1FC) return DelayLoop{x, 3, false, 0};
  } else {
    const uint32_t x = (head >> 12) & 0xF;
    // Not R13 (the stack window looks at it) or R15.
    if ((head & 0xFFF00FFF) != 0xE2500001 || ((head >> 16) & 0xF) != x || x == 13 || x == 15) return std::nullopt;
    if (at == pc + 4 && (branch == 0x1AFFFFFD || branch == 0x8AFFFFFD)) return DelayLoop{x, 2, branch == 0x8AFFFFFD, 1};
  }
  return std::nullopt;
}

}  // namespace

// What the loop's passes will do follows from the registers alone, whatever ran before: each
// costs its fetches (at the region's access time, or a cycle for a cache hit) and, when it
// branches back, the refill.
template <bool Thumb>
void Cpu::SkipDelayLoop(uint32_t pc, uint32_t at) {
  // A run loop that attends to anything looks at every instruction. In one 1 KB page, the
  // loop's fetches are translated as the branch's just was, from the fetch memo, for nothing.
  if (stepping_ || attention_.load(std::memory_order_relaxed) || (pc >> 10) != (at >> 10) ||
      clock_.now >= clock_.deadline)
    return;
  Translation t{pc, true, false};
  MmuFault f;
  if (mmu_on_ && !mmu_.TranslateFetch(pc, state_.mode() == Mode::User, t, f)) return;
  // Through the instruction cache, the loop's lines must be there (the branch's has just
  // been fetched from, the head's is asked for): every fetch is then a hit of one cycle,
  // from the line, which may differ from memory.
  const bool cached = icache_on_ && t.cacheable;
  const auto mva = [this](uint32_t va) { return mmu_on_ ? mmu_.Mva(va) : va; };
  if (cached && !caches_.InstructionLine(mva(pc))) return;
  const auto word = [&](uint32_t a) {
    if (!cached) return PeekInstruction(a);
    uint32_t w;
    std::memcpy(&w, caches_.InstructionLine(mva(a))->data.data() + (a & (Cache::kLineBytes - 4)), 4);
    return Thumb ? (w >> (8 * (a & 2))) & 0xFFFF : w;
  };
  const auto loop = DelayLoopAt<Thumb>(pc, at, word);
  const Bus::Region* region = bus_.Find(t.pa);
  if (!loop || !region || !region->memory) return;
  const uint64_t fetch = cached ? 1 : region->fetch_cost;
  const uint64_t pass = loop->instructions * fetch + timing::kPipelineRefill;
  // Passes that branch back; the last one, which falls through, is executed.
  const uint32_t count = state_.r[loop->count];
  const uint64_t taken = (loop->bhi && count == 0) ? 0 : uint32_t(count - 1);
  // Each skipped pass must start before the deadline, as the run loop would check it.
  const uint64_t skip = std::min(taken, (clock_.deadline - clock_.now) / pass);
  if (skip == 0) return;
  const uint32_t left = count - static_cast<uint32_t>(skip);
  bool carry, overflow;
  const uint32_t result = Isa::AddWithCarry(left + loop->subtrahend, ~loop->subtrahend, true, carry, overflow);
  Isa::SetNZCV(*this, result, carry, overflow);
  state_.r[loop->count] = left;
  clock_.now += skip * pass;
  instructions_ += skip * loop->instructions;  // apart from the run loop's own count
}
template void Cpu::SkipDelayLoop<false>(uint32_t, uint32_t);
template void Cpu::SkipDelayLoop<true>(uint32_t, uint32_t);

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
  return ExecuteArmWord(pc, insn, Isa::kDecodeTable[Isa::Key(insn)]);
}

inline uint32_t Cpu::ExecuteArmWord(uint32_t pc, uint32_t insn, BlockCache::Handler handler) {
  // AL first: most instructions skip the flag lookup (and its wait on the last flag write).
  if ((insn >> 28) != 0xE && !Isa::ConditionPasses(insn >> 28, state_.cpsr)) [[unlikely]]
    return ConditionFailed(pc, insn);
  state_.r[15] = pc + 8;
  pc_written_ = false;
  handler(*this, insn);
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
  return ExecuteThumbWord(pc, insn, Isa::kThumbTable[Isa::ThumbKey(insn)]);
}

inline uint32_t Cpu::ExecuteThumbWord(uint32_t pc, uint32_t insn, BlockCache::Handler handler) {
  state_.r[15] = pc + 4;
  pc_written_ = false;
  handler(*this, insn);
  uint32_t next = pc + 2;
  if (pc_written_) {
    next = state_.r[15];
    if (next == 0) [[unlikely]]
      NoteResetVectorJump(pc);
  }
  return next;
}

template <bool WatchStack>
inline void Cpu::Executed(uint32_t at, uint64_t& n) {
  ++n;
  if constexpr (WatchStack) {
    if (state_.r[13] - sp_low_ > sp_span_) [[unlikely]]
      StackWindowLeft(at);
  }
}

// Only pages wholly in RAM hold blocks.
template <bool Thumb>
const BlockCache::Block* Cpu::DecodeBlock(uint32_t pa) {
  const uint32_t page = pa & ~(BlockCache::kPageBytes - 1);
  const Bus::Region* region = bus_.Find(pa);
  if (!region || !region->memory || page < region->base || page - region->base > region->size - BlockCache::kPageBytes)
    return nullptr;
  return &blocks_.Decode<Thumb>(pa, region->memory + (page - region->base), &region->fetch_cost);
}

// The page's translation comes from the MMU's fetch memo, which a change between User and a
// privileged mode, a CP15 write or an exception (each of which ends a block) is needed to
// change.
template <bool Thumb, bool WatchStack>
inline bool Cpu::RunBlock(uint32_t& pc, uint64_t& n) {
  uint32_t pa = pc;
  bool cacheable = true;
  const bool user = state_.mode() == Mode::User;
  if (mmu_on_) {
    Translation t;
    if (!mmu_.RememberedFetch(pc, user, t)) return false;
    pa = t.pa;
    cacheable = t.cacheable;
  }
  const BlockCache::Block* block = blocks_.Find<Thumb>(pa);
  if (!block) [[unlikely]] {
    block = DecodeBlock<Thumb>(pa);
    if (!block) return false;
  }
  if (icache_on_ && cacheable) [[unlikely]]
    pc = RunOps<Thumb, WatchStack, true>(*block, pc, pa, user, n);
  else
    pc = RunOps<Thumb, WatchStack, false>(*block, pc, pa, user, n);
  return true;
}

// Each word is fetched and charged as the one-instruction path fetches it, through the
// instruction cache when that serves the page, and compared with the decoded one. Where the
// instruction leaves R15 decides the op that runs next: the following one, the one a
// branch's target is, or none (the block is left there).
template <bool Thumb, bool WatchStack, bool Cached>
inline uint32_t Cpu::RunOps(const BlockCache::Block& block, uint32_t pc, uint32_t pa, bool user, uint64_t& n) {
  constexpr uint32_t kPageMask = BlockCache::kPageBytes - 1;
  SimClock& clock = clock_;
  const uint32_t page = pc & ~kPageMask;  // the block's page, virtual and physical
  const uint32_t pa_page = pa & ~kPageMask;
  const uint32_t mva_page = Cached && mmu_on_ ? mmu_.Mva(page) : page;
  const BlockCache::Op* op = block.ops;
  const BlockCache::Op* const end = op + block.count;
  uint64_t executed = 0;
  uint32_t next;
  // The run loop has checked the deadline for the first.
  for (;;) {
    pc = page + op->offset;
    uint32_t insn = 0;
    if constexpr (Cached) {
      uint32_t word;
      caches_.Fetch(mva_page + op->offset, (pa_page + op->offset) & ~3u, word);  // RAM: always answered
      insn = Thumb ? (word >> (8 * (pc & 2))) & 0xFFFF : word;
    } else {
      clock.now += *block.fetch_cost;
      std::memcpy(&insn, block.page + op->offset, Thumb ? 2 : 4);
    }
    const bool changed = insn != op->insn;
    BlockCache::Handler handler = op->handler;
    if (changed) [[unlikely]] {
      handler = Thumb ? Isa::kThumbTable[Isa::ThumbKey(insn)] : Isa::kDecodeTable[Isa::Key(insn)];
      BlockCache::Drop(block);
    }
    next = Thumb ? ExecuteThumbWord(pc, insn, handler) : ExecuteArmWord(pc, insn, handler);
    Executed<WatchStack>(pc, executed);
    if (changed || attention_.load(std::memory_order_relaxed) ||
        (op->writes_cpsr && (state_.mode() == Mode::User) != user)) [[unlikely]]
      break;
    const uint8_t taken = op->taken;
    if (++op == end || next != page + op->offset) {
      if (taken == BlockCache::kNoOp || next != page + block.ops[taken].offset) break;
      op = block.ops + taken;
    }
    if (clock.now >= clock.deadline) [[unlikely]]
      break;
  }
  n += executed;
  return next;
}

template <bool Thumb, bool WatchStack, bool Blocks>
std::optional<StopReason> Cpu::RunIn(uint32_t run_start_pc, bool resume, uint64_t& executed) {
  uint32_t pc = state_.r[15];
  uint64_t n = 0;  // counted here, in a register, and added once
  for (;;) {
    const uint32_t a = attention_.load(std::memory_order_relaxed);
    if (a) [[unlikely]] {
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
    // Blocks only while nothing looks at single instructions (marks, the trace, a stop).
    if (Blocks && !a && RunBlock<Thumb, WatchStack>(pc, n)) continue;
    const uint32_t at = pc;
    pc = Thumb ? ExecuteThumb(pc) : ExecuteArm(pc);
    Executed<WatchStack>(at, n);
  }
}

// The stack window costs a compare per instruction: loops without it serve runs without one.
// Blocks serve fetches through the MMU or the instruction cache, whose one-instruction path
// is long; with both off a fetch is a load, and the blocks' own bookkeeping (the word
// compared, the next op found) costs what they save.
template <bool WatchStack>
std::optional<StopReason> Cpu::RunInState(uint32_t run_start_pc, bool resume, uint64_t& executed) {
  const bool thumb = state_.cpsr & psr::T;
  if (blocks_on_ && (mmu_on_ || icache_on_))
    return thumb ? RunIn<true, WatchStack, true>(run_start_pc, resume, executed)
                 : RunIn<false, WatchStack, true>(run_start_pc, resume, executed);
  return thumb ? RunIn<true, WatchStack, false>(run_start_pc, resume, executed)
               : RunIn<false, WatchStack, false>(run_start_pc, resume, executed);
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
  stepping_ = true;
  state_.r[15] = (state_.cpsr & psr::T) ? ExecuteThumb(pc) : ExecuteArm(pc);
  stepping_ = false;
  ++instructions_;
  if (watch_stack_ && state_.r[13] - sp_low_ > sp_span_) StackWindowLeft(pc);
  SetAttention(kDataStop, false);  // a step stops anyway; the debug layer tells why
  if (attention_.load(std::memory_order_relaxed) & kFault) {
    SetAttention(kFault, false);
    return StopReason::Fault;
  }
  return StopReason::Stepped;
}

}  // namespace sim
