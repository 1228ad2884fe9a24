#include "soc/time_base.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(TimeBase, TimeStaysContinuousAcrossFrequencyChanges) {
  SimClock clock;
  TimeBase time(clock, 120'000'000);
  clock.now = 120'000;  // 1 ms at 120 MHz
  EXPECT_EQ(time.NowPs(), 1'000'000'000u);
  time.SetFrequency(50'000'000);
  EXPECT_EQ(time.NowPs(), 1'000'000'000u);
  clock.now += 50'000;  // another 1 ms at 50 MHz
  EXPECT_EQ(time.NowPs(), 2'000'000'000u);
  time.SetFrequency(202'800'000);
  // 202.8 MHz: 4930.97 ps per cycle; CycleAt rounds up to the first cycle at or after.
  const uint64_t at = time.CycleAt(3'000'000'000);
  EXPECT_EQ(at - clock.now, 202'800u);
  EXPECT_GE(time.PsAt(at), 3'000'000'000u);
  EXPECT_LT(time.PsAt(at - 1), 3'000'000'000u);
  EXPECT_EQ(time.CycleAt(500), clock.now) << "a time before the segment maps to its start";
}

}  // namespace
}  // namespace sim
