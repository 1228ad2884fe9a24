#include "soc/clock_power.h"

#include "soc_fixture.h"

namespace sim::test {
namespace {

class ClockPowerTest : public SocFixture {};

struct ClockCase {
  const char* name;
  uint32_t mpllcon, clkdivn, clkslow;
  uint64_t fclk, hclk, pclk;
};

class ClockCaseTest : public ClockPowerTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockCaseTest, FrequenciesFollowTheRegisters) {
  const ClockCase& c = GetParam();
  Wr(clocks, ClockPower::MPLLCON, c.mpllcon);
  Wr(clocks, ClockPower::CLKDIVN, c.clkdivn);
  Wr(clocks, ClockPower::CLKSLOW, c.clkslow);
  const ClockFrequencies f = clocks.Clocks();
  EXPECT_EQ(f.fclk_hz, c.fclk);
  EXPECT_EQ(f.hclk_hz, c.hclk);
  EXPECT_EQ(f.pclk_hz, c.pclk);
  // Fast bus mode (the core's reset): the core runs from HCLK; otherwise from FCLK.
  clocks.SetFastBus(true);
  EXPECT_EQ(clocks.Clocks().core_hz, c.hclk);
  EXPECT_EQ(clocks.CyclesPerPclk(), c.hclk / c.pclk);
  EXPECT_EQ(clocks.CyclesPerHclk(), 1u);
  clocks.SetFastBus(false);
  EXPECT_EQ(clocks.Clocks().core_hz, c.fclk);
  EXPECT_EQ(clocks.CyclesPerPclk(), c.fclk / c.pclk);
  EXPECT_EQ(clocks.CyclesPerHclk(), c.fclk / c.hclk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockCaseTest,
    ::testing::Values(ClockCase{"reset", 0x0005C080, 0, 4, 120'000'000, 120'000'000, 120'000'000},
                      ClockCase{"startup_pll", 0x0005C042, 0, 4, 50'000'000, 50'000'000, 50'000'000},
                      ClockCase{"board", 0x000A1031, 3, 4, 202'800'000, 101'400'000, 50'700'000},
                      ClockCase{"hdivn_only", 0x000A1031, 2, 4, 202'800'000, 101'400'000, 101'400'000},
                      ClockCase{"pdivn_only", 0x000A1031, 1, 4, 202'800'000, 202'800'000, 101'400'000},
                      // Slow mode: Fin / (2 * SLOW_VAL), or Fin itself for SLOW_VAL 0.
                      ClockCase{"slow_div4", 0x000A1031, 0, 0x12, 3'000'000, 3'000'000, 3'000'000},
                      ClockCase{"slow_val0", 0x000A1031, 3, 0x10, 12'000'000, 6'000'000, 3'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockPowerTest, ResetValuesAndChangeNotification) {
  EXPECT_EQ(Rd(clocks, ClockPower::LOCKTIME), 0x00FFFFFFu);
  EXPECT_EQ(Rd(clocks, ClockPower::MPLLCON), 0x0005C080u);
  EXPECT_EQ(Rd(clocks, ClockPower::UPLLCON), 0x00028080u);
  EXPECT_EQ(Rd(clocks, ClockPower::CLKCON), 0x0007FFF0u);
  EXPECT_EQ(Rd(clocks, ClockPower::CLKSLOW), 0x4u);
  EXPECT_EQ(Rd(clocks, ClockPower::CLKDIVN), 0u);

  int changes = 0;
  on_clock_change = [&] { ++changes; };
  Wr(clocks, ClockPower::LOCKTIME, 0x00FFFFFF);
  Wr(clocks, ClockPower::CLKCON, 0x7FFF0);
  EXPECT_EQ(changes, 0);
  BoardClocks();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(Rd(clocks, ClockPower::CLKDIVN), 3u);
}

// Each CLKCON write with the IDLE bit set idles the core; the bit reads back as written.
TEST_F(ClockPowerTest, IdleBitStopsTheCore) {
  int idles = 0;
  ClockPower unit(
      log, 12'000'000, [] {}, [&] { ++idles; });
  Wr(unit, ClockPower::CLKCON, 0x7FFF0);
  EXPECT_EQ(idles, 0);
  Wr(unit, ClockPower::CLKCON, 0x7FFF4);
  EXPECT_EQ(idles, 1);
  EXPECT_EQ(Rd(unit, ClockPower::CLKCON), 0x7FFF4u);
  Wr(unit, ClockPower::CLKCON, 0x7FFF0);
  EXPECT_EQ(idles, 1);
}

}  // namespace
}  // namespace sim::test
