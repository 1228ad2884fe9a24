// kernel-bench: the kernel's speed on the simulated board, in CPU cycles per operation.
//
// Runs the benchmark image (kernel_bench/images) from reset and reads the simulator's cycle count
// at each of its BenchMark calls, less the cost of the marks themselves; times the
// demonstration image's push-button path from the IRQ vector to the waiting task's return
// from OSSemPend; steps through one task-level switch; and reads the kernel library's code
// size. Everything runs twice: the figures must be identical, as the simulator is
// deterministic, or the command fails. Not a test of speed: no figure is compared with a
// limit.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_ops.h"
#include "board/machine.h"
#include "core/arm_state.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"
#include "loader/image.h"
#include "loader/load.h"
#include "symbols/symbolizer.h"

namespace {

constexpr uint64_t kMs = 1'000'000;  // nanoseconds
constexpr uint32_t kIrqVector = 0x18;
constexpr uint32_t kIntOffset = 0x4A000014;         // INTOFFSET: number of the source being served
constexpr uint32_t kRestoreFrameLast = 0xE8BD9FFF;  // ldmfd sp!, {r0-r12, pc}: a frame's last pop

// Cycles and instructions between two points of a run.
struct Span {
  uint64_t cycles = 0;
  uint64_t instructions = 0;

  Span operator-(const Span& o) const { return {cycles - o.cycles, instructions - o.instructions}; }
  Span& operator+=(const Span& o) {
    cycles += o.cycles;
    instructions += o.instructions;
    return *this;
  }
  bool operator==(const Span&) const = default;
};

// Instructions and cycles by function, in the order the functions were first reached.
using Profile = std::vector<std::pair<std::string, Span>>;

void Charge(Profile& profile, const std::string& function, const Span& span) {
  for (auto& [name, total] : profile) {
    if (name == function) {
      total += span;
      return;
    }
  }
  profile.emplace_back(function, span);
}

struct Figures {
  std::array<Span, kBenchOps> per_op{};  // summed over every marked stretch
  std::array<unsigned, kBenchOps> stretches{};
  Span bare_switch;  // summed over every switch stepped through
  unsigned switches = 0;
  Span press_to_task;
  // Filled only with --breakdown, which steps the timed stretches.
  std::array<Profile, kBenchOps> op_profile;
  Profile press_profile;
  bool operator==(const Figures&) const = default;

  // Per iteration, the marks' own cost removed from every stretch.
  double PerIteration(int op) const {
    const Span& calib = per_op[kBenchCalibrate];
    double total = double(per_op[op].cycles) - double(stretches[op]) * double(calib.cycles);
    return total / (double(stretches[op]) * kBenchIterations[op]);
  }
};

// An image loaded into a fresh board, with its symbols.
class Board {
 public:
  explicit Board(const std::string& path) : image_(sim::Image::ReadFile(path)) {
    sim::LoadImage(image_, machine_.bus());
    machine_.Reset();
  }

  sim::Machine& machine() { return machine_; }
  sim::Cpu& cpu() { return machine_.cpu(); }
  sim::CpuDebug& debug() { return machine_.debug(); }
  uint32_t Reg(int n) { return cpu().state().r[n]; }
  Span Now() { return {machine_.Cycles(), cpu().instructions()}; }

  uint32_t Symbol(std::string_view name) const {
    std::optional<uint32_t> value = image_.FindSymbol(name);
    if (!value)
      throw std::runtime_error("no symbol " + std::string(name) + " in " + image_.origin());
    return *value & ~1u;
  }

  // The function's name without its parameter list.
  std::string FunctionAt(uint32_t address) const {
    std::optional<sim::SymbolHit> hit = image_.SymbolAt(address);
    return hit ? sim::symbols::FunctionName(hit->symbol->name) : "?";
  }

  // One instruction, charged to its function in `profile` when there is one.
  void Step(Profile* profile) {
    const std::string function = profile ? FunctionAt(Reg(15)) : std::string();
    const Span before = Now();
    if (machine_.Step() != sim::RunOutcome::TimeReached || cpu().fault())
      throw std::runtime_error(image_.origin() + ": fault while stepping");
    if (profile) Charge(*profile, function, Now() - before);
  }

  uint32_t Word(uint32_t address) {
    std::array<uint8_t, 4> b{};
    if (!machine_.bus().DebugRead(address, b)) throw std::runtime_error("cannot read memory");
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
  }

  // Runs on to the next breakpoint; a fault or a run out of time is an error.
  void RunToBreakpoint(uint64_t limit_ns) {
    sim::RunOutcome outcome = machine_.RunFor(limit_ns);
    if (outcome == sim::RunOutcome::Breakpoint) return;
    std::string what = outcome == sim::RunOutcome::Fault && cpu().fault()
                           ? cpu().fault()->what
                           : std::string(sim::RunOutcomeName(outcome));
    throw std::runtime_error(image_.origin() + ": " + what);
  }

  // From a switch routine's first instruction to the restore of the incoming frame.
  Span StepThroughSwitch(Profile* profile) {
    Span start = Now();
    for (int i = 0; i < 100; i++) {
      uint32_t word = Word(Reg(15));
      Step(profile);
      if (word == kRestoreFrameLast) return Now() - start;
    }
    throw std::runtime_error("no frame restore within 100 instructions of OS_TASK_SW");
  }

 private:
  sim::Image image_;
  sim::Machine machine_;
};

// Runs the benchmark image to its end, timing every marked stretch. With `profile` the
// stretches are stepped instead of run, to charge every instruction to its function.
void RunBenchImage(const std::string& path, bool profile, Figures& f) {
  Board board(path);
  const uint32_t mark = board.Symbol("BenchMark");
  const uint32_t task_sw = board.Symbol("OS_TASK_SW");
  board.debug().AddBreakpoint(mark);
  std::array<Span, kBenchOps> begun{};
  int active = -1;       // the operation whose stretch is running
  bool stopped = false;  // at a mark or switch already handled: go on past it
  for (;;) {
    Profile* charge = profile && active >= 0 ? &f.op_profile[size_t(active)] : nullptr;
    if (!charge) {
      board.RunToBreakpoint(10'000 * kMs);
    } else if (stopped || (board.Reg(15) != mark && board.Reg(15) != task_sw)) {
      board.Step(charge);
      stopped = false;
      continue;
    }
    stopped = true;
    const uint32_t pc = board.Reg(15);
    if (pc == task_sw) {
      if (active == kBenchPostSwitch) {
        f.bare_switch += board.StepThroughSwitch(charge);
        f.switches++;
        stopped = false;
      }
      continue;
    }
    const uint32_t id = board.Reg(0);
    if (id == kBenchDone) return;
    if (id >= 2 * kBenchOps) throw std::runtime_error("unknown benchmark mark");
    const int op = int(id / 2);
    if (id % 2 == 0) {
      begun[op] = board.Now();
      active = op;
      // The bare switch is stepped through where it is the only switch: post and switch.
      if (op == kBenchPostSwitch) board.debug().AddBreakpoint(task_sw);
    } else {
      f.per_op[op] += board.Now() - begun[op];
      f.stretches[op]++;
      active = -1;
      if (op == kBenchPostSwitch) board.debug().RemoveBreakpoint(task_sw);
    }
  }
}

// The demonstration's path: a press while Task1 waits on mysem, from the IRQ vector to
// Task1's return from OSSemPend.
void RunPress(const std::string& path, bool profile, Figures& f) {
  Board board(path);
  const uint32_t pend = board.Symbol("OSSemPend");
  board.debug().AddBreakpoint(pend);
  board.RunToBreakpoint(1'000 * kMs);  // Task1's first wait
  const uint32_t back_in_task1 = board.Reg(14);
  board.debug().RemoveBreakpoint(pend);

  const uint64_t press_at = 500 * kMs;
  board.machine().PressButton(press_at);
  if (board.machine().RunFor(press_at - board.machine().NowNs()) != sim::RunOutcome::TimeReached)
    throw std::runtime_error(path + ": stopped before the press");
  board.debug().AddBreakpoint(kIrqVector);
  do {
    board.RunToBreakpoint(100 * kMs);
  } while (board.Word(kIntOffset) != 0);  // a tick may come first
  const Span start = board.Now();
  board.debug().RemoveBreakpoint(kIrqVector);
  if (profile) {
    while (board.Reg(15) != back_in_task1) board.Step(&f.press_profile);
  } else {
    board.debug().AddBreakpoint(back_in_task1);
    board.RunToBreakpoint(100 * kMs);
  }
  f.press_to_task = board.Now() - start;
}

// Text size of the kernel library, from the size tool's totals line.
std::optional<unsigned long> KernelCodeBytes() {
  std::string command = std::string(ARM_SIZE_PATH) + " -t " + KERNEL_LIBRARY_PATH + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  char line[512];
  std::optional<unsigned long> text;
  while (std::fgets(line, sizeof line, pipe.get())) {
    if (std::string_view(line).find("(TOTALS)") != std::string_view::npos)
      text = std::strtoul(line, nullptr, 10);
  }
  return text;
}

Figures Measure(bool profile) {
  Figures f;
  RunBenchImage(BENCH_IMAGE_PATH, profile, f);
  RunPress(LATENCY_IMAGE_PATH, profile, f);
  return f;
}

std::string Grouped(double value) {
  std::string digits = std::to_string(static_cast<unsigned long long>(value + 0.5));
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
  return digits;
}

// The operations timed in stretches, in the order printed.
struct Row {
  int op;
  const char* what;
};
constexpr Row kRows[] = {
    {kBenchBasic, "basic processing (calibration loop)"},
    {kBenchPreempt, "preemptive scheduling"},
    {kBenchIntProc, "interrupt processing"},
    {kBenchIntPreempt, "interrupt preemption"},
    {kBenchMessage, "message processing (16 bytes)"},
    {kBenchSync, "synchronization"},
    {kBenchMemory, "memory allocation"},
};

void Print(const Figures& f) {
  std::printf(
      "Kernel benchmark on the simulated board: this kernel's own loops, CPU cycles per\n"
      "iteration (FCLK 202.8 MHz, caches off, -Os); identical on every run. For the kernel\n"
      "against others, thread-metric-bench.\n\n");
  std::printf("%-38s %12s\n", "operation", "cycles");
  for (const Row& r : kRows) {
    std::printf("%-38s %12s\n", r.what, Grouped(f.PerIteration(r.op)).c_str());
  }
  std::printf("\n%-38s %12s  (%" PRIu64 " instructions)\n", "press-to-task (demonstration)",
              Grouped(double(f.press_to_task.cycles)).c_str(), f.press_to_task.instructions);
  std::printf("%-38s %12s\n", "task-level post and switch",
              Grouped(f.PerIteration(kBenchPostSwitch)).c_str());
  std::printf("%-38s %12s  (%s instructions)\n", "bare switch (OS_TASK_SW)",
              Grouped(double(f.bare_switch.cycles) / f.switches).c_str(),
              Grouped(double(f.bare_switch.instructions) / f.switches).c_str());
  const double tick1 = f.PerIteration(kBenchTick1);
  const double tick_full = f.PerIteration(kBenchTickFull);
  std::printf("%-38s %12s\n", "OSTimeTick, 1 task in the list", Grouped(tick1).c_str());
  std::printf("%-38s %12s\n",
              ("OSTimeTick, " + std::to_string(kBenchTickTasks) + " tasks in the list").c_str(),
              Grouped(tick_full).c_str());
  std::printf("%-38s %12s\n", "OSTimeTick, per delayed task",
              Grouped((tick_full - tick1) / (kBenchTickTasks - 1)).c_str());
  std::optional<unsigned long> bytes = KernelCodeBytes();
  std::printf("%-38s %12s bytes\n", "kernel code (libkernel.a, .text)",
              bytes ? Grouped(double(*bytes)).c_str() : "unknown");
}

}  // namespace

void PrintProfile(const char* what, const Profile& profile, double iterations) {
  std::printf("\n%s, per iteration:\n", what);
  std::printf("  %-30s %12s %8s\n", "function", "instructions", "cycles");
  for (const auto& [function, span] : profile) {
    std::printf("  %-30s %12.1f %8.1f\n", function.c_str(), double(span.instructions) / iterations,
                double(span.cycles) / iterations);
  }
}

void PrintBreakdown(const Figures& f) {
  std::printf(
      "\nBreakdown by function, first reached first; the marks' own instructions are\n"
      "included here (BenchMark and the calls to it).\n");
  for (const Row& r : kRows) {
    PrintProfile(r.what, f.op_profile[size_t(r.op)],
                 double(f.stretches[size_t(r.op)]) * kBenchIterations[r.op]);
  }
  PrintProfile("task-level post and switch", f.op_profile[kBenchPostSwitch],
               f.stretches[kBenchPostSwitch]);
  PrintProfile("OSTimeTick, all tasks in the list", f.op_profile[kBenchTickFull],
               double(f.stretches[kBenchTickFull]) * kBenchIterations[kBenchTickFull]);
  PrintProfile("press-to-task", f.press_profile, 1);
}

int main(int argc, char** argv) {
  const bool breakdown = argc == 2 && std::string_view(argv[1]) == "--breakdown";
  if (argc > 1 && !breakdown) {
    const bool help = std::string_view(argv[1]) == "--help";
    std::fprintf(help ? stdout : stderr,
                 "usage: %s [--breakdown]\n"
                 "  runs the kernel benchmark on the simulated board; --breakdown adds the\n"
                 "  press-to-task path function by function\n",
                 argv[0]);
    return help ? 0 : 1;
  }
  try {
    Figures first = Measure(breakdown);
    Figures second = Measure(false);
    Print(first);
    if (breakdown) PrintBreakdown(first);
    first.op_profile = second.op_profile;  // stepping leaves every figure as it is
    first.press_profile = second.press_profile;
    if (!(first == second)) {
      std::fprintf(stderr, "kernel-bench: the second run gave other figures\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kernel-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
