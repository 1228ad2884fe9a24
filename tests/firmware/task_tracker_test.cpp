// The task tracker on real images: run times, switches, interrupts and stack use as the
// simulator observes them, the stack-overflow stop and the note on writes to the vectors.
#include <gtest/gtest.h>

#include <numeric>

#include "board_run.h"
#include "core/bus.h"
#include "rtos/task_tracker.h"
#include "symbols/symbolizer.h"

namespace fwtest {
namespace {

using namespace sim::rtos;

// The tracker with the symbolizer the simulator gives it.
struct Tracked {
  explicit Tracked(const std::filesystem::path& elf, TrackerOptions options = {})
      : run(elf),
        symbols(run.image(), elf),
        view(*KernelLayout::Find(run.image(), elf), run.image(),
             [this](uint32_t a, std::span<uint8_t> out) {
               return run.machine().bus().DebugRead(a, out);
             }),
        tracker(run.machine(), view, Named(std::move(options), symbols)) {}
  static TrackerOptions Named(TrackerOptions options, const sim::symbols::Symbolizer& symbols) {
    options.symbols = &symbols;
    return options;
  }
  BoardRun run;
  sim::symbols::Symbolizer symbols;
  KernelView view;
  TaskTracker tracker;
};

// Counts what a listener on the machine's events hears of the kernel, from its construction
// to its end.
struct Counter : sim::MachineListener {
  explicit Counter(sim::Machine& machine) : machine(machine) {
    machine.events().Subscribe(*this, sim::MachineEvents::kServiceCalls);
  }
  ~Counter() override { machine.events().Unsubscribe(*this); }
  void OnTaskSwitch(sim::SimTime, uint32_t, uint32_t) override { ++switches; }
  void OnInterruptEnter(sim::SimTime, uint32_t source) override { ++sources[source]; }
  void OnInterruptExit(sim::SimTime) override { ++exits; }
  void OnServiceCall(sim::SimTime, const char* service, const std::string& object) override {
    calls.push_back(std::string(service) + " " + object);
  }
  void OnVectorWrite(sim::SimTime, const std::string& what) override {
    vector_writes.push_back(what);
  }
  sim::Machine& machine;
  unsigned switches = 0, exits = 0;
  std::map<uint32_t, unsigned> sources;
  std::vector<std::string> calls;
  std::vector<std::string> vector_writes;
};

TEST(TaskTracker, RunTimesSwitchesAndStacksOfTheDemonstration) {
  Tracked t(LatencyImage());
  Counter events(t.run.machine());
  t.run.machine().PressButton(1000 * kMs);
  t.run.machine().ReleaseButton(1002 * kMs);
  ASSERT_EQ(t.run.Run(2500 * kMs), sim::RunOutcome::TimeReached) << t.run.FaultReport();
  t.view.Update();
  ASSERT_EQ(t.view.tasks().size(), 3u);

  const uint64_t now = t.tracker.ElapsedNs();
  uint64_t busy = t.tracker.interrupt_ns();
  for (const Task& task : t.view.tasks()) {
    const TaskStats* s = t.tracker.StatsOf(task.tcb);
    ASSERT_NE(s, nullptr) << task.name;
    busy += s->run_ns;
    // Every switch the kernel counted, the simulator saw (the first task is started, not switched
    // to).
    EXPECT_EQ(s->switches_in, task.switches + (task.prio == 2)) << task.name;
    ASSERT_TRUE(task.stack);
    EXPECT_GE(s->lowest_sp, task.stack->bottom) << task.name;
    EXPECT_LT(s->lowest_sp, task.stack->bottom + task.stack->size) << task.name;
  }
  // From the start of multitasking on, every nanosecond belongs to a task or an interrupt.
  const uint64_t start = now - busy;
  EXPECT_GT(start, 0u);
  EXPECT_LT(start, 5 * kMs);
  EXPECT_GT(t.tracker.StatsOf(t.view.tasks()[2].tcb)->run_ns, 2 * kSecond);  // mostly idle

  EXPECT_EQ(events.sources[0], 1u);        // one press: EINT0
  EXPECT_NEAR(events.sources[10], 99, 1);  // 2.5 s of 39.8 Hz ticks: TIMER0
  EXPECT_EQ(events.exits, events.sources[0] + events.sources[10]);
  EXPECT_NE(std::find(events.calls.begin(), events.calls.end(), "OSSemPost mysem"),
            events.calls.end());
  EXPECT_NE(std::find(events.calls.begin(), events.calls.end(), "OSTimeDlyHMSM 0:00:01.000"),
            events.calls.end());
  EXPECT_EQ(events.calls.front(), "OSTaskCreateExt OS_TaskIdle at priority 63");
}

// A task created from C++ code is named by its entry function, as the task list names it.
TEST(TaskTracker, CreateCallNamesTheEntryFunction) {
  Tracked t(TaskFaultsImage());
  Counter events(t.run.machine());
  ASSERT_EQ(t.run.Run(50 * kMs), sim::RunOutcome::TimeReached) << t.run.FaultReport();
  for (const char* call :
       {"OSTaskCreate Grower at priority 5", "OSTaskCreate Sleeper at priority 6"})
    EXPECT_NE(std::find(events.calls.begin(), events.calls.end(), call), events.calls.end())
        << call;
}

// Sets FaultMode once the start-up code has cleared it.
void ChooseFault(BoardRun& run, uint32_t mode) {
  ASSERT_TRUE(run.RunTo("Main", 10 * kMs));
  ASSERT_TRUE(run.machine().bus().DebugWrite(run.Symbol("FaultMode"),
                                             {reinterpret_cast<const uint8_t*>(&mode), 4}));
}

TEST(TaskTracker, StackOverflowStopsAtTheInstructionNamingTheTask) {
  Tracked t(TaskFaultsImage());
  ChooseFault(t.run, 1);
  ASSERT_EQ(t.run.Run(10 * kSecond), sim::RunOutcome::Fault);
  const auto& fault = *t.run.machine().cpu().fault();
  EXPECT_EQ(fault.kind, sim::FaultKind::Imposed);  // by kernel awareness, not the core
  EXPECT_EQ(fault.what.rfind("stack overflow in ", 0), 0u) << fault.what;
  const uint32_t bottom = t.run.Symbol("GrowerStk");
  EXPECT_LT(fault.address, bottom);
  EXPECT_EQ(t.run.machine().cpu().state().r[13], fault.address);  // stopped right after it
  EXPECT_NE(fault.what.find("stack overflow in task 5 \"Grower\""), std::string::npos)
      << fault.what;
  EXPECT_NE(fault.what.find("(GrowerStk)"), std::string::npos) << fault.what;
  // The instruction by its demangled function and source line.
  EXPECT_NE(fault.what.find(" <Recurse(unsigned int)"), std::string::npos) << fault.what;
  EXPECT_NE(fault.what.find("tests/firmware/images/task_faults.cpp:2"), std::string::npos)
      << fault.what;
  const auto hit = t.run.image().SymbolAt(fault.pc);
  ASSERT_TRUE(hit);
  EXPECT_NE(hit->symbol->name.find("Recurse"), std::string::npos);
}

TEST(TaskTracker, StackCheckOffLetsTheOverflowRun) {
  Tracked t(TaskFaultsImage(), {.stack_check = false});
  ChooseFault(t.run, 1);
  ASSERT_EQ(t.run.Run(1 * kSecond), sim::RunOutcome::TimeReached) << t.run.FaultReport();
  t.view.Update();
  const Task* grower = t.view.ByPriority(5);
  ASSERT_NE(grower, nullptr);
  const uint32_t lowest = t.tracker.StatsOf(grower->tcb)->lowest_sp;
  EXPECT_LT(lowest, t.run.Symbol("GrowerStk"));
  EXPECT_GE(lowest, t.run.Symbol("Guard"));
}

TEST(TaskTracker, WriteToTheVectorsIsNotedWithTaskAndPc) {
  Tracked t(TaskFaultsImage(), {.stack_check = true});
  Counter events(t.run.machine());
  const std::vector<std::string>& notes = events.vector_writes;
  ChooseFault(t.run, 2);
  t.run.Run(300 * kMs);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("word 0x00000000 <- 0xe7f000f0 from pc 0x"), std::string::npos)
      << notes[0];
  EXPECT_NE(notes[0].find("in task 5 \"Grower\""), std::string::npos) << notes[0];
  // The storing instruction by its demangled function and source line.
  EXPECT_NE(notes[0].find(" <Grower(void*)+0x"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("task_faults.cpp:40 in task 5"), std::string::npos) << notes[0];
}

}  // namespace
}  // namespace fwtest
