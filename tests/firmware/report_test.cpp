// The latency demonstration end to end: push-button presses and the serial reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "board_run.h"
#include "core/arm_state.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"

namespace fwtest {
namespace {

struct Report {
  uint32_t latency;
  uint32_t read_cost;
};

constexpr size_t kReportLength = 44;  // 8 + ",\r\n ldr instruction time:" + 8 + ",\r\n"

// The reports that make up `text` exactly, or nothing if it is anything else.
std::optional<std::vector<Report>> ParseReports(const std::string& text) {
  static const std::regex one("([0-9A-F]{8}),\r\n ldr instruction time:([0-9A-F]{8}),\r\n");
  std::vector<Report> reports;
  for (size_t at = 0; at < text.size(); at += kReportLength) {
    std::smatch m;
    std::string piece = text.substr(at, kReportLength);
    if (!std::regex_match(piece, m, one)) return std::nullopt;
    reports.push_back({static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                       static_cast<uint32_t>(std::stoul(m[2], nullptr, 16))});
  }
  return reports;
}

bool IsHex8(const std::string& s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

// Boots the demo and lets it settle: Task1 waits, Task2 delays, the idle task runs.
struct Demo {
  BoardRun run{LatencyImage()};
  Demo() { EXPECT_EQ(run.Run(kSecond), sim::RunOutcome::TimeReached) << run.FaultReport(); }
  void Press(uint64_t at_ns, sim::Bounce bounce = {}) {
    run.machine().PressButton(at_ns, bounce);
    run.machine().ReleaseButton(at_ns + 50 * kMs);
  }
  void RunTo(uint64_t at_ns) {
    ASSERT_EQ(run.Run(at_ns - run.machine().NowNs()), sim::RunOutcome::TimeReached)
        << run.FaultReport();
  }
};

// Where the press lands decides nothing about the report: from the idle task or from Task2
// (caught right as it calls its delay), OSIntExit switches to Task1.
TEST(Report, OnePressGivesOneReportOfPlausibleDeterministicLatency) {
  std::string first_run;
  for (bool in_task2 : {false, true}) {
    SCOPED_TRACE(in_task2 ? "press in Task2" : "press in the idle task");
    Demo demo;
    if (in_task2) {
      ASSERT_TRUE(demo.run.RunTo("OSTimeDlyHMSM", 2 * kSecond));
    }
    uint64_t t = demo.run.machine().NowNs();
    demo.Press(t);
    demo.RunTo(t + 500 * kMs);
    auto reports = ParseReports(demo.run.Serial());
    ASSERT_TRUE(reports) << "serial: " << demo.run.Serial();
    ASSERT_EQ(reports->size(), 1u) << demo.run.Serial();
    // A few hundred core cycles from the timer start to Task1's read; one count is 8 cycles.
    EXPECT_GT((*reports)[0].latency, 0u);
    EXPECT_LT((*reports)[0].latency, 0x200u);
    EXPECT_LE((*reports)[0].read_cost, 2u);
    if (!in_task2) {
      Demo again;
      again.Press(t);
      again.RunTo(t + 500 * kMs);
      EXPECT_EQ(again.run.Serial(), demo.run.Serial()) << "same press, same report";
      std::printf("latency: %u timer counts (%.0f ns)\n", (*reports)[0].latency,
                  (*reports)[0].latency * 2e9 / again.run.machine().Clocks().pclk_hz);
    }
  }
}

// The demonstration with the instruction cache on from Main (CP15 I, as a loader could leave
// it): the same report, deterministic, with a shorter latency, since fetches that hit stall
// nothing.
TEST(Report, InstructionCacheShortensTheLatency) {
  auto latency = [](bool icache) -> uint32_t {
    BoardRun run{LatencyImage()};
    EXPECT_TRUE(run.RunTo("Main", 10 * kMs)) << run.FaultReport();
    sim::Cpu& cpu = run.machine().cpu();
    if (icache) cpu.SetControlRegister(cpu.cp15().control | 1u << 12);
    EXPECT_EQ(run.Run(kSecond), sim::RunOutcome::TimeReached) << run.FaultReport();
    const uint64_t t = run.machine().NowNs();
    run.machine().PressButton(t);
    run.machine().ReleaseButton(t + 50 * kMs);
    EXPECT_EQ(run.Run(500 * kMs), sim::RunOutcome::TimeReached) << run.FaultReport();
    const auto reports = ParseReports(run.Serial());
    EXPECT_TRUE(reports && reports->size() == 1) << run.Serial();
    return reports && !reports->empty() ? (*reports)[0].latency : 0;
  };
  const uint32_t off = latency(false);
  const uint32_t on = latency(true);
  EXPECT_GT(on, 0u);
  EXPECT_LT(on, off);
  EXPECT_EQ(latency(true), on) << "deterministic";
  std::printf("latency: %u timer counts with the caches off, %u with the instruction cache on\n",
              off, on);
}

// The road of one press, register by register: the trampoline hands the interrupted task's
// stack pointer to IRQ mode and reaches EInt0Isr through IsrIRQ with every register as the
// core left it; the switch to Task1 turns the routine's saved registers into the interrupted
// task's frame where they lie (three words added below), and that task later resumes at
// the interrupted instruction with all of it.
TEST(Report, PressPathKeepsRegistersAndTheFrameStaysInPlace) {
  Demo demo;
  BoardRun& run = demo.run;
  sim::Cpu& cpu = run.machine().cpu();
  constexpr uint32_t kIntPnd = 0x4A000010;
  constexpr int kIrq = static_cast<int>(sim::Bank::Irq);
  demo.Press(run.machine().NowNs());
  do {  // a tick may come first
    ASSERT_TRUE(run.RunTo("HandlerIRQ", 100 * kMs)) << run.FaultReport();
  } while ((run.Word(kIntPnd) & 1) == 0);
  const sim::ArmState at_irq = cpu.state();
  const uint32_t task_tcb = run.WordAt("OSTCBCur");
  const uint32_t task_sp = at_irq.Get(sim::Bank::Supervisor, 13);
  const uint32_t task_lr = at_irq.Get(sim::Bank::Supervisor, 14);
  const uint32_t task_cpsr = at_irq.spsr[kIrq];
  ASSERT_EQ(task_cpsr & 0xDF, 0x13u)
      << "a task in supervisor mode (ARM or Thumb state), interrupts enabled";

  for (const char* where : {"IsrIRQ", "EInt0Isr"}) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(run.RunTo(where, 1 * kMs)) << run.FaultReport();
    const sim::ArmState& s = cpu.state();
    EXPECT_EQ(s.cpsr, 0xD2u);
    EXPECT_EQ(s.r[13], task_sp) << "IRQ mode works on the task's stack";
    EXPECT_EQ(s.r[14], at_irq.r[14]);
    EXPECT_EQ(s.spsr[kIrq], task_cpsr);
    for (int r = 0; r <= 12; ++r) EXPECT_EQ(s.r[r], at_irq.r[r]) << "R" << r;
    EXPECT_EQ(run.Word(0x28), task_sp) << "SP_SVC";
  }

  ASSERT_TRUE(run.RunTo("Uart_SendUWord32", 1 * kMs)) << run.FaultReport();  // Task1 reports
  EXPECT_EQ(run.WordAt("OSTCBCur"), run.WordAt("OSTCBPrioTbl", 4 * 2));
  EXPECT_EQ(run.Byte(run.Symbol("OSPrioCur")), 2u);
  const uint32_t sp = run.Word(task_tcb);
  ASSERT_EQ(sp, task_sp - 17 * 4) << "the frame ends right below the task's stack pointer";
  EXPECT_EQ(run.Word(sp), task_cpsr) << "SPSR word";
  EXPECT_EQ(run.Word(sp + 4), task_cpsr) << "CPSR word";
  EXPECT_EQ(run.Word(sp + 8), task_lr) << "LR word";
  for (uint32_t r = 0; r <= 12; ++r) EXPECT_EQ(run.Word(sp + 12 + 4 * r), at_irq.r[r]) << "R" << r;
  const uint32_t resume = at_irq.r[14] - 4;
  EXPECT_EQ(run.Word(sp + 64), resume) << "PC word";

  // Other tasks may pass the same instruction first (shared kernel code).
  sim::CpuDebug& debug = run.machine().debug();
  debug.AddBreakpoint(resume);
  int passes = 0;
  do {
    ASSERT_EQ(run.Run(2 * kSecond), sim::RunOutcome::Breakpoint) << run.FaultReport();
  } while (run.WordAt("OSTCBCur") != task_tcb && ++passes < 1000);
  debug.RemoveBreakpoint(resume);
  const sim::ArmState& back = cpu.state();
  EXPECT_EQ(back.cpsr, task_cpsr);
  EXPECT_EQ(back.r[13], task_sp);
  EXPECT_EQ(back.r[14], task_lr);
  for (int r = 0; r <= 12; ++r) EXPECT_EQ(back.r[r], at_irq.r[r]) << "R" << r;
}

TEST(Report, LedsGoDarkForTheReportAndLed0ReturnsWithinASecond) {
  Demo demo;
  uint64_t t = demo.run.machine().NowNs();
  demo.Press(t);
  demo.RunTo(t + 1500 * kMs);
  const auto& leds = demo.run.LedHistory();
  auto dark = std::find_if(leds.begin(), leds.end(),
                           [&](const LedChange& c) { return c.at_ns >= t && c.lit == 0; });
  ASSERT_NE(dark, leds.end());
  auto back = std::find_if(dark, leds.end(), [](const LedChange& c) { return c.lit == 1; });
  ASSERT_NE(back, leds.end());
  EXPECT_LE(back->at_ns - dark->at_ns, kSecond + 25 * kMs);
  EXPECT_EQ(demo.run.machine().Leds(), 1);
}

// A second press while Task1 is still sending: EInt0Isr's own 8 digits (the raw count)
// land inside the first report, and Task1 reports again at once. The second press came
// before Task1 stopped the timer, so that report shows the counts up to the stop and a read
// cost of 0.
TEST(Report, PressDuringAReportPrintsInsideItAndReportsAgain) {
  Demo demo;
  uint64_t t = demo.run.machine().NowNs();
  demo.run.machine().PressButton(t);
  demo.run.machine().ReleaseButton(t + 1 * kMs);
  demo.run.machine().PressButton(t + 5 * kMs);  // a report takes about 12 ms
  demo.run.machine().ReleaseButton(t + 50 * kMs);
  demo.RunTo(t + 500 * kMs);
  const std::string& out = demo.run.Serial();
  ASSERT_EQ(out.size(), 2 * kReportLength + 8) << out;
  bool found = false;
  for (size_t i = 1; i + 8 < kReportLength && !found; ++i) {
    std::string digits = out.substr(i, 8);
    std::string rest = out.substr(0, i) + out.substr(i + 8);
    auto reports = ParseReports(rest);
    if (!IsHex8(digits) || !reports) continue;
    found = true;
    ASSERT_EQ(reports->size(), 2u);
    EXPECT_GE(std::stoul(digits, nullptr, 16), 0xF000u) << "timer just restarted: " << digits;
    EXPECT_LT((*reports)[0].latency, 0x200u);
    EXPECT_EQ((*reports)[1].read_cost, 0u);
    EXPECT_LE((*reports)[1].latency, 0xFFFFu);
  }
  EXPECT_TRUE(found) << "no 8-digit insert that leaves two reports: " << out;
}

// Contact bounce: every falling edge is a press, and none is lost. The later edges come
// while Task1 sends its first report, so each shows EInt0Isr's 8 digits there too. (Edges
// closer together than EInt0Isr's own output, about 2.2 ms, would merge in the interrupt
// controller's single pending bit: the routine sends with interrupts off.)
TEST(Report, BounceGivesOneReportPerFallingEdge) {
  Demo demo;
  uint64_t t = demo.run.machine().NowNs();
  constexpr unsigned kBounces = 2;  // 1 + 2 falling edges, 6 ms apart
  demo.Press(t, sim::Bounce{kBounces, 3 * kMs});
  demo.RunTo(t + 500 * kMs);
  const std::string& out = demo.run.Serial();
  EXPECT_EQ(std::count(out.begin(), out.end(), ','), 2 * (1 + kBounces)) << out;
  ASSERT_EQ(out.size(), (1 + kBounces) * kReportLength + kBounces * 8) << out;
  EXPECT_TRUE(ParseReports(out.substr(kReportLength + kBounces * 8))) << out;
}

// A press that is pending when Task1 first enables interrupts comes before mysem exists:
// it is dropped (no report, no write through a null semaphore), and later presses work.
TEST(Report, PressBeforeTheSemaphoreExistsIsIgnored) {
  BoardRun run(LatencyImage());
  uint32_t vectors = run.Word(0);
  ASSERT_TRUE(run.RunTo("OSInit", 10 * kMs));  // the push-button is armed
  run.machine().PressButton(run.machine().NowNs());
  run.machine().ReleaseButton(run.machine().NowNs() + 10 * kMs);
  ASSERT_TRUE(run.RunTo("EInt0Isr", 10 * kMs)) << run.FaultReport();
  EXPECT_EQ(run.WordAt("mysem"), 0u) << "the press is served before Task1 creates mysem";
  ASSERT_EQ(run.Run(kSecond), sim::RunOutcome::TimeReached) << run.FaultReport();
  EXPECT_EQ(run.Serial(), "");
  EXPECT_EQ(run.Word(0), vectors);
  EXPECT_NE(run.WordAt("mysem"), 0u);
  EXPECT_EQ(run.machine().Leds(), 1);

  run.machine().PressButton(run.machine().NowNs());
  ASSERT_EQ(run.Run(500 * kMs), sim::RunOutcome::TimeReached) << run.FaultReport();
  auto reports = ParseReports(run.Serial());
  ASSERT_TRUE(reports) << run.Serial();
  EXPECT_EQ(reports->size(), 1u);
}

}  // namespace
}  // namespace fwtest
