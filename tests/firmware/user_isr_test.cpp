// An image with its own interrupt routine in its own file (built from os_cpu_isr.inc), its
// own OSTimeTickHook and no mysem: it links, and over a few seconds of timer-1 interrupts
// that switch out of tasks at ever different stack depths nothing faults or resets, every
// interrupt reaches the task it readies, and the image's hook replaces the port's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board_run.h"

namespace fwtest {
namespace {

TEST(UserIsr, OwnRoutineSwitchesCleanlyAndOwnHookRuns) {
  BoardRun run(UserIsrImage());
  constexpr uint64_t kDuration = 3 * kSecond;
  constexpr uint64_t kSlice = 100 * kMs;
  constexpr uint64_t kPressAt = 1500 * kMs;  // mysem is the port's null default: ignored
  run.machine().PressButton(kPressAt, {3, 50'000});
  run.machine().ReleaseButton(kPressAt + 50 * kMs);

  for (uint64_t t = 0; t < kDuration; t += kSlice) {
    ASSERT_EQ(run.Run(kSlice), sim::RunOutcome::TimeReached)
        << "at " << run.machine().NowNs() << " ns\n"
        << run.FaultReport();
    // Past the reset vector once booted: a branch back to address 0 stops the run.
    if (t == 0) run.machine().debug().AddBreakpoint(0);
  }
  EXPECT_EQ(run.machine().WatchdogResets(), 0u);

  // Timer 1 started within the first few milliseconds; a period is 38 counts of PCLK/512.
  uint64_t pclk = run.machine().Clocks().pclk_hz;
  uint64_t period_ns = 38ull * 512 * kSecond / pclk;
  uint32_t count = run.WordAt("Timer1Count");
  EXPECT_GE(count, (kDuration - 10 * kMs) / period_ns);
  EXPECT_LE(count, kDuration / period_ns + 1);

  // Each interrupt readies the waiting task, which runs before the next one (one more may
  // be on its way when the run stops, and a post that found it running is taken at once).
  uint32_t woken = run.WordAt("Timer1Woken");
  EXPECT_LE(woken, count);
  EXPECT_GE(woken + 2, count);

  // Every interrupt taken in a depth task switched to the waiting task; the others were
  // taken in the waiting task itself and returned to it.
  uint32_t in_depth = run.WordAt("Timer1InDepth");
  uint32_t returns = run.WordAt("Timer1Returns");
  EXPECT_GT(in_depth, count * 9 / 10);
  EXPECT_LE(in_depth + returns, count);
  EXPECT_GE(in_depth + returns + 1, count);
  uint32_t spread[2];
  for (uint32_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("depth task " + std::to_string(k));
    EXPECT_GT(run.WordAt("DepthRounds", 4 * k), 1000u);
    spread[k] = run.WordAt("FrameHigh", 4 * k) - run.WordAt("FrameLow", 4 * k);
    EXPECT_GT(spread[k], 1024u) << "interrupt frames at many different depths";
  }

  // The image's OSTimeTickHook replaced the port's empty one: it ran on every tick (one
  // may be between the hook and the count when the run stops).
  uint32_t ticks = run.WordAt("OSTime");
  uint32_t hook = run.WordAt("HookTicks");
  EXPECT_GE(ticks, 115u);
  EXPECT_GE(hook, ticks);
  EXPECT_LE(hook, ticks + 1);

  // The press found the default null mysem: cleared and ignored.
  EXPECT_EQ(run.WordAt("mysem"), 0u);
  EXPECT_EQ(run.Word(0x4A000000) & 1, 0u) << "SRCPND: the press was cleared";
  std::printf("%u timer-1 interrupts, %u in depth tasks, frames over %u and %u bytes, %u ticks\n",
              count, in_depth, spread[0], spread[1], ticks);
}

}  // namespace
}  // namespace fwtest
