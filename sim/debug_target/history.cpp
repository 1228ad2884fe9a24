#include "debug_target/history.h"

#include <algorithm>
#include <functional>

#include "base/str_printf.h"
#include "board/machine.h"
#include "core/cpu.h"

namespace sim::gdb {
namespace {

// Events stay with the listeners that follow the machine's state while it replays.
class ReplayScope {
 public:
  explicit ReplayScope(Machine& machine) : events_(machine.events()) { events_.SetReplaying(true); }
  ~ReplayScope() { events_.SetReplaying(false); }
  ReplayScope(const ReplayScope&) = delete;
  ReplayScope& operator=(const ReplayScope&) = delete;

 private:
  MachineEvents& events_;
};

}  // namespace

void History::Record() {
  const uint64_t now_instructions = machine_.cpu().instructions();
  const uint64_t now_ps = machine_.NowPs();
  if (machine_.InputsGiven() != inputs_seen_) {
    inputs_seen_ = machine_.InputsGiven();
    changed_ = true;
  }
  if (changed_) {
    // The future the record held is not the one that comes now.
    while (!checkpoints_.empty() && checkpoints_.back().instructions >= now_instructions) {
      bytes_ -= checkpoints_.back().state.size();
      checkpoints_.pop_back();
    }
  } else if (!checkpoints_.empty()) {
    if (checkpoints_.back().instructions > now_instructions) return;  // replaying the record's own future
    if (now_ps - checkpoints_.back().ps < interval_ns_ * 1000) return;
  }
  changed_ = false;
  checkpoints_.push_back({now_instructions, now_ps, machine_.SaveState()});
  bytes_ += checkpoints_.back().state.size();
  Trim();
}

void History::Trim() {
  // The oldest goes once the one after it is at the window's start, or the record is over
  // its memory budget.
  const uint64_t now_ps = machine_.NowPs();
  while (checkpoints_.size() > 1 &&
         (now_ps - std::min(now_ps, checkpoints_[1].ps) >= window_ns_ * 1000 || bytes_ > kBudgetBytes)) {
    bytes_ -= checkpoints_.front().state.size();
    checkpoints_.pop_front();
  }
}

void History::Clear() {
  checkpoints_.clear();
  bytes_ = 0;
  changed_ = false;
  inputs_seen_ = machine_.InputsGiven();
}

void History::SetWindow(uint64_t ns) {
  window_ns_ = ns;
  interval_ns_ = std::min(kDefaultIntervalNs, std::max<uint64_t>(ns / 4, 1));
  Trim();
}

const History::Checkpoint& History::Before(uint64_t instructions) const {
  for (auto it = checkpoints_.rbegin(); it != checkpoints_.rend(); ++it)
    if (it->instructions <= instructions) return *it;
  return checkpoints_.front();
}

void History::Replay(const Checkpoint& from, uint64_t instructions, const EachInstruction& each) {
  machine_.LoadState(from.state);
  StepTo(instructions, each);
}

void History::StepTo(uint64_t instructions, const EachInstruction& each) {
  const ReplayScope replay(machine_);
  Cpu& cpu = machine_.cpu();
  CpuDebug& debug = machine_.debug();
  debug.TakeWatchHit();
  while (cpu.instructions() < instructions) {
    const uint64_t at = cpu.instructions();
    if (each) each(at, debug.HasBreakpoint(cpu.state().r[15]), std::nullopt);
    const uint64_t cycle = machine_.Cycles();
    if (machine_.Step() == RunOutcome::Fault) break;
    if (each) {
      if (const auto hit = debug.TakeWatchHit()) each(at, false, hit);
    }
    if (cpu.instructions() == at && machine_.Cycles() == cycle) break;  // nothing more comes
  }
  debug.TakeWatchHit();
}

History::Stop History::GoTo(const Checkpoint& from, uint64_t instructions, Stop stop) {
  Replay(from, instructions);
  return stop;
}

History::Stop History::StepBack() {
  const uint64_t now = machine_.cpu().instructions();
  if (checkpoints_.empty()) return {.at_start = true};
  const Checkpoint& first = checkpoints_.front();
  if (now <= first.instructions) return GoTo(first, first.instructions, {.at_start = true});
  // An exception entered is no instruction: after one, back is the same count before it.
  // One replay serves both: to the instruction before, then on to this count.
  const uint32_t pc = machine_.cpu().state().r[15];
  const uint64_t cycle = machine_.Cycles();
  Replay(Before(now - 1), now - 1);
  const std::vector<uint8_t> before = machine_.SaveState();
  StepTo(now);
  if (machine_.cpu().state().r[15] == pc && machine_.Cycles() == cycle) machine_.LoadState(before);
  return {};
}

History::Stop History::ContinueBack() {
  const uint64_t now = machine_.cpu().instructions();
  if (checkpoints_.empty()) return {.at_start = true};
  // From the newest piece of the record back: the last hit in the first piece with one.
  uint64_t end = now;
  for (auto it = checkpoints_.rbegin(); it != checkpoints_.rend(); ++it) {
    if (it->instructions >= end) continue;
    std::optional<uint64_t> last;
    std::optional<CpuDebug::WatchHit> watch;
    Replay(*it, end, [&](uint64_t at, bool breakpoint, std::optional<CpuDebug::WatchHit> hit) {
      // A watched access stops after its instruction, as going forward: the debugger
      // then steps back over it itself, to the instruction that made it.
      if (breakpoint || hit) {
        last = hit ? at + 1 : at;
        watch = hit;
      }
    });
    if (last) return GoTo(*it, *last, {.watch = watch});
    end = it->instructions;
  }
  const Checkpoint& first = checkpoints_.front();
  return GoTo(first, first.instructions, {.at_start = true});
}

std::string History::Extent() const {
  if (checkpoints_.empty()) return "history: empty (it records while the board runs under the debugger)\n";
  const Checkpoint& first = checkpoints_.front();
  return StrPrintf(
      "history: from %.9f s (instruction %llu) to now, %.9f s (instruction %llu); %zu checkpoints, one every "
      "%.3f s, %.1f MB; window %.3f s, at most %zu MB\n",
      SecondsOf(first.ps), static_cast<unsigned long long>(first.instructions), machine_.NowSeconds(),
      static_cast<unsigned long long>(machine_.cpu().instructions()), checkpoints_.size(),
      static_cast<double>(interval_ns_) * 1e-9, static_cast<double>(bytes_) / 1e6,
      static_cast<double>(window_ns_) * 1e-9, kBudgetBytes >> 20);
}

}  // namespace sim::gdb
