#include "soc/pwm_timers.h"

namespace sim {
namespace {

// TCON bits of one timer, relative to its field; bit 2 is the output inverter (kept only),
// except for timer 4, which has none and keeps its auto-reload there.
constexpr uint32_t kStart = 1, kManualUpdate = 2, kAutoReload = 8;

uint32_t AutoReloadBit(unsigned index) { return index == 4 ? 4 : kAutoReload; }

}  // namespace

PwmTimers::PwmTimers(DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks, InterruptController& intc)
    : RegisterDevice("PWM timers", log), scheduler_(scheduler), clocks_(clocks), intc_(intc) {
  for (unsigned i = 0; i < kTimers; ++i) {
    timers_[i].zero_event = scheduler_.Register([this, i](uint64_t due) { ReachedZero(i, due); });
  }
  Reset();
}

void PwmTimers::Reset() {
  tcfg0_ = 0;
  tcfg1_ = 0;
  tcon_ = 0;
  for (unsigned i = 0; i < kTimers; ++i) {
    const Scheduler::EventId event = timers_[i].zero_event;
    scheduler_.Cancel(event);
    timers_[i] = Timer{};
    timers_[i].zero_event = event;
    timers_[i].tick = TickOf(i);
  }
}

uint64_t PwmTimers::TickOf(unsigned index) const {
  const uint32_t prescaler = index < 2 ? (tcfg0_ & 0xFF) : (tcfg0_ >> 8 & 0xFF);
  const uint32_t mux = tcfg1_ >> (4 * index) & 0xF;
  if (mux > 3) return 0;  // external TCLK
  return uint64_t{clocks_.CyclesPerPclk()} * (prescaler + 1) * (2u << mux);
}

uint32_t PwmTimers::CountAt(const Timer& timer, uint64_t now) {
  if (!timer.counting || timer.tick == 0) return timer.count;
  if (now < timer.base) return 0;  // reached 0, reload one tick later
  const uint64_t elapsed = (now - timer.base) / timer.tick;
  return elapsed >= timer.count ? 0 : timer.count - static_cast<uint32_t>(elapsed);
}

void PwmTimers::Hold(Timer& timer, uint64_t now) {
  timer.count = CountAt(timer, now);
  timer.base = now;
}

void PwmTimers::ScheduleZero(unsigned index) {
  const Timer& timer = timers_[index];
  if (!timer.counting || timer.tick == 0) {
    scheduler_.Cancel(timer.zero_event);
    return;
  }
  scheduler_.Schedule(timer.zero_event, timer.base + uint64_t{timer.count} * timer.tick);
}

void PwmTimers::ReachedZero(unsigned index, uint64_t due) {
  Timer& timer = timers_[index];
  intc_.Pulse(InterruptController::kTimer0 + index);
  if (tcon_ >> TconShift(index) & AutoReloadBit(index)) {
    timer.base = due + timer.tick;
    timer.count = timer.tcntb;
    ScheduleZero(index);
  } else {
    timer.counting = false;
    timer.count = 0;
  }
}

void PwmTimers::ClockChanged() {
  const uint64_t now = scheduler_.Now();
  for (unsigned i = 0; i < kTimers; ++i) {
    Timer& timer = timers_[i];
    const uint64_t tick = TickOf(i);
    if (tick == timer.tick) continue;
    // A reload still waiting keeps its moment; otherwise go on from the present count.
    if (timer.base <= now) Hold(timer, now);
    timer.tick = tick;
    ScheduleZero(i);
  }
}

void PwmTimers::WriteTcon(uint32_t value) {
  const uint64_t now = scheduler_.Now();
  const uint32_t old = tcon_;
  tcon_ = value & 0x007FFF1F;
  for (unsigned i = 0; i < kTimers; ++i) {
    Timer& timer = timers_[i];
    const uint32_t shift = TconShift(i);
    const bool start = tcon_ >> shift & kStart;
    const bool was_started = old >> shift & kStart;
    const bool manual = tcon_ >> shift & kManualUpdate;
    if (manual) {
      timer.count = timer.tcntb;
      timer.base = now;
    }
    if (!start) {
      if (timer.counting) Hold(timer, now);
      timer.counting = false;
    } else if (!was_started || manual) {
      // A rising start bit starts from the held count; a one-shot timer that stopped at 0
      // keeps its start bit set and stays stopped through unrelated TCON writes.
      if (!manual) Hold(timer, now);
      timer.counting = true;
    }
    ScheduleZero(i);
  }
}

void PwmTimers::WriteCountBuffer(unsigned index, uint32_t value) {
  Timer& timer = timers_[index];
  timer.tcntb = value & 0xFFFF;
  // Between reaching 0 and reloading, the reload still takes the new value.
  if (timer.counting && timer.base > scheduler_.Now()) {
    timer.count = timer.tcntb;
    ScheduleZero(index);
  }
}

std::optional<uint32_t> PwmTimers::ReadReg(uint32_t offset, bool) {
  switch (offset) {
    case TCFG0: return tcfg0_;
    case TCFG1: return tcfg1_;
    case TCON: return tcon_;
    case TCNTB4: return timers_[4].tcntb;
    case TCNTO4: return Count(4);
    default: break;
  }
  if (offset >= TCNTB0 && offset < TCNTB4) {
    const unsigned index = (offset - TCNTB0) / 0x0C;
    switch ((offset - TCNTB0) % 0x0C) {
      case 0: return timers_[index].tcntb;
      case 4: return timers_[index].tcmpb;
      case 8: return Count(index);
    }
  }
  return std::nullopt;
}

bool PwmTimers::WriteReg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case TCFG0:
      tcfg0_ = value & 0x00FFFFFF;
      ClockChanged();
      return true;
    case TCFG1:
      tcfg1_ = value & 0x00FFFFFF;
      ClockChanged();
      return true;
    case TCON: WriteTcon(value); return true;
    case TCNTB4: WriteCountBuffer(4, value); return true;
    case TCNTO4: return true;  // read-only
    default: break;
  }
  if (offset >= TCNTB0 && offset < TCNTB4) {
    const unsigned index = (offset - TCNTB0) / 0x0C;
    switch ((offset - TCNTB0) % 0x0C) {
      case 0: WriteCountBuffer(index, value); return true;
      case 4: timers_[index].tcmpb = value & 0xFFFF; return true;
      case 8: return true;  // TCNTO is read-only
    }
  }
  return false;
}

}  // namespace sim
