#include "soc/scheduler.h"

#include <utility>

namespace sim {

Scheduler::EventId Scheduler::Register(Handler handler) {
  slots_.push_back(Slot{std::move(handler), kNever});
  return static_cast<EventId>(slots_.size() - 1);
}

void Scheduler::Schedule(EventId id, uint64_t due) {
  slots_[id].due = due;
  if (due < clock_.deadline) clock_.deadline = due;
}

void Scheduler::Snap(SnapshotIo& io) {
  io.Section("events");
  std::vector<uint64_t> dues;
  for (const Slot& slot : slots_) dues.push_back(slot.due);
  io(dues);
  if (dues.size() != slots_.size()) io.Fail("has other event sources");
  for (size_t i = 0; i < dues.size(); ++i) slots_[i].due = dues[i];
}

void Scheduler::Cancel(EventId id) { slots_[id].due = kNever; }

void Scheduler::CancelAll() {
  for (Slot& slot : slots_) slot.due = kNever;
}

uint64_t Scheduler::NextDue() const {
  uint64_t next = kNever;
  for (const Slot& slot : slots_) next = slot.due < next ? slot.due : next;
  return next;
}

void Scheduler::RunDue() {
  for (;;) {
    Slot* first = nullptr;
    for (Slot& slot : slots_) {
      if (slot.due <= clock_.now && (first == nullptr || slot.due < first->due)) first = &slot;
    }
    if (first == nullptr) return;
    const uint64_t due = first->due;
    first->due = kNever;
    first->handler(due);
  }
}

}  // namespace sim
