#pragma once
#include <cstdint>
#include <limits>

namespace sim {

// Simulated time in CPU (FCLK) cycles, shared by the core and the event scheduler.
// The core advances `now` as it charges cycles and returns from its run loop as soon as
// `now >= deadline`; the scheduler lowers `deadline` whenever an earlier event is queued
// (including from inside a register access made by the running instruction).
struct SimClock {
  uint64_t now = 0;
  uint64_t deadline = std::numeric_limits<uint64_t>::max();
};

}  // namespace sim
