#pragma once
// Shared test bench for the device models: a clock, the scheduler, the interrupt
// controller and the clock unit, with time advanced event by event as the machine does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "soc/clock_power.h"
#include "soc/device_log.h"
#include "soc/interrupt_controller.h"
#include "soc/scheduler.h"

namespace sim::test {

// FCLK and PCLK after the firmware's clock set-up: MPLLCON 0x000A1031, CLKDIVN 3.
constexpr uint64_t kBoardFclk = 202'800'000;
constexpr uint64_t kBoardPclk = 50'700'000;

class SocFixture : public ::testing::Test {
 protected:
  uint32_t Rd(MmioDevice& dev, uint32_t offset) { return dev.Read(offset, Width::Word); }
  void Wr(MmioDevice& dev, uint32_t offset, uint32_t value) { dev.Write(offset, value, Width::Word); }

  // Moves time forward to `cycle`, firing events at their due cycles on the way.
  void AdvanceTo(uint64_t cycle) {
    for (;;) {
      const uint64_t next = scheduler.NextDue();
      clock.now = std::max(clock.now, std::min(next, cycle));
      scheduler.RunDue();
      if (clock.now == cycle && scheduler.NextDue() > cycle) return;
    }
  }
  void Advance(uint64_t cycles) { AdvanceTo(clock.now + cycles); }

  void BoardClocks() {
    Wr(clocks, ClockPower::CLKDIVN, 3);
    Wr(clocks, ClockPower::MPLLCON, 0x000A1031);
  }

  // Clears a source the way the firmware does: SRCPND, then INTPND.
  void Acknowledge(unsigned source) {
    Wr(intc, InterruptController::SRCPND, 1u << source);
    Wr(intc, InterruptController::INTPND, 1u << source);
  }

  std::vector<std::string> log_lines;
  DeviceLog log{[this](std::string_view line) { log_lines.emplace_back(line); }};
  SimClock clock;
  Scheduler scheduler{clock};
  bool irq = false;
  bool fiq = false;
  InterruptController intc{log, [this](bool i, bool f) {
                             irq = i;
                             fiq = f;
                           }};
  std::function<void()> on_clock_change = [] {};
  ClockPower clocks{log, 12'000'000, [this] { on_clock_change(); }};
  // The core in asynchronous bus mode, as the firmware leaves it: a core cycle is an FCLK cycle.
  const bool async_bus = [this] {
    clocks.SetFastBus(false);
    return true;
  }();
};

}  // namespace sim::test
