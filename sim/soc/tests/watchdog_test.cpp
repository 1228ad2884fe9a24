#include "soc/watchdog.h"

#include "soc_fixture.h"

namespace sim::test {
namespace {

using W = Watchdog;
using IC = InterruptController;

class WatchdogTest : public SocFixture {
 protected:
  WatchdogTest() {
    on_clock_change = [this] { watchdog.ClockChanged(); };
  }
  int resets = 0;
  Watchdog watchdog{log, scheduler, clocks, intc, [this] {
                      ++resets;
                      watchdog.Reset();
                    }};
};

// Reset clock: PCLK = FCLK = 120 MHz; 129 * 16 cycles per count, 0x8000 counts.
constexpr uint64_t kResetTimeout = 0x8000ull * 129 * 16;

TEST_F(WatchdogTest, OnAfterResetAndResetsTheSystem) {
  EXPECT_EQ(Rd(watchdog, W::WTCON), 0x8021u);
  EXPECT_EQ(Rd(watchdog, W::WTDAT), 0x8000u);
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 0x8000u);
  EXPECT_NEAR(static_cast<double>(kResetTimeout) / 120e6, 0.5637, 0.001);
  Advance(kResetTimeout / 2);
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 0x4000u);
  Advance(kResetTimeout / 2 - 1);
  EXPECT_EQ(resets, 0);
  Advance(1);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 0x8000u) << "reset again, counting anew";
  Advance(kResetTimeout);
  EXPECT_EQ(resets, 2);
}

TEST_F(WatchdogTest, StoppedByTheStartupCode) {
  Advance(1000);
  Wr(watchdog, W::WTCON, 0);
  const uint32_t held = Rd(watchdog, W::WTCNT);
  Advance(kResetTimeout * 3);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(Rd(watchdog, W::WTCNT), held);
}

TEST_F(WatchdogTest, KickingKeepsItFromRunningOut) {
  for (int i = 0; i < 5; ++i) {
    Advance(kResetTimeout - 10);
    Wr(watchdog, W::WTCNT, 0x8000);
  }
  EXPECT_EQ(resets, 0);
}

TEST_F(WatchdogTest, InterruptModeReloadsFromWtdat) {
  Wr(intc, IC::INTMSK, ~(1u << IC::kWdt));
  Wr(watchdog, W::WTDAT, 100);
  Wr(watchdog, W::WTCNT, 50);
  Wr(watchdog, W::WTCON, 0x0024);  // enabled, interrupt, no reset, prescaler 0, /16
  Advance(50 * 16);
  EXPECT_TRUE(irq);
  EXPECT_EQ(Rd(intc, IC::INTOFFSET), uint32_t{IC::kWdt});
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 100u);
  Acknowledge(IC::kWdt);
  Advance(100 * 16);
  EXPECT_TRUE(irq);
  EXPECT_EQ(resets, 0);
}

TEST_F(WatchdogTest, WritesThatKeepTheRateDoNotHoldTheCountBack) {
  Wr(watchdog, W::WTCON, 0x0020);  // enabled, prescaler 0, /16: 16 cycles per count
  Wr(watchdog, W::WTCNT, 1000);
  for (int i = 0; i < 100; ++i) {
    Advance(8);
    Wr(watchdog, W::WTCON, i % 2 ? 0x0020 : 0x0024);  // interrupt enable toggled
  }
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 950u);
  for (int i = 0; i < 100; ++i) {
    Advance(8);
    Wr(clocks, ClockPower::MPLLCON, 0x000A1031);  // FCLK changes, PCLK stays FCLK
  }
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 900u);
}

TEST_F(WatchdogTest, ClockDividerChangeSlowsTheCount) {
  Wr(watchdog, W::WTCON, 0x0020);  // enabled, prescaler 0, /16: 16 cycles per count
  Wr(watchdog, W::WTCNT, 1000);
  Advance(16 * 100);
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 900u);
  Wr(clocks, ClockPower::CLKDIVN, 3);  // PCLK = FCLK / 4
  Advance(64 * 100);
  EXPECT_EQ(Rd(watchdog, W::WTCNT), 800u);
}

}  // namespace
}  // namespace sim::test
