// A long run of the demo with presses spread over it: ticks keep counting, every press is
// reported, LED 0 comes back after each report, the core never faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "board_run.h"

namespace fwtest {
namespace {

TEST(LongRun, StaysHealthy) {
  constexpr uint64_t kSeconds = LONG_RUN_SECONDS;
  BoardRun run(LatencyImage());
  uint64_t presses = 0;
  for (uint64_t s = 1; s < kSeconds; s += 7, ++presses) {
    run.machine().PressButton(s * kSecond + 123 * kMs);
    run.machine().ReleaseButton(s * kSecond + 300 * kMs);
  }
  for (uint64_t s = 0; s < kSeconds; ++s) {
    ASSERT_EQ(run.Run(kSecond), sim::RunOutcome::TimeReached)
        << "at " << s << " s: " << run.FaultReport();
  }
  // Timer 0 counts 310 down to 0, 311 counts of PCLK / 256 / 16: 39.8 ticks a second.
  double rate = run.machine().Clocks().pclk_hz / (256.0 * 16 * 311);
  EXPECT_NEAR(run.WordAt("OSTime"), rate * kSeconds, 2);
  const std::string& out = run.Serial();
  EXPECT_EQ(static_cast<uint64_t>(std::count(out.begin(), out.end(), ',')), 2 * presses);
  auto lit = std::count_if(run.LedHistory().begin(), run.LedHistory().end(),
                           [](const LedChange& c) { return c.lit == 1; });
  EXPECT_EQ(static_cast<uint64_t>(lit), presses + 1) << "LED 0 back after every report";
  EXPECT_EQ(run.machine().Leds(), 1);
}

}  // namespace
}  // namespace fwtest
