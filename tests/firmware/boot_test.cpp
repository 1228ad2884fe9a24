// Reset sequence, SysInit and TimerStart on the demo image: registers, stacks, data
// regions, LEDs and the tick rate.
#include <gtest/gtest.h>

#include <vector>

#include "board_run.h"
#include "core/arm_state.h"

namespace fwtest {
namespace {

// One expected register word. The word read is ANDed with mask before the compare, so value must
// hold no bit outside mask or the entry can't match.
struct Reg {
  const char* name;
  uint32_t address;
  uint32_t mask;
  uint32_t value;
};

// Uses non-fatal checks, so one run reports every register that differs. The failure text shows
// the whole unmasked word, which also reveals the bits the mask ignores.
void ExpectRegs(BoardRun& run, const std::vector<Reg>& regs) {
  for (const Reg& r : regs) {
    EXPECT_EQ(run.Word(r.address) & r.mask, r.value)
        << r.name << " = 0x" << std::hex << run.Word(r.address);
  }
}

constexpr uint32_t kIrqVector = 0x18;

// Fills the zero-initialised region with a pattern before reset, so that clearing it is
// visible.
void DirtyBss(BoardRun& run) {
  uint32_t start = run.Symbol("__bss_start");
  uint32_t end = run.Symbol("__bss_end");
  std::vector<uint8_t> junk(end - start, 0xA5);
  ASSERT_TRUE(run.machine().bus().DebugWrite(start, junk));
}

// The CPSR's T bit for code starting at `function`: set when it is Thumb code (odd symbol).
uint32_t ThumbBit(BoardRun& run, const std::string& function) {
  return (run.Symbol(function) & 1) ? 0x20 : 0;
}

TEST(Boot, ResetSequenceSetsChipStacksAndDataBeforeMain) {
  BoardRun run(LatencyImage());
  DirtyBss(run);
  run.machine().Reset();
  // An interrupt taken during start-up would stop the run at this breakpoint instead of at Main,
  // and the assertion below would fail.
  run.machine().debug().AddBreakpoint(kIrqVector);
  ASSERT_TRUE(run.RunTo("Main", 10 * kMs)) << run.FaultReport();

  // These are the start-up code's values, before SysInit. MPLLCON, for instance, is 0x0005C042
  // here and 0x000A1031 once SysInit has run.
  ExpectRegs(run, {
                      {"INTMSK", 0x4A000008, ~0u, 0xFFFFFFFF},
                      {"INTSUBMSK", 0x4A00001C, ~0u, 0x3FF},
                      {"WTCON", 0x53000000, ~0u, 0},
                      {"LOCKTIME", 0x4C000000, ~0u, 0x00FFFFFF},
                      {"MPLLCON", 0x4C000004, ~0u, 0x0005C042},
                      {"BWSCON", 0x48000000, ~0u, 0x22111120},
                      {"BANKCON0", 0x48000004, ~0u, 0x700},
                      {"BANKCON5", 0x48000018, ~0u, 0x700},
                      {"BANKCON6", 0x4800001C, ~0u, 0x18005},
                      {"BANKCON7", 0x48000020, ~0u, 0x18005},
                      {"REFRESH", 0x48000024, ~0u, 0x008E0459},
                      {"BANKSIZE", 0x48000028, ~0u, 0x32},
                      {"MRSRB6", 0x4800002C, ~0u, 0x30},
                      {"MRSRB7", 0x48000030, ~0u, 0x30},
                      {"pISR_IRQ", 0x32FFFF18, ~0u, run.Symbol("IsrIRQ")},
                  });

  const sim::ArmState& s = run.machine().cpu().state();
  // 0xD3 is the IRQ and FIQ disable bits (0x80 and 0x40) plus supervisor mode 0x13; with a Thumb
  // Main it becomes 0xF3. The condition flags lie above the masked byte and are not checked.
  EXPECT_EQ(s.cpsr & 0xFF, 0xD3u | ThumbBit(run, "Main"));  // Main may be Thumb code
  // The CPU is in supervisor mode, so r[13] is that mode's own stack pointer. It still has its
  // initial value because Main has not pushed anything yet; the other modes' pointers are read
  // from their banks.
  EXPECT_EQ(s.r[13], 0x32FF5800u);
  EXPECT_EQ(s.Get(sim::Bank::Undefined, 13), 0x32FF5C00u);
  EXPECT_EQ(s.Get(sim::Bank::Abort, 13), 0x32FF6000u);
  EXPECT_EQ(s.Get(sim::Bank::Irq, 13), 0x32FF7000u);
  EXPECT_EQ(s.Get(sim::Bank::Fiq, 13), 0x32FF8000u);

  uint32_t end = run.Symbol("__bss_end");
  uint32_t nonzero = 0;
  // Counts the dirty words so that a failure gives one total instead of a message for each word.
  for (uint32_t a = run.Symbol("__bss_start"); a < end; a += 4) nonzero += run.Word(a) != 0;
  EXPECT_EQ(nonzero, 0u) << "words of zero-initialised data left dirty";
}

// A request raised while the chip is brought up stays pending: nothing is taken before the
// first task's status word enables interrupts.
TEST(Boot, NoInterruptBeforeFirstTask) {
  BoardRun run(LatencyImage());
  ASSERT_TRUE(run.RunTo("CntTimerInt", 10 * kMs)) << run.FaultReport();  // EINT0 armed
  run.machine().PressButton(run.machine().NowNs());
  // Set only after the press, so from here on a taken interrupt ends the run at the vector and the
  // message below shows that pc.
  run.machine().debug().AddBreakpoint(kIrqVector);
  ASSERT_TRUE(run.RunTo("OSStartHighRdy", 10 * kMs))
      << "pc 0x" << std::hex << run.machine().cpu().state().r[15] << " " << run.FaultReport();
  // Bit 0 is EINT0. Without this check the test would also pass if the press had never reached the
  // interrupt controller.
  EXPECT_NE(run.Word(0x4A000000) & 1, 0u) << "the press is pending in SRCPND";
}

TEST(Boot, SysInitLeavesTheBoardReadyWithInterruptsOff) {
  BoardRun run(LatencyImage());
  ASSERT_TRUE(run.RunTo("OSInit", 10 * kMs)) << run.FaultReport();
  // The GPFCON mask 0xFF0F skips pins 2 and 3. The value 0x5502 makes pin 0 the EINT0 input (field
  // 2) and pins 4 to 7 outputs (field 1 each). INTMSK has just bit 0 clear, so EINT0 is the one
  // unmasked source.
  ExpectRegs(run, {
                      {"CLKDIVN", 0x4C000014, ~0u, 3},
                      {"MPLLCON", 0x4C000004, ~0u, 0x000A1031},
                      {"INTMOD", 0x4A000004, ~0u, 0},
                      {"INTMSK", 0x4A000008, ~0u, 0xFFFFFFFE},
                      {"pISR_EINT0", 0x32FFFF20, ~0u, run.Symbol("EInt0Isr")},
                      {"GPFCON", 0x56000050, 0xFF0F, 0x5502},
                      {"GPFUP", 0x56000058, 0xFF, 0xF0},
                      {"EXTINT0", 0x56000088, 0xF, 2},
                      {"TCFG0", 0x51000000, ~0u, 0},
                      {"TCFG1", 0x51000004, ~0u, 0},
                      {"TCON", 0x51000008, ~0u, 0xA000},
                      {"TCNTB2", 0x51000024, ~0u, 0xFFFF},
                      {"TCMPB2", 0x51000028, ~0u, 0},
                      {"GPHCON", 0x56000070, 0xFF, 0xAA},
                      {"GPHUP", 0x56000078, 0xFF, 0xFF},
                      {"ULCON0", 0x50000000, ~0u, 3},
                      {"UCON0", 0x50000004, ~0u, 0x245},
                      {"UFCON0", 0x50000008, ~0u, 0},
                      {"UMCON0", 0x5000000C, ~0u, 0},
                      {"UBRDIV0", 0x50000028, ~0u, 27},
                  });
  EXPECT_EQ(run.machine().cpu().state().cpsr & 0xC0, 0xC0u);
  EXPECT_EQ(run.machine().Leds(), 0xF);
  sim::ClockFrequencies clocks = run.machine().Clocks();
  // From the 12 MHz crystal, MPLLCON 0x000A1031 gives (161 + 8) * 12 / ((3 + 2) * 2) = 202.8 MHz.
  // CLKDIVN 3 then divides by four for PCLK, 50.7 MHz.
  EXPECT_EQ(clocks.fclk_hz, 202'800'000u);
  EXPECT_EQ(clocks.pclk_hz, 50'700'000u);
}

TEST(Boot, TimerStartRunsTheTickAndLedsStayLitUntilTask1Runs) {
  BoardRun run(LatencyImage());
  ASSERT_TRUE(run.RunTo("Task1", 10 * kMs)) << run.FaultReport();
  EXPECT_EQ(run.machine().Leds(), 0xF);
  ASSERT_TRUE(run.RunTo("OSSemCreate", 10 * kMs)) << run.FaultReport();  // right after TimerStart
  // TCON keeps SysInit's 0xA000 and gains timer 0's start and auto-reload bits (0x9). INTMSK now
  // has bit 10, timer 0, clear as well as bit 0, and the handler slot follows from that number:
  // 0x32FFFF20 + 4 * 10 = 0x32FFFF48.
  ExpectRegs(run, {
                      {"TCON", 0x51000008, ~0u, 0xA009},
                      {"TCFG0", 0x51000000, ~0u, 0xFF},
                      {"TCFG1", 0x51000004, ~0u, 3},
                      {"TCNTB0", 0x5100000C, ~0u, 310},
                      {"TCMPB0", 0x51000010, ~0u, 0},
                      {"INTMSK", 0x4A000008, ~0u, 0xFFFFFBFE},
                      {"pISR_TIMER0", 0x32FFFF48, ~0u, run.Symbol("OSTickISR")},
                  });
  EXPECT_EQ(run.machine().Leds(), 0xF);
}

// Main's two tasks get their first frames below the top of their stacks (the top word
// itself is left alone), and the first task starts from its frame in supervisor mode with
// interrupts enabled and the frame's register values.
TEST(Boot, FirstTaskStartsFromItsInitialFrame) {
  BoardRun run(LatencyImage());
  constexpr uint32_t kStackSize = 4096;
  constexpr uint32_t kMarker = 0x5EA1ED00;
  // The markers must be written between start-up and the creation of the tasks, so that a frame
  // reaching into the top word would overwrite them.
  ASSERT_TRUE(run.RunTo("Main", 10 * kMs)) << run.FaultReport();
  struct Task {
    const char* entry;
    const char* stack;
    unsigned prio;
  };
  const Task tasks[] = {{"Task1", "Task1Stack", 2}, {"Task2", "Task2Stack", 3}};
  // The stack size counts words, so the top word lies 4 * 4095 = 16380 bytes above the stack's
  // start.
  auto top_of = [&](const Task& t) { return run.Symbol(t.stack) + 4 * (kStackSize - 1); };
  for (const Task& t : tasks) {
    std::vector<uint8_t> marker;
    // Lowest byte first, so that the little-endian word reads back as kMarker.
    for (int shift = 0; shift < 32; shift += 8)
      marker.push_back(static_cast<uint8_t>(kMarker >> shift));
    ASSERT_TRUE(run.machine().bus().DebugWrite(top_of(t), marker));
  }
  ASSERT_TRUE(run.RunTo("OSStartHighRdy", 10 * kMs)) << run.FaultReport();
  for (const Task& t : tasks) {
    SCOPED_TRACE(t.entry);
    uint32_t top = top_of(t);
    uint32_t tcb = run.WordAt("OSTCBPrioTbl", 4 * t.prio);
    // The first word of a task's control block is its saved stack pointer.
    uint32_t sp = run.Word(tcb);
    // Fatal, because the frame words below are read relative to sp. A frame is 17 words, so sp is
    // 68 bytes below the top.
    ASSERT_EQ(sp, top - 17 * 4);
    // From the lowest address up: two status words, of which the second alone carries the Thumb
    // bit, the entry address, R0 to R12, and the entry address again, 17 in all.
    std::vector<uint32_t> expected{0x13, 0x13 | ThumbBit(run, t.entry), run.Symbol(t.entry), 0};
    for (uint32_t r = 1; r <= 12; ++r) expected.push_back(r);
    expected.push_back(run.Symbol(t.entry));
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(run.Word(sp + 4 * i), expected[i]) << "word " << i;
    EXPECT_EQ(run.Word(top), kMarker) << "the top of stack is not part of the frame";
  }

  uint32_t task1_tcb = run.WordAt("OSTCBPrioTbl", 4 * 2);
  ASSERT_TRUE(run.RunTo("Task1", 10 * kMs)) << run.FaultReport();
  const sim::ArmState& s = run.machine().cpu().state();
  EXPECT_EQ(s.cpsr, 0x13u | ThumbBit(run, "Task1"))
      << "supervisor mode, interrupts enabled, flags clear";
  EXPECT_EQ(s.r[0], 0u);
  for (int r = 1; r <= 12; ++r) EXPECT_EQ(s.r[r], static_cast<uint32_t>(r)) << "R" << r;
  // Loading the frame has popped all 17 words, which brings the stack pointer back to the
  // untouched top word.
  EXPECT_EQ(s.r[13], top_of(tasks[0]));
  EXPECT_EQ(s.r[14], run.Symbol("Task1"));
  EXPECT_EQ(run.Byte(run.Symbol("OSRunning")), 1u);
  EXPECT_EQ(run.WordAt("OSTCBCur"), task1_tcb);
  EXPECT_EQ(run.WordAt("OSTCBHighRdy"), task1_tcb);
}

TEST(Boot, IdleBoardShowsLed0AloneAndSendsNothing) {
  BoardRun run(LatencyImage());
  ASSERT_EQ(run.Run(kSecond / 2), sim::RunOutcome::TimeReached) << run.FaultReport();
  EXPECT_EQ(run.machine().Leds(), 0x1);
  EXPECT_EQ(run.Serial(), "");
}

TEST(Boot, TickRunsAtAbout40Hz) {
  BoardRun run(LatencyImage());
  // The first second covers start-up, so the count below spans five seconds of steady ticking.
  ASSERT_EQ(run.Run(kSecond), sim::RunOutcome::TimeReached) << run.FaultReport();
  uint32_t before = run.WordAt("OSTime");
  ASSERT_EQ(run.Run(5 * kSecond), sim::RunOutcome::TimeReached) << run.FaultReport();
  uint32_t ticks = run.WordAt("OSTime") - before;
  // PCLK / 256 / 16 / 311 = 39.8 Hz.
  EXPECT_NEAR(ticks, 5 * 40, 3);
}

}  // namespace
}  // namespace fwtest
