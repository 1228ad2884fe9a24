#pragma once
// Reverse execution's record of the run under the debugger: the whole board saved every
// interval of simulated time as it runs forward (a checkpoint), for a window of the
// latest simulated time; going back is loading the nearest checkpoint before the point
// wanted and replaying forward, instruction by instruction, to it. The board is
// deterministic, so the replay is the run as it was: the timed inputs are in the
// checkpoints, and input the host gives at a point (a key on the serial line, a press or a
// register written from the debugger) starts a checkpoint right there, so that no replay
// crosses it. While replaying, only the listeners that follow the machine's state hear its
// events: the outputs heard them the first time.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "debug/cpu_debug.h"

namespace sim {
class Machine;
}

namespace sim::gdb {

class History {
 public:
  static constexpr uint64_t kDefaultIntervalNs = 20'000'000;
  static constexpr uint64_t kDefaultWindowNs = 4'000'000'000;
  // The record's memory at most (a booted Linux's checkpoint is about 3.7 MB).
  static constexpr size_t kBudgetBytes = size_t{256} << 20;

  explicit History(Machine& machine) : machine_(machine) {}

  // Before each forward step or slice: a checkpoint when the last one before this point is
  // an interval old or the board was changed from outside since (see Changed).
  void Record();
  // The board was changed from outside (memory, registers, inputs): what the record holds
  // after this point is no longer the future.
  void Changed() { changed_ = true; }
  // The board starts a run of its own (a reset, a snapshot loaded): nothing before it.
  void Clear();
  void SetWindow(uint64_t ns);
  uint64_t window_ns() const { return window_ns_; }

  // How a step or continue back ended.
  struct Stop {
    bool at_start = false;                      // at the start of the record
    std::optional<CpuDebug::WatchHit> watch{};  // the access a watchpoint saw
  };
  // Back one instruction, or from an exception's entry to the instruction it interrupted.
  Stop StepBack();
  // Back to the last breakpoint (the core at its address) or watched access (the core
  // right after the accessing instruction, as a forward run stops) before this point.
  Stop ContinueBack();

  // "history: 1.234 s to 2.345 s (instructions 100 to 200), 12 checkpoints, 3.4 MB; ..."
  std::string Extent() const;

 private:
  struct Checkpoint {
    uint64_t instructions;
    uint64_t ps;
    std::vector<uint8_t> state;
  };
  // The newest checkpoint at or before `instructions`; the oldest when none is.
  const Checkpoint& Before(uint64_t instructions) const;
  // Drops what lies before the window.
  void Trim();
  using EachInstruction = std::function<void(uint64_t at, bool breakpoint, std::optional<CpuDebug::WatchHit>)>;
  // From `from`, steps until the core has executed `instructions`; calls `each` before each
  // instruction with the count, after it with what a watchpoint saw.
  void Replay(const Checkpoint& from, uint64_t instructions, const EachInstruction& each = {});
  // The same from where the board is.
  void StepTo(uint64_t instructions, const EachInstruction& each = {});
  Stop GoTo(const Checkpoint& from, uint64_t instructions, Stop stop);

  Machine& machine_;
  std::deque<Checkpoint> checkpoints_;
  uint64_t interval_ns_ = kDefaultIntervalNs;
  uint64_t window_ns_ = kDefaultWindowNs;
  size_t bytes_ = 0;  // of the checkpoints' states
  uint64_t inputs_seen_ = 0;
  bool changed_ = false;
};

}  // namespace sim::gdb
