// What ran, as slices, from task switches and interrupt routines.
#include "rtos/run_slices.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim::rtos {
namespace {

using Kind = RunSlices::Slice::Kind;

struct Ran {
  Kind kind;
  uint32_t tcb, source;
  uint64_t from, to;
  bool operator==(const Ran&) const = default;
};

class RunSlicesTest : public ::testing::Test {
 protected:
  std::vector<Ran> ran;
  RunSlices slices{[this](const RunSlices::Slice& s) { ran.push_back({s.kind, s.tcb, s.source, s.from_ns, s.to_ns}); }};
};

// Start-up, a task, an interrupt that switches to another task on its way out (the slice
// names the task it interrupted), and the end inside a second routine.
TEST_F(RunSlicesTest, StartUpTasksAndInterruptsEachEndOnce) {
  slices.Enter(5, 10);  // before multitasking: start-up is interrupted
  slices.Exit(7);
  slices.Switch(20, 0xA0);
  slices.Enter(30, 3);
  slices.Switch(32, 0xB0);  // OSIntCtxSw inside the routine
  slices.Exit(35);
  EXPECT_EQ(slices.running(), 0xB0u);
  slices.Enter(50, 4);
  EXPECT_TRUE(slices.in_interrupt());
  EXPECT_EQ(slices.source(), 4u);
  slices.Close(60);
  const std::vector<Ran> expected = {
      {Kind::StartUp, 0, 0, 0, 5},        {Kind::Interrupt, 0, 10, 5, 7},     {Kind::StartUp, 0, 0, 7, 20},
      {Kind::Task, 0xA0, 0, 20, 30},      {Kind::Interrupt, 0xA0, 3, 30, 35}, {Kind::Task, 0xB0, 0, 35, 50},
      {Kind::Interrupt, 0xB0, 4, 50, 60},
  };
  EXPECT_EQ(ran, expected);
}

// A power-on reset in a routine ends it there; start-up follows, with no task running.
TEST_F(RunSlicesTest, ARestartInARoutineEndsItAndStartsUpAgain) {
  slices.Switch(10, 0xA0);
  slices.Enter(20, 3);
  slices.Close(25);
  slices.Restart(25);
  EXPECT_FALSE(slices.in_interrupt());
  EXPECT_EQ(slices.running(), 0u);
  slices.Exit(27);  // a return the reset cut off is none
  slices.Switch(40, 0xC0);
  const std::vector<Ran> expected = {
      {Kind::StartUp, 0, 0, 0, 10},
      {Kind::Task, 0xA0, 0, 10, 20},
      {Kind::Interrupt, 0xA0, 3, 20, 25},
      {Kind::StartUp, 0, 0, 25, 40},
  };
  EXPECT_EQ(ran, expected);
}

}  // namespace
}  // namespace sim::rtos
