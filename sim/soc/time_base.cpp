#include "soc/time_base.h"

namespace sim {
namespace {
constexpr unsigned __int128 kPsPerSecond = 1'000'000'000'000;
}

void TimeBase::SetFrequency(uint64_t hz) {
  base_ps_ = NowPs();
  base_cycle_ = clock_.now;
  hz_ = hz;
}

uint64_t TimeBase::PsAt(uint64_t cycle) const {
  const unsigned __int128 cycles = cycle - base_cycle_;
  return base_ps_ + static_cast<uint64_t>(cycles * kPsPerSecond / hz_);
}

uint64_t TimeBase::CycleAt(uint64_t ps) const {
  if (ps <= base_ps_) return base_cycle_;
  const unsigned __int128 span = ps - base_ps_;
  return base_cycle_ + static_cast<uint64_t>((span * hz_ + kPsPerSecond - 1) / kPsPerSecond);
}

}  // namespace sim
