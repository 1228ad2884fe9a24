#pragma once
// S3C2410 watchdog timer: a 16-bit down-counter on PCLK / (prescaler + 1) / {16, 32, 64,
// 128}, on after reset (WTCON 0x8021: enabled, reset enabled; WTCNT 0x8000), so an image
// that never stops it is reset after about half a second at the reset clock. On reaching 0
// it raises source 9 (interrupt enabled) and/or asks for a system reset (reset enabled), and
// reloads WTDAT.
//
// Not modelled: nothing of the register interface is missing; the reset is the machine's.
#include <cstdint>
#include <functional>
#include <optional>

#include "soc/clock_power.h"
#include "soc/interrupt_controller.h"
#include "soc/register_device.h"
#include "soc/scheduler.h"

namespace sim {

class Watchdog final : public RegisterDevice {
 public:
  static constexpr uint32_t kBase = 0x53000000;
  static constexpr uint32_t kSize = 0x1000;  // bus window
  enum Reg : uint32_t { WTCON = 0x00, WTDAT = 0x04, WTCNT = 0x08 };

  // `reset_system` is called when the count runs out with reset enabled; it may reset this
  // device.
  Watchdog(DeviceLog& log, Scheduler& scheduler, const ClockPower& clocks, InterruptController& intc,
           std::function<void()> reset_system);
  void Reset();
  void Snap(SnapshotIo& io) {
    io.Section("watchdog");
    io.Fields(wtcon_, wtdat_, count_, base_, tick_);
  }
  void ClockChanged();

  uint32_t Count() const;

 private:
  std::optional<uint32_t> ReadReg(uint32_t offset, bool side_effects) override;
  bool WriteReg(uint32_t offset, uint32_t value) override;
  bool Counting() const;
  uint64_t ConfiguredTick() const;
  // Takes the whole counts so far at the setting they ran with, applies `change` to the
  // setting, then counts on at the new rate.
  void Rebase(const std::function<void()>& change);
  void ScheduleTimeout();
  void TimedOut(uint64_t due);

  Scheduler& scheduler_;
  const ClockPower& clocks_;
  InterruptController& intc_;
  std::function<void()> reset_system_;
  Scheduler::EventId timeout_event_;
  uint32_t wtcon_ = 0, wtdat_ = 0;
  uint32_t count_ = 0;  // value at base_
  uint64_t base_ = 0;
  uint64_t tick_ = 1;  // FCLK cycles per count since base_
};

}  // namespace sim
