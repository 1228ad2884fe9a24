#include "soc/watchdog.h"

#include <algorithm>

namespace sim {
namespace {
constexpr uint32_t kEnable = 0x20, kInterruptEnable = 0x04, kResetEnable = 0x01;
}

Watchdog::Watchdog(DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks, InterruptController& intc,
                   std::function<void()> reset_system)
    : RegisterDevice("watchdog", log),
      scheduler_(scheduler),
      clocks_(clocks),
      intc_(intc),
      reset_system_(std::move(reset_system)),
      timeout_event_(scheduler.Register([this](uint64_t due) { TimedOut(due); })) {
  Reset();
}

void Watchdog::Reset() {
  wtcon_ = 0x8021;
  wtdat_ = 0x8000;
  count_ = 0x8000;
  base_ = scheduler_.Now();
  tick_ = ConfiguredTick();
  ScheduleTimeout();
}

bool Watchdog::Counting() const { return (wtcon_ & kEnable) != 0; }

uint64_t Watchdog::ConfiguredTick() const {
  return uint64_t{clocks_.CyclesPerPclk()} * ((wtcon_ >> 8 & 0xFF) + 1) * (16u << (wtcon_ >> 3 & 3));
}

uint32_t Watchdog::Count() const {
  if (!Counting()) return count_;
  const uint64_t elapsed = (scheduler_.Now() - base_) / tick_;
  return elapsed >= count_ ? 0 : count_ - static_cast<uint32_t>(elapsed);
}

void Watchdog::Rebase(const std::function<void()>& change) {
  const uint64_t now = scheduler_.Now();
  const bool was_counting = Counting();
  const uint64_t old_tick = tick_;
  if (was_counting) {
    const uint64_t ticks = std::min<uint64_t>((now - base_) / tick_, count_);
    count_ -= static_cast<uint32_t>(ticks);
    base_ += ticks * tick_;
  }
  change();
  tick_ = ConfiguredTick();
  // The count in progress keeps its start while the rate stays, so that frequent writes
  // (a PLL change, an interrupt-enable toggle) do not hold the watchdog back.
  if (!was_counting || !Counting() || tick_ != old_tick) base_ = now;
}

void Watchdog::ScheduleTimeout() {
  if (!Counting()) {
    scheduler_.Cancel(timeout_event_);
    return;
  }
  // A count of 0 runs out at the next tick.
  const uint64_t ticks = count_ == 0 ? 1 : count_;
  scheduler_.Schedule(timeout_event_, base_ + ticks * tick_);
}

void Watchdog::TimedOut(uint64_t due) {
  if (wtcon_ & kInterruptEnable) intc_.Pulse(InterruptController::kWdt);
  if (wtcon_ & kResetEnable) {
    reset_system_();
    return;  // this device has been reset
  }
  count_ = wtdat_;
  base_ = due;
  ScheduleTimeout();
}

void Watchdog::ClockChanged() {
  Rebase([] {});
  ScheduleTimeout();
}

std::optional<uint32_t> Watchdog::ReadReg(uint32_t offset, bool) {
  switch (offset) {
    case WTCON: return wtcon_;
    case WTDAT: return wtdat_;
    case WTCNT: return Count();
    default: return std::nullopt;
  }
}

bool Watchdog::WriteReg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case WTCON: Rebase([&] { wtcon_ = value & 0xFF3D; }); break;
    case WTDAT: wtdat_ = value & 0xFFFF; return true;  // used at the next reload
    case WTCNT:
      count_ = value & 0xFFFF;
      base_ = scheduler_.Now();
      break;
    default: return false;
  }
  ScheduleTimeout();
  return true;
}

}  // namespace sim
