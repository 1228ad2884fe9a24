// Port stress: the stress image, built with and without optimisation, runs its register
// checkers under a tick every 40-80 us. The image stops itself on any corrupted register,
// flag, stack pointer or interrupt state; between slices of the run the test checks the
// saved frame of every task that is not running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_run.h"
#include "images/stress_pattern.h"

namespace fwtest {
namespace {

uint32_t PatternValue(uint32_t k, uint32_t i) {
  return k == STRESS_THUMB_CHECKER ? STRESS_THUMB_VALUE(i) : STRESS_VALUE(k, i);
}

struct TaskStack {
  unsigned prio;
  uint32_t low, high;  // the stack array's bounds
  int checker;         // -1 for tasks that run no checker
};

class StressTest : public ::testing::TestWithParam<const char*> {};

void CheckFrames(BoardRun& run, const std::vector<TaskStack>& tasks, uint32_t code_end,
                 uint64_t& checked_in_pattern) {
  uint32_t current = run.WordAt("OSTCBCur");
  for (const TaskStack& t : tasks) {
    uint32_t tcb = run.WordAt("OSTCBPrioTbl", 4 * t.prio);
    if (tcb <= 1 || tcb == current) continue;
    SCOPED_TRACE("task of priority " + std::to_string(t.prio));
    uint32_t sp = run.Word(tcb);  // OSTCBStkPtr
    ASSERT_EQ(sp % 4, 0u);
    ASSERT_GE(sp, t.low);
    ASSERT_LE(sp + 17 * 4, t.high);
    uint32_t cpsr = run.Word(sp + 4);
    uint32_t pc = run.Word(sp + 64);
    EXPECT_EQ(cpsr & 0x1F, 0x13u) << "saved CPSR 0x" << std::hex << cpsr;
    EXPECT_GE(pc, 0x30000000u);
    EXPECT_LT(pc, code_end) << std::hex << pc;
    if (t.checker < 0) continue;
    std::string k = std::to_string(t.checker);
    if (pc < run.Symbol("StressPattern" + k + "Begin") ||
        pc >= run.Symbol("StressPattern" + k + "End"))
      continue;
    // Preempted inside the pattern: an interrupt-level frame holding all of it.
    ++checked_in_pattern;
    EXPECT_EQ(cpsr & 0xC0, 0u) << "interrupts were enabled in the task";
    EXPECT_EQ((cpsr & 0x20) != 0, t.checker == STRESS_THUMB_CHECKER)
        << "the checker's state (T bit)";
    for (uint32_t i = 0; i <= 12; ++i) {
      EXPECT_EQ(run.Word(sp + 12 + 4 * i), PatternValue(t.checker, i)) << "R" << i;
    }
    EXPECT_EQ(run.Word(sp + 8), PatternValue(t.checker, 13)) << "LR";
  }
}

TEST_P(StressTest, RegistersFramesAndStacksSurviveMillionsOfInterrupts) {
  BoardRun run(StressImage(GetParam()));
  std::vector<TaskStack> tasks;
  uint32_t stk = run.Symbol("StressStk");
  uint32_t stk_words = run.SymbolSize("StressStk") / 4 / 7;
  const unsigned prios[] = {4, 6, 10, 11, 12, 13, 8};  // the last one checks in Thumb state
  for (int i = 0; i < 7; ++i) {
    tasks.push_back(
        {prios[i], stk + 4 * stk_words * i, stk + 4 * stk_words * (i + 1), i >= 2 ? i - 2 : -1});
  }
  uint32_t idle = run.Symbol("OSTaskIdleStk");
  tasks.push_back({63, idle, idle + run.SymbolSize("OSTaskIdleStk"), -1});
  uint32_t code_end = run.Symbol("__code_end");

  constexpr uint64_t kSlice = 2 * kMs;
  constexpr uint64_t kDuration = STRESS_SECONDS * kSecond;
  uint64_t in_pattern = 0;
  for (uint64_t t = 0; t < kDuration; t += kSlice) {
    ASSERT_EQ(run.Run(kSlice), sim::RunOutcome::TimeReached) << run.FaultReport();
    if (t == 0) continue;  // still starting up
    CheckFrames(run, tasks, code_end, in_pattern);
    if (HasFailure()) FAIL() << "at " << run.machine().NowNs() << " ns";
  }

  uint32_t ticks = run.WordAt("OSTime");
  EXPECT_GE(ticks, STRESS_SECONDS * 15'000u) << "ticks";
  for (uint32_t k = 0; k < 4; ++k) EXPECT_GT(run.WordAt("StressLoops", 4 * k), 1000u) << k;
  EXPECT_GT(run.WordAt("StressThumbLoops"), 1000u) << "Thumb";
  EXPECT_GT(run.WordAt("StressNested"), 1000u);
  EXPECT_GT(run.WordAt("OSCtxSwCtr"), ticks);
  EXPECT_GT(in_pattern, 0u);
  std::printf("%s: %u ticks, %u switches, %llu frames checked inside a pattern\n", GetParam(),
              ticks, run.WordAt("OSCtxSwCtr"), static_cast<unsigned long long>(in_pattern));
}

INSTANTIATE_TEST_SUITE_P(OptimisationLevels, StressTest, ::testing::Values("Os", "O0"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace fwtest
