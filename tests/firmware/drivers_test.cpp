// Board drivers through the drivers image's fixed transcript.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "board_run.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"

namespace fwtest {
namespace {

const std::string kTranscript =
    "<>"            // empty string: nothing
    "<\r\n>"        // line feed: carriage return first
    "<\r>"          // carriage return alone
    "<a\r\nb\r\n>"  // two line feeds in a string
    "<00000000>"
    "<FFFFFFFF>"
    "<000001F2>"
    "<-42|ok|beef>"
    "<" +
    std::string(255, '0') +  // "%0300d" of 7: 299 zeros and a 7, the first 255 sent
    ">"
    "<no heap>";  // the C library's allocator gets no memory

TEST(Drivers, TranscriptLedsTimersAndReceive) {
  BoardRun run(DriversImage());
  ASSERT_EQ(run.Run(200 * kMs), sim::RunOutcome::TimeReached) << run.FaultReport();
  ASSERT_EQ(run.WordAt("DriversDone"), 1u) << "serial so far: " << run.Serial();
  EXPECT_EQ(run.Serial(), kTranscript);
  EXPECT_EQ(run.machine().Leds(), 0x2) << "Led_Display(0x12) lights LED 1 alone";
  EXPECT_EQ(run.WordAt("DriversTconStarted"), 0xA009u);
  EXPECT_EQ(run.Word(0x51000008), 0xA008u) << "TimerEnd stops timer 0 only";

  // Uart_Getch waits for each byte; the echo turns the line feed into CR LF.
  run.machine().SerialInput("Z\n");
  ASSERT_EQ(run.Run(5 * kMs), sim::RunOutcome::TimeReached) << run.FaultReport();
  EXPECT_EQ(run.WordAt("DriversDone"), 2u);
  EXPECT_EQ(run.Serial(), kTranscript + "<Z\r\n>");
}

// Every call of Delay, timed in core cycles from entry to return: each unit runs its 400
// loop passes (at least two instructions each), and a count of 0 or less returns at once.
TEST(Drivers, DelayRunsItsLoopPasses) {
  BoardRun run(DriversImage());
  sim::Cpu& cpu = run.machine().cpu();
  sim::CpuDebug& debug = run.machine().debug();
  const uint32_t delay = run.Symbol("Delay");
  std::map<int32_t, uint64_t> longest, shortest;
  debug.AddBreakpoint(delay);
  while (run.Run(200 * kMs) == sim::RunOutcome::Breakpoint && cpu.state().r[15] == delay) {
    const int32_t units = static_cast<int32_t>(cpu.state().r[0]);
    const uint32_t back = cpu.state().r[14];
    const uint64_t start = run.machine().Cycles();
    debug.RemoveBreakpoint(delay);  // the compiled loop may branch back to the entry
    debug.AddBreakpoint(back);
    ASSERT_EQ(run.Run(10 * kMs), sim::RunOutcome::Breakpoint) << run.FaultReport();
    ASSERT_EQ(cpu.state().r[15], back);
    debug.RemoveBreakpoint(back);
    debug.AddBreakpoint(delay);
    const uint64_t cycles = run.machine().Cycles() - start;
    longest[units] = std::max(longest[units], cycles);
    shortest[units] = shortest.count(units) ? std::min(shortest[units], cycles) : cycles;
  }
  debug.RemoveBreakpoint(delay);
  ASSERT_TRUE(shortest.count(10)) << "Uart_SendByte waits with Delay(10)";
  EXPECT_GE(shortest[10], 10u * 400 * 2);
  for (int32_t units : {0, -5}) {
    ASSERT_TRUE(longest.count(units)) << units;
    EXPECT_LT(longest[units], 400u) << "Delay(" << units << ") loops";
  }
}

}  // namespace
}  // namespace fwtest
