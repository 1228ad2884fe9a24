#pragma once
// S3C2410 PWM timers 0-4: 16-bit down-counters on PCLK / (prescaler + 1) / divider.
//
// A started timer counts TCNT, TCNT-1, ..., 0, one count per timer tick; on reaching 0 it
// raises its interrupt (sources 10-14) and, one tick later, reloads TCNTB when auto-reload
// is set (so the period is TCNTB + 1 ticks) or stops at 0. Manual update loads TCNTB at the
// write. The count is derived from the cycle clock on demand; the only event
// per timer is its next zero.
//
// Not modelled: the TOUT outputs (compare values, output inverter and dead zone are kept but
// drive nothing), the external TCLK inputs (a timer on divider setting 4 does not count) and
// DMA requests.
#include <array>
#include <cstdint>
#include <optional>

#include "soc/clock_power.h"
#include "soc/interrupt_controller.h"
#include "soc/register_device.h"
#include "soc/scheduler.h"

namespace sim {

class PwmTimers final : public RegisterDevice {
 public:
  static constexpr uint32_t kBase = 0x51000000;
  static constexpr uint32_t kSize = 0x1000;  // bus window
  static constexpr unsigned kTimers = 5;
  enum Reg : uint32_t {
    TCFG0 = 0x00,
    TCFG1 = 0x04,
    TCON = 0x08,
    TCNTB0 = 0x0C,  // then TCMPB0, TCNTO0; timers 1-3 follow at a stride of 0x0C
    TCNTB4 = 0x3C,
    TCNTO4 = 0x40,
  };

  PwmTimers(DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks, InterruptController& intc);
  void Reset();
  void Snap(SnapshotIo& io) {
    io.Section("timers");
    io.Fields(tcfg0_, tcfg1_, tcon_, timers_);
  }
  // PCLK or a prescaler/divider changed: counts go on at the new rate from their value.
  void ClockChanged();

  uint32_t Count(unsigned timer) const { return CountAt(timers_[timer], scheduler_.Now()); }

 private:
  struct Timer {
    uint32_t tcntb = 0, tcmpb = 0;
    bool counting = false;
    uint32_t count = 0;  // value at `base` (while counting) or the held value
    uint64_t base = 0;   // cycle at which `count` holds; in the future while a reload waits
    uint64_t tick = 0;   // FCLK cycles per count, 0 when the timer has no clock
    Scheduler::EventId zero_event = 0;

    void Snap(SnapshotIo& io) { io.Fields(tcntb, tcmpb, counting, count, base, tick); }
  };

  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;
  void WriteTcon(uint32_t value);
  void WriteCountBuffer(unsigned index, uint32_t value);
  void Hold(Timer& timer, uint64_t now);
  void ScheduleZero(unsigned index);
  void ReachedZero(unsigned index, uint64_t due);
  static uint32_t CountAt(const Timer& timer, uint64_t now);
  uint64_t TickOf(unsigned index) const;
  static uint32_t TconShift(unsigned index) { return index == 0 ? 0 : 4 + 4 * index; }

  Scheduler& scheduler_;
  const ClockPower& clocks_;
  InterruptController& intc_;
  uint32_t tcfg0_ = 0, tcfg1_ = 0, tcon_ = 0;
  std::array<Timer, kTimers> timers_{};
};

}  // namespace sim
