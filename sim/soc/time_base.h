#pragma once
// Simulated time in picoseconds from the core's cycle count, with its clock (FCLK, or HCLK in
// fast bus mode) changing over a run: each change starts a new segment at the current cycle,
// so time stays continuous.
#include <cstdint>

#include "base/snapshot.h"
#include "core/sim_clock.h"

namespace sim {

class TimeBase {
 public:
  TimeBase(const SimClock& clock, uint64_t hz) : clock_(clock), hz_(hz) {}

  // Starts a segment at the current cycle with a new core clock.
  void SetFrequency(uint64_t hz);
  // Time 0 at cycle 0 again (a power-on reset), at the present clock.
  void Restart() { base_cycle_ = base_ps_ = 0; }
  uint64_t hz() const { return hz_; }
  void Snap(SnapshotIo& io) {
    io.Section("time");
    io.Fields(hz_, base_cycle_, base_ps_);
    if (hz_ == 0) io.Fail("holds no clock rate");
  }

  // `cycle` lies in the current segment (at or after its start).
  uint64_t PsAt(uint64_t cycle) const;
  uint64_t NowPs() const { return PsAt(clock_.now); }
  // The first cycle at or after time `ps` in the current segment (the current segment's
  // start for a time before it).
  uint64_t CycleAt(uint64_t ps) const;

 private:
  const SimClock& clock_;
  uint64_t hz_;
  uint64_t base_cycle_ = 0;
  uint64_t base_ps_ = 0;
};

}  // namespace sim
