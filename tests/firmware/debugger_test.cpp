// The firmware images under gdb-multiarch, as a user debugs them: the simulator started
// with --gdb, gdb in batch mode against it. Backtraces through interrupts and task
// switches end at the task function; address 0 is the start-up code, not a function the
// linker dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "board_run.h"
#include "gdb_batch.h"
#include "loader/image.h"
#include "process.h"

namespace fwtest {
namespace {

// The simulator serving `image` on a free port, until gdb kills or detaches it.
class SimulatorWithGdb {
 public:
  SimulatorWithGdb(const std::filesystem::path &image, const std::vector<std::string> &options)
      : sim_(Argv(image, options), Streams()) {
    // "s3c2410-sim: waiting for GDB on 127.0.0.1:PORT"
    sim_.Await("\n");
    std::smatch m;
    const std::string &err = sim_.err_text();
    if (std::regex_search(err, m, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) port_ = std::stoi(m[1]);
  }
  // Normally ending already, gdb having killed the target: its output files are written by
  // then. Its standard error is read to the end, so that its last lines do not meet a
  // closed pipe.
  ~SimulatorWithGdb() { Wait(); }

  int port() const { return port_; }
  // Its exit code, once it has ended, and all it said on standard error.
  int Wait() { return code_ = code_ >= 0 ? code_ : sim_.Wait(std::chrono::seconds(5)); }
  const std::string &err() const { return sim_.err_text(); }

 private:
  static std::vector<std::string> Argv(const std::filesystem::path &image,
                                       const std::vector<std::string> &options) {
    std::vector<std::string> argv{SimulatorPath().string(), image.string(), "--gdb", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }
  static test_support::Streams Streams() {
    test_support::Streams s;
    s.err = test_support::Stream::Pipe();
    return s;
  }
  test_support::Process sim_;
  int port_ = 0;
  int code_ = -1;
};

// Runs gdb-multiarch in batch mode on `image` against a fresh simulator started with `image`
// and `options`; all its output.
std::string RunGdb(const std::filesystem::path &image, const std::vector<std::string> &commands,
                   const std::vector<std::string> &options = {}) {
  SimulatorWithGdb sim(image, options);
  if (sim.port() == 0) return "<the simulator did not start its GDB server>";
  std::vector<std::string> all = commands;
  all.push_back("kill");
  return test_support::RunGdbBatch(sim.port(), image.string(), all);
}

// The backtraces in gdb's output: each a list of frame lines ("#0  ...").
std::vector<std::vector<std::string>> Backtraces(const std::string &out) {
  std::vector<std::vector<std::string>> traces;
  bool in_trace = false;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("#0 ", 0) == 0) {
      traces.emplace_back();
      in_trace = true;
    }
    if (in_trace && line.rfind('#', 0) == 0) {
      traces.back().push_back(line);
    } else if (in_trace && line.find("Backtrace stopped") != std::string::npos) {
      traces.back().push_back(line);  // never an acceptable end
    } else {
      in_trace = false;
    }
  }
  return traces;
}

struct BacktraceCase {
  const char *name;
  std::filesystem::path image;
  std::vector<std::string> commands;  // each `bt` is checked
  std::vector<std::string> tasks;     // the task functions a backtrace may end in
  size_t backtraces;
};

// Every task as the first one starts, the others still at their entry instruction (which
// their own first frame holds), then breakpoints in the kernel reached from tasks, from the
// tick interrupt (which lands in whatever task runs, the idle task's critical sections
// included) and in the task switch.
TEST(Debugger, BacktracesEndAtTheTaskFunction) {
  const BacktraceCase cases[] = {
      {"demo",
       LatencyImage(),
       {"break Task1", "continue", "thread apply all bt", "delete",
        // The incoming task at its frame's PC: Task1 from OSStartHighRdy, Task2 and the idle
        // task at their first instruction, then Task1 again where it was switched out.
        "break OSRestoreFrame", "monitor reset", "continue", "bt", "continue", "bt", "continue",
        "bt", "continue", "bt", "delete", "break OSTimeTick", "continue", "bt", "continue", "bt",
        "continue", "bt", "continue", "bt", "delete", "break OSTimeDly", "continue", "bt", "delete",
        "break Led_Display", "continue", "bt", "continue", "bt", "delete", "break OSSemPost",
        "monitor press", "continue", "bt"},
       {"Task1", "Task2", "OS_TaskIdle"},
       15},
      {"two tasks",
       TasksImage(),
       {"break Consumer",
        "continue",
        "thread apply all bt",
        "delete",
        "break OSQPost",
        "continue",
        "bt",
        "delete",
        "break OSQPend",
        "continue",
        "bt",
        "delete",
        "break OS_TASK_SW",
        "continue",
        "bt",
        "continue",
        "bt",
        "delete",
        "break OSTimeTick",
        "continue",
        "bt",
        "continue",
        "bt",
        "continue",
        "bt",
        "delete",
        "break OSIntExit",
        "continue",
        "bt"},
       {"Producer", "Consumer", "OS_TaskIdle"},
       11},
      // Inside the unoptimised prologue, where LR is saved before the frame pointer is set.
      {"prologue",
       UnoptimisedImage("examples/tasks.elf"),
       {"break *Consumer+4", "break *Producer+8", "continue", "bt", "continue", "bt"},
       {"Producer", "Consumer"},
       2},
  };
  for (const BacktraceCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = RunGdb(c.image, c.commands);
    SCOPED_TRACE(out);
    const auto traces = Backtraces(out);
    EXPECT_EQ(traces.size(), c.backtraces);
    for (const auto &trace : traces) {
      // The task function, then the port's landmark every task ends in.
      ASSERT_GE(trace.size(), 2u);
      EXPECT_TRUE(
          std::regex_search(trace.back(), std::regex("^#[0-9]+ +0x[0-9a-f]+ in OS_TaskEntry \\(")))
          << "ends in: " << trace.back();
      const std::string &task_frame = trace[trace.size() - 2];
      bool at_task = false;
      for (const std::string &task : c.tasks) {
        at_task |= std::regex_search(task_frame,
                                     std::regex("^#[0-9]+ +(0x[0-9a-f]+ in )?" + task + " \\("));
      }
      EXPECT_TRUE(at_task) << "below the task entry: " << task_frame;
      for (const std::string &frame : trace) {
        EXPECT_EQ(frame.find("??"), std::string::npos) << frame;
        EXPECT_EQ(frame.find("0x00000000"), std::string::npos) << frame;
      }
    }
  }
}

// A task function's frame is an ordinary one, however its backtrace ends: its arguments and
// locals (on the stack in the unoptimised image) can be read and their addresses taken.
TEST(Debugger, TaskFunctionLocalsAreReadable) {
  const std::string out = RunGdb(UnoptimisedImage("examples/tasks.elf"),
                                 {"break tasks.cpp:45", "continue", "info locals", "info args",
                                  "print &received", "continue", "info locals"});
  SCOPED_TRACE(out);
  EXPECT_EQ(out.find("unavailable"), std::string::npos);
  const char *expected[] = {"n = 1\nreceived = 0\nerr = 0 ", "ppdata = 0x0", "= (int *) 0x",
                            "<ConsumerStack+", "n = 2\nreceived = 1\n"};
  test_support::ExpectInOrder(out, expected);
}

// Functions --gc-sections drops keep debug information; it must not claim address 0, but
// the kept-apart section outside the memory map (OSVersion is never called).
TEST(Debugger, AddressZeroIsTheStartUpCode) {
  for (const auto &image : {LatencyImage(), TasksImage()}) {
    SCOPED_TRACE(image);
    const std::string out = RunGdb(image, {"info symbol 0", "x/i 0", "info line *0",
                                           "print (void *)8", "info line OSVersion"});
    SCOPED_TRACE(out);
    EXPECT_NE(out.find("_start in section .startup"), std::string::npos);
    EXPECT_NE(out.find("0x0 <_start>:\tb\t"), std::string::npos);
    EXPECT_NE(
        out.find("Line 16 of \"" FW_SOURCE_DIR "/board/startup.S\" starts at address 0x0 <_start>"),
        std::string::npos);
    EXPECT_NE(out.find("= (void *) 0x8 <_start+8>"), std::string::npos);
    EXPECT_NE(out.find("starts at address 0x2fe0"), std::string::npos);
  }
}

// Keeping the dropped sections apart changes no loaded byte: the image is the one the
// first link made.
TEST(Debugger, KeptApartSectionsAreNotLoaded) {
  for (const auto &image : {LatencyImage(), TasksImage()}) {
    SCOPED_TRACE(image);
    const sim::Image final_image = sim::Image::ReadFile(image);
    const sim::Image first =
        sim::Image::ReadFile(image.parent_path() / (image.stem().string() + "-ld") /
                             (image.stem().string() + "-gc.elf"));
    ASSERT_EQ(final_image.segments().size(), first.segments().size());
    for (size_t i = 0; i < first.segments().size(); ++i) {
      EXPECT_EQ(final_image.segments()[i].address, first.segments()[i].address);
      EXPECT_TRUE(std::ranges::equal(final_image.segments()[i].data, first.segments()[i].data));
      EXPECT_EQ(final_image.segments()[i].zero_fill, first.segments()[i].zero_fill);
    }
  }
}

// Watchpoints of each kind and any length and alignment stop right after the access, so
// gdb shows the old and the new value (Consumer adds 1, 2, 3, ... to Total).
TEST(Debugger, WatchpointsStopAfterTheAccess) {
  const std::string out =
      RunGdb(TasksImage(),
             {"watch Total", "continue", "continue", "delete", "rwatch Total", "continue", "delete",
              "awatch Total", "continue", "continue", "delete", "watch *((char *)&Total + 1)",
              "continue", "print/x Total", "delete", "watch Total", "watch *(short *)&Total",
              "rwatch *((char *)&Total + 3)", "continue"});
  SCOPED_TRACE(out);
  const char *expected[] = {
      "Hardware watchpoint 1: Total", "Old value = 0\nNew value = 1\n",
      "Old value = 1\nNew value = 3\n", "Hardware read watchpoint 2: Total", "Value = 3\n",
      "Hardware access (read/write) watchpoint 3: Total", "Old value = 3\nNew value = 6\n",
      "Value = 6\n",
      // the byte above the lowest: the first sum past 0xFF, 1 + ... + 23 = 276 = 0x114
      "Hardware watchpoint 4: *((char *)&Total + 1)",
      "Old value = 0 '\\000'\nNew value = 1 '\\001'\n", "$1 = 0x114\n",
      // three at once, overlapping: the word read of Total touches the watched top byte first
      "Hardware watchpoint 5: Total", "Hardware watchpoint 6: *(short *)&Total",
      "Hardware read watchpoint 7: *((char *)&Total + 3)", "hit Hardware read watchpoint 7",
      "Value = 0 '\\000'\n"};
  test_support::ExpectInOrder(out, expected);
}

// A task's stack overflow stops the target as a memory fault, with the task named.
TEST(Debugger, StackOverflowStopsWithSigsegv) {
  const std::string out =
      RunGdb(TaskFaultsImage(), {"break Main", "continue", "set var FaultMode = 1", "continue"});
  SCOPED_TRACE(out);
  const size_t fault = out.find("stack overflow in task 5 \"Grower\"");
  ASSERT_NE(fault, std::string::npos);
  EXPECT_NE(out.find("received signal SIGSEGV", fault), std::string::npos);
}

// A write through a null pointer once the kernel runs lands on the exception vectors: gdb
// stops there with SIGSEGV and the note, which standard error has too. `monitor stop-on none`
// lets the board take it, and the run goes on to --for's end, which gdb hears of as the
// program's exit. Either way the --fail-on failure seen under gdb is the run's exit code.
TEST(Debugger, VectorWriteStopsWithSigsegvAndItsNote) {
  struct Case {
    const char *stop_on;
    bool stops;
  };
  for (const Case c : {Case{"monitor stop-on", true}, Case{"monitor stop-on none", false}}) {
    SCOPED_TRACE(c.stop_on);
    SimulatorWithGdb sim(TaskFaultsImage(), {"--for", "1s", "--fail-on", "vector-write"});
    const std::string out = test_support::RunGdbBatch(
        sim.port(), TaskFaultsImage().string(),
        {"break Main", "continue", "set var FaultMode = 2", "monitor stop-on hang,bogus", c.stop_on,
         "continue", "bt 1", "kill"});
    SCOPED_TRACE(out);
    const char *note = "write to the exception vectors: word 0x00000000 <- 0xe7f000f0 from pc ";
    if (c.stops) {
      const char *expected[] = {
          "monitor stop-on: 'bogus' is not an event (reset, watchdog, fault, hang,",
          "these events stop the target: vector-write",
          note,
          "in task 5 \"Grower\"",
          "received signal SIGSEGV",
          "#0  ",
          " in Grower ("};
      test_support::ExpectInOrder(out, expected);
      EXPECT_EQ(sim.Wait(), 4) << sim.err();  // once gdb has killed it
      EXPECT_NE(sim.err().find(note), std::string::npos) << sim.err();
    } else {
      const char *expected[] = {"no event stops the target", "exited with code 04"};
      test_support::ExpectInOrder(out, expected);
      EXPECT_EQ(out.find("SIGSEGV"), std::string::npos);
      EXPECT_EQ(sim.Wait(), 4) << sim.err();
      EXPECT_NE(sim.err().find("failed on vector-write (--fail-on): " + std::string(note)),
                std::string::npos)
          << sim.err();
    }
  }
}

// --gdb-nowait: the board runs (paced here) until gdb connects, which stops it where it is,
// with gdb's thread numbers the task ids from 1; after gdb lets it go the run ends at --for's
// end or the --until time-out, with the run's exit code, which gdb hears of if it waits.
TEST(Debugger, FreeRunningBoardStopsForGdbAndEndsAsWithout) {
  struct Case {
    std::vector<std::string> options;
    const char *last_command;
    const char *gdb_says;
    int code;
  };
  const Case cases[] = {
      {{"--for", "1.5s"}, "continue", "exited normally", 0},
      {{"--for", "1.5s", "--until", "never printed"}, "continue", "exited with code 02", 2},
      {{"--for", "1.5s"}, "detach", "(Remote target) detached", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.last_command);
    std::vector<std::string> options = {"--gdb-nowait", "--pace"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SimulatorWithGdb sim(LatencyImage(), options);
    const std::string out = test_support::RunGdbBatch(
        sim.port(), LatencyImage().string(), {"monitor time", "info threads", c.last_command});
    SCOPED_TRACE(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(([0-9.]+) s simulated)")));
    EXPECT_GT(std::stod(m[1]), 0.0) << "ran before gdb came";
    EXPECT_LT(std::stod(m[1]), 1.5) << "stopped when gdb came";
    const std::regex row(R"(\n[ *] +(\d+) +Thread (\d+) \((\w+), priority )");
    int rows = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator();
         ++it, ++rows)
      EXPECT_EQ((*it)[1], (*it)[2]);
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\* 1 +Thread 1 \()")))
        << "the stop's thread first";
    EXPECT_NE(out.find(c.gdb_says), std::string::npos);
    EXPECT_EQ(sim.Wait(), c.code) << sim.err();
  }
}

// gdb numbers threads from 1 again on a new connection, from the thread the stop names: the
// ids start over with it, so that Task2, running when gdb comes back, is Thread 1 again.
TEST(Debugger, ANewConnectionNumbersThreadsFromOne) {
  SimulatorWithGdb sim(LatencyImage(), {});
  const std::string again = "target remote 127.0.0.1:" + std::to_string(sim.port());
  const std::string out = test_support::RunGdbBatch(
      sim.port(), LatencyImage().string(),
      {"break Task2", "continue", "delete", "disconnect", again, "info threads", "kill"});
  SCOPED_TRACE(out);
  const std::string table = out.substr(out.rfind("Target Id"));
  EXPECT_TRUE(std::regex_search(table, std::regex(R"(\* 1 +Thread 1 \(Task2, )"))) << table;
  EXPECT_TRUE(std::regex_search(table, std::regex(R"(\n +2 +Thread 2 \(Task1, )"))) << table;
}

// A breakpoint on a line that starts with a call, and `finish` back to one: in Thumb code
// gdb asks for the 32-bit kind at a BL.
TEST(Debugger, BreakpointsOnCallsInEitherState) {
  const std::string out =
      RunGdb(FirmwareBuild() / "examples/tasks.elf",
             {"break tasks.cpp:39", "continue", "break Led_Display", "continue", "finish"});
  SCOPED_TRACE(out);
  EXPECT_EQ(out.find("Cannot insert"), std::string::npos);
  size_t at = out.find("Breakpoint 1, Consumer");
  EXPECT_NE(at, std::string::npos);
  at = out.find("Breakpoint 2, Led_Display", at);
  EXPECT_NE(at, std::string::npos);
  EXPECT_NE(out.find("Consumer (ppdata=", at), std::string::npos) << "finish returned";
}

// A reset in the middle of a task's slice: the timeline closes it on the task's own track
// (not one named after the block the reloaded image has cleared), marks the reset, and the
// file ends whole.
TEST(Debugger, ResetKeepsTheTimelineWhole) {
  // One file per process: the ARM and Thumb runs of this test may run at once.
  const std::string timeline =
      ::testing::TempDir() + "/reset-timeline-" + std::to_string(::getpid()) + ".json";
  const std::string out = RunGdb(
      LatencyImage(), {"break Uart_SendUWord32", "continue", "monitor reset", "delete", "stepi"},
      {"--press", "20ms", "--timeline", timeline});
  SCOPED_TRACE(out);
  std::ifstream in(timeline);
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(json.find("\"power-on reset\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"task 0 "), std::string::npos) << json;
  EXPECT_NE(json.find("\"task 2 Task1\""), std::string::npos) << json;
  EXPECT_EQ(json.rfind("]}"), json.size() - 3) << "finished";
}

// Each `monitor time` answer in gdb's output, in order.
std::vector<std::string> MonitorTimes(const std::string &out) {
  const std::regex time("[0-9.]+ s simulated, cycle [0-9]+;");
  std::vector<std::string> times;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator();
       ++it)
    times.push_back(it->str());
  return times;
}

// `monitor reset` is a power-on: time 0, the command line's press again at its time, so the
// run repeats to the cycle; the tasks of the run before are gone until the kernel starts
// again, and the thread gdb stopped in lives on as the core, so that `continue` works.
TEST(Debugger, ResetStartsTheRunAgain) {
  const std::string out = RunGdb(
      LatencyImage(),
      {"break EInt0Isr", "continue", "monitor time", "info threads", "monitor reset",
       "monitor time", "info threads", "monitor tasks", "continue", "monitor time", "info threads"},
      {"--press", "20ms"});
  SCOPED_TRACE(out);
  const std::vector<std::string> times = MonitorTimes(out);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[1], "0.000000000 s simulated, cycle 0;");
  EXPECT_EQ(times[0], times[2]);
  EXPECT_NE(times[0].find("0.0200"), std::string::npos) << times[0];

  const size_t reset = out.find("power-on reset at 0.0200");
  ASSERT_NE(reset, std::string::npos);
  const size_t again = out.find("Breakpoint 1, ", reset);
  ASSERT_NE(again, std::string::npos);
  const std::string after_reset = out.substr(reset, again - reset);
  EXPECT_NE(after_reset.find("(core (the kernel is not running))"), std::string::npos);
  EXPECT_EQ(after_reset.find("OS_TaskIdle"), std::string::npos);
  EXPECT_NE(after_reset.find("no tasks: the kernel has not created any yet"), std::string::npos);
  EXPECT_EQ(out.find("terminated"), std::string::npos);
  EXPECT_EQ(out.find("live selected thread"), std::string::npos);
  EXPECT_NE(out.find("OS_TaskIdle, priority 63", again), std::string::npos);
}

// The value gdb prints for `p/x EXPR` lines, in order ("$3 = 0x1f" gives 0x1f).
std::vector<uint32_t> PrintedValues(const std::string &out) {
  std::vector<uint32_t> values;
  const std::regex value("\\$[0-9]+ = 0x([0-9a-f]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), value); it != std::sregex_iterator();
       ++it)
    values.push_back(static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)));
  return values;
}

// From the stack-overflow fault, back to the write of the depth that overflowed it: the
// core stops on the store itself, before it (the old value in memory), and a step forward
// makes the write again.
TEST(ReverseDebugger, ReverseContinueFromAFaultStopsAtTheWatchedWrite) {
  const std::string out =
      RunGdb(TaskFaultsImage(),
             {"break Main", "continue", "delete", "set var FaultMode = 1", "continue", "p/x Depth",
              "watch Depth", "reverse-continue", "x/i $pc", "p/x Depth", "stepi", "p/x Depth"});
  SCOPED_TRACE(out);
  const size_t fault = out.find("received signal SIGSEGV");
  ASSERT_NE(fault, std::string::npos);
  const size_t back =
      out.find("Hardware watchpoint 2: Depth", out.find("Hardware watchpoint 2: Depth", fault) + 1);
  ASSERT_NE(back, std::string::npos);
  EXPECT_TRUE(std::regex_search(
      out.substr(back), std::regex("=> 0x[0-9a-f]+ <Grower\\(void\\*\\)\\+[0-9]+>:\\tstr")));
  const std::vector<uint32_t> depth = PrintedValues(out);
  ASSERT_EQ(depth.size(), 3u);
  EXPECT_EQ(depth[1] + 1, depth[0]) << "the value before the last write";
  EXPECT_EQ(depth[2], depth[0]) << "the write made again";
}

// Back from the interrupt vector: the interrupted instruction (the one the IRQ's return
// address names) in the interrupted mode, with its own registers; at the start of the
// record there is no going further back.
TEST(ReverseDebugger, ReverseStepiAcrossAnInterruptEntryLandsOnTheInterruptedInstruction) {
  const std::string out =
      RunGdb(LatencyImage(),
             {"reverse-stepi", "break *0x18", "continue", "p/x $lr", "p/x $cpsr", "p/x $r0",
              "p/x $r12", "reverse-stepi", "p/x $pc", "p/x $cpsr", "p/x $r0", "p/x $r12"},
             {"--press", "20ms"});
  SCOPED_TRACE(out);
  EXPECT_LT(out.find("No more reverse-execution history."), out.find("Breakpoint 1, "));
  const std::vector<uint32_t> v = PrintedValues(out);
  ASSERT_EQ(v.size(), 8u);
  const uint32_t lr = v[0], irq_cpsr = v[1], pc = v[4], cpsr = v[5];
  EXPECT_EQ(irq_cpsr & 0x1F, 0x12u);
  EXPECT_EQ(pc, lr - 4);
  EXPECT_NE(cpsr & 0x1F, 0x12u);
  EXPECT_EQ(cpsr & 0x80, 0u) << "interrupts enabled where it was interrupted";
  EXPECT_EQ(v[6], v[2]);
  EXPECT_EQ(v[7], v[3]);
}

// Out of a kernel service, backwards: to the call in the task that made it.
TEST(ReverseDebugger, ReverseFinishLeavesAKernelServiceForItsCall) {
  const std::string out = RunGdb(LatencyImage(), {"break OSSemPend", "continue", "delete", "next",
                                                  "next", "reverse-finish", "bt 1"});
  SCOPED_TRACE(out);
  const size_t inside = out.find("OS_ENTER_CRITICAL();");
  ASSERT_NE(inside, std::string::npos);
  EXPECT_TRUE(
      std::regex_search(out.substr(inside), std::regex("in Task1 \\(.*\n38\\s+OSSemPend\\(mysem")));
  EXPECT_TRUE(std::regex_search(out.substr(inside), std::regex("\n#0  0x[0-9a-f]+ in Task1 ")));
}

// `monitor snapshot`: saved at the first press's interrupt, the run goes on to the second;
// loaded, the board is back at the first, and runs to the second at the same cycle.
TEST(SnapshotUnderGdb, LoadedRunsTheSameAgain) {
  const std::string out =
      RunGdb(LatencyImage(),
             {"break EInt0Isr", "continue", "monitor snapshot save first", "monitor time",
              "continue", "monitor time", "monitor snapshot load first", "monitor time",
              "monitor snapshot list", "continue", "monitor time", "monitor snapshot load none"},
             {"--press", "20ms,60ms", "--hold", "5ms"});
  SCOPED_TRACE(out);
  const std::vector<std::string> times = MonitorTimes(out);
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[2], times[0]);
  EXPECT_EQ(times[3], times[1]);
  EXPECT_NE(times[0], times[1]);
  EXPECT_NE(out.find("  first            0.0200"), std::string::npos);
  EXPECT_NE(out.find("monitor snapshot: no snapshot named 'none'"), std::string::npos);
}

}  // namespace
}  // namespace fwtest
