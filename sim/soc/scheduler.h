#pragma once
// Event queue on the shared cycle clock. Each source registers one slot (a timer's
// underflow, a UART character time, the next button edge) and keeps at most one event in
// it. The core runs straight to the earliest event: Schedule lowers clock.deadline.
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "base/snapshot.h"
#include "core/sim_clock.h"

namespace sim {

class Scheduler {
 public:
  using EventId = uint32_t;
  // Called with the cycle the event was due at (the clock may be a few cycles past it:
  // events fire between instructions). Derived state should use `due`, not clock.now.
  using Handler = std::function<void(uint64_t due)>;
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

  explicit Scheduler(SimClock& clock) : clock_(clock) {}

  EventId Register(Handler handler);
  // Replaces any event pending in the slot.
  void Schedule(EventId id, uint64_t due);
  void Cancel(EventId id);
  // Empties every slot (a power-on reset: the clock starts again at 0).
  void CancelAll();
  bool Pending(EventId id) const { return slots_[id].due != kNever; }
  uint64_t Due(EventId id) const { return slots_[id].due; }

  uint64_t Now() const { return clock_.now; }
  uint64_t NextDue() const;
  // Fires every event due at or before clock.now, earliest first (ties: registration
  // order), including events that handlers schedule into that window.
  void RunDue();
  // Each slot's due cycle: the handlers are the sources' own, registered again by the same
  // machine in the same order, so a loaded queue fires what the saved one would have.
  void Snap(SnapshotIo& io);

 private:
  struct Slot {
    Handler handler;
    uint64_t due = kNever;
  };
  SimClock& clock_;
  std::vector<Slot> slots_;
};

}  // namespace sim
