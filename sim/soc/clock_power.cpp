#include "soc/clock_power.h"

namespace sim {

ClockPower::ClockPower(DeviceLog& log, uint64_t crystal_hz, std::function<void()> changed, std::function<void()> idle)
    : RegisterDevice("clock and power", log),
      crystal_hz_(crystal_hz),
      changed_(std::move(changed)),
      idle_(std::move(idle)) {
  Reset();
}

void ClockPower::Reset() {
  locktime_ = 0x00FFFFFF;
  mpllcon_ = 0x0005C080;  // 120 MHz from a 12 MHz crystal
  upllcon_ = 0x00028080;
  clkcon_ = 0x0007FFF0;
  clkslow_ = 0x00000004;
  clkdivn_ = 0;
}

ClockFrequencies ClockPower::Clocks() const {
  uint64_t fclk;
  if (clkslow_ & 0x10) {
    const uint64_t slow_val = clkslow_ & 7;
    fclk = slow_val == 0 ? crystal_hz_ : crystal_hz_ / (2 * slow_val);
  } else {
    const uint64_t m = (mpllcon_ >> 12 & 0xFF) + 8;
    const uint64_t p = (mpllcon_ >> 4 & 0x3F) + 2;
    const uint64_t s = mpllcon_ & 3;
    fclk = m * crystal_hz_ / (p << s);
  }
  const uint64_t hclk = clkdivn_ & 2 ? fclk / 2 : fclk;
  const uint64_t pclk = clkdivn_ & 1 ? hclk / 2 : hclk;
  return {fast_bus_ ? hclk : fclk, fclk, hclk, pclk};
}

uint32_t ClockPower::CyclesPerHclk() const { return fast_bus_ || !(clkdivn_ & 2) ? 1 : 2; }

uint32_t ClockPower::CyclesPerPclk() const { return CyclesPerHclk() * (clkdivn_ & 1 ? 2 : 1); }

std::optional<uint32_t> ClockPower::ReadReg(uint32_t offset, bool) {
  switch (offset) {
    case LOCKTIME: return locktime_;
    case MPLLCON: return mpllcon_;
    case UPLLCON: return upllcon_;
    case CLKCON: return clkcon_;
    case CLKSLOW: return clkslow_;
    case CLKDIVN: return clkdivn_;
    default: return std::nullopt;
  }
}

bool ClockPower::WriteReg(uint32_t offset, uint32_t value) {
  switch (offset) {
    case LOCKTIME: locktime_ = value & 0x00FFFFFF; return true;
    case MPLLCON: mpllcon_ = value & 0x000FF3F3; break;
    case UPLLCON: upllcon_ = value & 0x000FF3F3; return true;
    case CLKCON:
      clkcon_ = value & 0x0007FFFC;
      if ((clkcon_ & kClkconIdle) && idle_) idle_();
      return true;
    case CLKSLOW: clkslow_ = value & 0xB7; break;
    case CLKDIVN: clkdivn_ = value & 3; break;
    default: return false;
  }
  if (changed_) changed_();
  return true;
}

}  // namespace sim
