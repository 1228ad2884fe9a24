#include "soc/pwm_timers.h"

#include <vector>

#include "soc_fixture.h"

namespace sim::test {
namespace {

using T = PwmTimers;
using IC = InterruptController;

constexpr uint32_t TCNTB2 = 0x24, TCMPB2 = 0x28, TCNTO2 = 0x2C, TCMPB0 = 0x10, TCNTO0 = 0x14;

class PwmTimersTest : public SocFixture {
 protected:
  PwmTimersTest() {
    on_clock_change = [this] { timers.ClockChanged(); };
    BoardClocks();
    Wr(intc, IC::INTMSK, ~(1u << IC::kTimer0));
  }

  // The firmware's TimerStart: prescaler 255, divider 1/16, TCNTB0 310, load then start.
  void StartTick() {
    Wr(timers, T::TCFG0, Rd(timers, T::TCFG0) | 0xFF);
    Wr(timers, T::TCFG1, (Rd(timers, T::TCFG1) & ~0xFu) | 3);
    Wr(timers, TCMPB0, 0);
    Wr(timers, T::TCNTB0, 310);
    Wr(timers, T::TCON, (Rd(timers, T::TCON) & ~0xFu) | 0xA);
    Wr(timers, T::TCON, (Rd(timers, T::TCON) & ~0xFu) | 0x9);
  }

  // Cycles from now at which source 10 is raised, over `ticks` interrupts (each cleared).
  std::vector<uint64_t> TickTimes(unsigned ticks, uint64_t step) {
    std::vector<uint64_t> times;
    const uint64_t start = clock.now;
    while (times.size() < ticks) {
      Advance(step);
      if (irq) {
        times.push_back(clock.now - start);
        Acknowledge(IC::kTimer0);
      }
    }
    return times;
  }

  PwmTimers timers{log, scheduler, clocks, intc};
};

// 16384 FCLK cycles per count (PCLK = FCLK / 4, / 256, / 16); 311 counts per period.
constexpr uint64_t kTick0 = 4 * 256 * 16;
constexpr uint64_t kPeriod0 = 311 * kTick0;

TEST_F(PwmTimersTest, SystemTickPeriodIsAbout40Hz) {
  StartTick();
  EXPECT_EQ(Rd(timers, T::TCON), 0x9u);
  EXPECT_EQ(Rd(timers, TCNTO0), 310u);
  const std::vector<uint64_t> times = TickTimes(3, 256);
  // Each interrupt on reaching 0; observed within the 256-cycle polling step.
  for (unsigned i = 0; i < times.size(); ++i) {
    const uint64_t expected = 310 * kTick0 + i * kPeriod0;
    EXPECT_GE(times[i], expected);
    EXPECT_LT(times[i], expected + 256);
  }
  const double hz = static_cast<double>(kBoardFclk) / static_cast<double>(kPeriod0);
  EXPECT_NEAR(hz, 39.8, 0.05);
}

TEST_F(PwmTimersTest, CountDownReloadAndStop) {
  StartTick();
  Advance(kTick0 * 10 + 5);
  EXPECT_EQ(Rd(timers, TCNTO0), 300u);
  Advance(kTick0 * 300);
  EXPECT_EQ(Rd(timers, TCNTO0), 0u) << "reached 0: reload one tick later";
  EXPECT_TRUE(irq);
  Advance(kTick0);
  EXPECT_EQ(Rd(timers, TCNTO0), 310u) << "auto-reload";

  // TimerEnd: start cleared, auto-reload kept; the count holds.
  Advance(kTick0 * 7);
  Wr(timers, T::TCON, (Rd(timers, T::TCON) & ~0xFu) | 0x8);
  const uint32_t held = Rd(timers, TCNTO0);
  EXPECT_EQ(held, 303u);
  Acknowledge(IC::kTimer0);
  Advance(kPeriod0 * 2);
  EXPECT_EQ(Rd(timers, TCNTO0), held);
  EXPECT_FALSE(irq);
}

TEST_F(PwmTimersTest, OneShotStopsAtZeroAndStaysStoppedThroughOtherTconWrites) {
  Wr(timers, T::TCNTB0, 3);
  Wr(timers, T::TCON, 0x2);  // manual update, no auto-reload
  Wr(timers, T::TCON, 0x1);
  Advance(2 * 3 * 4 - 1);  // tick = 4 * 1 * 2 cycles
  EXPECT_FALSE(irq);
  Advance(1);
  EXPECT_TRUE(irq);
  Acknowledge(IC::kTimer0);
  Advance(1000);
  EXPECT_EQ(Rd(timers, TCNTO0), 0u);
  EXPECT_FALSE(irq);
  // Timer 2's bits change; timer 0's start bit stays set but it does not restart.
  Wr(timers, T::TCON, Rd(timers, T::TCON) | 0xA000);
  Advance(1000);
  EXPECT_FALSE(irq);
  EXPECT_EQ(Rd(timers, TCNTO0), 0u);
}

// Timer 2 as the firmware uses it: free-running from 0xFFFF at PCLK/2, started, read,
// stopped, restarted from 0xFFFF by each press.
TEST_F(PwmTimersTest, MeasuringTimerOnTimer2) {
  Wr(timers, T::TCFG0, 0);
  Wr(timers, T::TCFG1, 0);
  Wr(timers, TCMPB2, 0);
  Wr(timers, TCNTB2, 0xFFFF);
  Wr(timers, T::TCON, 0xA000);
  EXPECT_EQ(Rd(timers, TCNTO2), 0xFFFFu);
  Advance(10'000);
  EXPECT_EQ(Rd(timers, TCNTO2), 0xFFFFu) << "not started";

  Wr(timers, T::TCON, (Rd(timers, T::TCON) & ~0xF000u) | 0x9000);
  constexpr uint64_t kTick2 = 4 * 2;
  Advance(kTick2 * 0x100 + 3);
  EXPECT_EQ(Rd(timers, TCNTO2), 0xFFFFu - 0x100);
  Wr(timers, T::TCON, (Rd(timers, T::TCON) & ~0xF000u) | 0x8000);
  Advance(kTick2 * 50);
  EXPECT_EQ(Rd(timers, TCNTO2), 0xFFFFu - 0x100) << "stopped";

  // Restart: manual update reloads 0xFFFF, then start.
  Wr(timers, T::TCON, (Rd(timers, T::TCON) & ~0xF000u) | 0xA000);
  Wr(timers, T::TCON, (Rd(timers, T::TCON) & ~0xF000u) | 0x9000);
  Advance(kTick2 * 0x10000 + kTick2 * 5);
  EXPECT_EQ(Rd(timers, TCNTO2), 0xFFFFu - 5) << "wrapped once through reload";
  EXPECT_EQ(Rd(intc, IC::SRCPND) & (1u << 12), 1u << 12) << "its (masked) source was raised";
}

TEST_F(PwmTimersTest, NewCountBufferTakesEffectAtTheNextReload) {
  Wr(timers, T::TCNTB0, 9);
  Wr(timers, T::TCON, 0xA);
  Wr(timers, T::TCON, 0x9);
  constexpr uint64_t kTick = 8;
  Wr(timers, T::TCNTB0, 4);  // running: this period still counts from 9
  Advance(9 * kTick);
  EXPECT_TRUE(irq);
  Acknowledge(IC::kTimer0);
  Advance(kTick);
  EXPECT_EQ(Rd(timers, TCNTO0), 4u);
  Advance(4 * kTick);
  EXPECT_TRUE(irq);
  // Written between reaching 0 and the reload: the reload takes it.
  Wr(timers, T::TCNTB0, 2);
  Advance(kTick);
  EXPECT_EQ(Rd(timers, TCNTO0), 2u);
}

TEST_F(PwmTimersTest, PrescalerAndClockChangesKeepTheCount) {
  Wr(timers, T::TCNTB0, 1000);
  Wr(timers, T::TCON, 0xA);
  Wr(timers, T::TCON, 0x9);
  Advance(8 * 100);
  EXPECT_EQ(Rd(timers, TCNTO0), 900u);
  Wr(timers, T::TCFG0, 1);  // prescaler 2: 16 cycles per count
  Advance(16 * 100);
  EXPECT_EQ(Rd(timers, TCNTO0), 800u);
  Wr(clocks, ClockPower::CLKDIVN, 0);  // PCLK = FCLK: 4 cycles per count
  Advance(4 * 100);
  EXPECT_EQ(Rd(timers, TCNTO0), 700u);
  Wr(timers, T::TCFG1, 4);  // external TCLK: not clocked here, the count holds
  Advance(10'000);
  EXPECT_EQ(Rd(timers, TCNTO0), 700u);
}

TEST_F(PwmTimersTest, TimerFourHasItsOwnTconLayout) {
  Wr(timers, T::TCNTB4, 2);
  Wr(timers, T::TCON, 0x600000);  // auto-reload (bit 22) + manual update (bit 21)
  Wr(timers, T::TCON, 0x500000);  // auto-reload + start (bit 20)
  Wr(intc, IC::INTMSK, ~(1u << 14));
  Advance(2 * 8);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), 14u);
  Acknowledge(14);
  Advance(3 * 8);
  EXPECT_TRUE(irq) << "reloaded: period 3 counts";
  EXPECT_EQ(Rd(timers, T::TCNTO4), 0u);
}

}  // namespace
}  // namespace sim::test
