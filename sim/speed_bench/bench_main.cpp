// s3c2410-sim-bench: simulated MIPS of the core on a compute-heavy loop, the ratio of
// simulated time to wall time, and the same loop under qemu-arm -cpu ti925t, translated and
// with -singlestep, for comparison; first the ARM loop, then the same work in Thumb code;
// last each speed target against its figure, the whole-board ones timed as runs of s3c2410-sim.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "debug/cpu_debug.h"

extern char** environ;

namespace {

constexpr double kFclkHz = 202.8e6;  // FCLK once the firmware has raised the PLL
constexpr uint32_t kLoadAddress = 0x30000000;
constexpr uint32_t kSwiVector = 0x08;
constexpr uint32_t kUndefinedInstruction = 0xE7F000F0;

// How the loop runs: as the firmware does (caches off), with the instruction cache on (no
// MMU), or with an identity-mapped MMU (write-back cacheable SDRAM) and both caches on.
enum class Memory { CachesOff, InstructionCache, MmuAndCaches };

// Where the set-up code and the translation table go (above the loop's memory).
constexpr uint32_t kSetupAddress = 0x33F00000;
constexpr uint32_t kTableAddress = 0x33FF0000;

struct SimResult {
  uint64_t instructions;
  uint64_t cycles;
  double seconds;
  uint32_t status;
};

void PutWords(sim::Bus& bus, uint32_t address, std::initializer_list<uint32_t> words) {
  for (const uint32_t w : words) {
    const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    bus.DebugWrite(address, b);
    address += 4;
  }
}

// Code that writes TTB, DACR and the control register, then jumps to the loop.
void PlaceSetup(sim::Bus& bus, Memory memory) {
  const uint32_t control = memory == Memory::InstructionCache ? 0x1078 : 0x107D;  // I; or M, C and I
  PutWords(bus, kSetupAddress,
           {0xE59F0018,  // ldr r0, [pc, #24]: TTB
            0xEE020F10,  // mcr p15, 0, r0, c2, c0, 0
            0xE59F0014,  // ldr r0, [pc, #20]: DACR
            0xEE030F10,  // mcr p15, 0, r0, c3, c0, 0
            0xE59F0010,  // ldr r0, [pc, #16]: control
            0xEE010F10,  // mcr p15, 0, r0, c1, c0, 0
            0xE59FF00C,  // ldr pc, [pc, #12]: the loop
            0, kTableAddress, 0x1, control, kLoadAddress});
  // Sections: on-chip RAM (the vectors) and SDRAM, identity mapped, cacheable and bufferable.
  PutWords(bus, kTableAddress, {0x00000C1E});
  for (uint32_t mb = 0x300; mb < 0x340; ++mb) PutWords(bus, kTableAddress + 4 * mb, {mb << 20 | 0xC1E});
}

// `watchpoint`: one write watchpoint set, on a word the loop never touches, so that every
// data access pays the check (the debug layer's page filter) and none stops the run.
std::optional<SimResult> RunSim(const std::vector<uint8_t>& image, Memory memory, bool watchpoint = false) {
  sim::SimClock clock;
  sim::Bus bus(clock, sim::kRamRegions);
  bus.SetHclkRatio(2);  // HCLK = FCLK / 2 as the firmware sets CLKDIVN
  sim::Cpu cpu(bus, clock);
  if (!bus.DebugWrite(kLoadAddress, image)) return std::nullopt;
  cpu.state().r[15] = kLoadAddress;
  if (memory != Memory::CachesOff) {
    PlaceSetup(bus, memory);
    cpu.state().r[15] = kSetupAddress;
  }
  // The exit call lands on an undefined instruction, which stops the core (faults stop it):
  // no breakpoint check slows the loop.
  sim::StopAtFaults stop_at_faults;
  cpu.SetHooks(&stop_at_faults);
  std::optional<sim::CpuDebug> debug;  // the debug layer only where the run needs one
  if (watchpoint) {
    debug.emplace(cpu);
    debug->AddWatchpoint(kTableAddress, 4, sim::CpuDebug::WatchKind::Write);
  }
  const uint8_t stop_word[4] = {0xF0, 0x00, 0xF0, 0xE7};
  static_assert(kUndefinedInstruction == 0xE7F000F0);
  bus.DebugWrite(kSwiVector, stop_word);
  const auto start = std::chrono::steady_clock::now();
  const sim::StopReason stop = cpu.Run();
  const auto end = std::chrono::steady_clock::now();
  if (stop != sim::StopReason::Fault || cpu.state().r[15] != kSwiVector) {
    std::fprintf(stderr, "s3c2410-sim-bench: the loop stopped unexpectedly: %s\n",
                 cpu.fault() ? cpu.fault()->what.c_str() : sim::StopReasonName(stop));
    return std::nullopt;
  }
  return SimResult{cpu.instructions(), clock.now, std::chrono::duration<double>(end - start).count(),
                   cpu.state().Get(sim::Bank::User, 0)};
}

// Wall time of a program's run and its exit status, or nothing if it could not run. Its
// output goes to /dev/null: only the time and the status count.
std::optional<std::pair<double, int>> RunProgram(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status)) return std::nullopt;
  return std::pair{std::chrono::duration<double>(end - start).count(), WEXITSTATUS(status)};
}

std::optional<std::pair<double, int>> RunQemu(const char* elf, bool singlestep) {
  std::vector<const char*> argv = {QEMU_ARM_PATH, "-cpu", "ti925t"};
  if (singlestep) argv.push_back("-singlestep");
  argv.push_back(elf);
  return RunProgram(argv);
}

// What the targets are checked against: the caches-off and MMU runs, and the ratio to qemu's
// translator when qemu ran.
struct LoopFigures {
  double caches_off_mips;
  double mmu_mips;
  std::optional<double> qemu_ratio;
};

// Runs one loop on the simulator and under qemu and prints the figures; nothing if it could
// not run.
std::optional<LoopFigures> Benchmark(const char* elf, const char* bin) {
  std::ifstream file(bin, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "s3c2410-sim-bench: cannot read %s\n", bin);
    return std::nullopt;
  }
  const std::vector<uint8_t> image(std::istreambuf_iterator<char>(file), {});
  const auto sim = RunSim(image, Memory::CachesOff);
  if (!sim) return std::nullopt;
  const double mips = sim->instructions / sim->seconds / 1e6;
  const double simulated = sim->cycles / kFclkHz;
  std::printf("simulator:         %.1f M instructions in %.3f s wall = %.1f MIPS\n", sim->instructions / 1e6,
              sim->seconds, mips);
  std::printf(
      "simulated time:    %.3f s at FCLK %.1f MHz (%.2f cycles/instruction, caches off)"
      " = %.2f x real time\n",
      simulated, kFclkHz / 1e6, double(sim->cycles) / sim->instructions, simulated / sim->seconds);
  if (const auto watched = RunSim(image, Memory::CachesOff, true))
    std::printf("one watchpoint:    %.1f MIPS (caches off)\n", watched->instructions / watched->seconds / 1e6);
  else
    return std::nullopt;
  LoopFigures figures{mips, 0, std::nullopt};
  for (const auto& [memory, name] : {std::pair{Memory::InstructionCache, "I-cache on:        "},
                                     std::pair{Memory::MmuAndCaches, "MMU, I+D caches:   "}}) {
    const auto run = RunSim(image, memory);
    if (!run) return std::nullopt;
    const double run_mips = run->instructions / run->seconds / 1e6;
    std::printf("%s%.1f MIPS, %.2f cycles/instruction\n", name, run_mips, double(run->cycles) / run->instructions);
    if (memory == Memory::MmuAndCaches) figures.mmu_mips = run_mips;
  }

  if (std::string(QEMU_ARM_PATH).empty()) {
    std::printf("qemu-arm:          not found at configure time, comparison skipped\n");
    return figures;
  }
  for (bool singlestep : {false, true}) {
    const auto q = RunQemu(elf, singlestep);
    const char* name = singlestep ? "qemu -singlestep: " : "qemu translated:  ";
    if (!q) {
      std::printf("%s could not run\n", name);
      continue;
    }
    const double qmips = sim->instructions / q->first / 1e6;
    if (!singlestep) figures.qemu_ratio = mips / qmips;
    std::printf("%s %.3f s wall = %.1f MIPS; simulator / qemu = %.2f%s\n", name, q->first, qmips, mips / qmips,
                static_cast<uint32_t>(q->second) == (sim->status & 0xFF) ? "" : "  (checksum differs!)");
  }
  return figures;
}

// One target line: the figure (with `digits` decimals), the target, and whether it is met.
void PrintTarget(const char* name, double figure, int digits, const char* unit, bool at_least, double target) {
  const bool met = at_least ? figure >= target : figure <= target;
  std::printf("%s%.*f %s (target %s %g: %s)\n", name, digits, figure, unit, at_least ? ">=" : "<=", target,
              met ? "met" : "not met");
}

// A whole-board target, timed as one run of s3c2410-sim (start-up included); the line says why
// when the image is not part of the build, not built, or the run fails.
void PrintRunTarget(const char* name, const char* image, const char* what, const char* how, const char* option,
                    std::vector<const char*> argv, double target) {
  if (*image == '\0') {
    std::printf("%sskipped: %s is off in this build\n", name, option);
    return;
  }
  if (!std::filesystem::exists(image)) {
    std::printf("%sskipped: no %s at %s (%s)\n", name, what, image, how);
    return;
  }
  argv.insert(argv.begin(), SIM_PATH);
  const auto run = RunProgram(argv);
  if (!run || run->second != 0) {
    std::printf("%sskipped: s3c2410-sim %s\n", name,
                run ? ("exited with status " + std::to_string(run->second)).c_str() : "could not run");
    return;
  }
  PrintTarget(name, run->first, 2, "s wall", false, target);
}

void PrintTargets(const LoopFigures& arm) {
  std::printf("Targets (the ARM loop's figures above; the board's runs are runs of s3c2410-sim)\n");
  PrintTarget("ARM, caches off:   ", arm.caches_off_mips, 1, "MIPS", true, 500);
  if (arm.qemu_ratio)
    PrintTarget("ARM / qemu JIT:    ", *arm.qemu_ratio, 2, "x", true, 0.33);
  else
    std::printf("ARM / qemu JIT:    skipped: qemu-arm did not run\n");
  PrintTarget("ARM, MMU+caches:   ", arm.mmu_mips, 1, "MIPS", true, 250);
  PrintRunTarget("Linux to init:     ", LINUX_ZIMAGE_PATH, "Linux zImage", "cmake --build BUILD --target linux",
                 "BUILD_LINUX_TEST",
                 {"--linux", LINUX_ZIMAGE_PATH, "--until", "init: hello from user space", "--for", "30s"}, 0.6);
  // tools/demo.sh's scripted run, without --pace.
  PrintRunTarget(
      "demonstration 7 s: ", LATENCY_ELF_PATH, "demonstration image", "the firmware build makes it", "BUILD_FIRMWARE",
      {LATENCY_ELF_PATH, "--leds", "--for", "7s", "--hold", "2ms", "--press", "1s,2.5s,2.506s,4s,5.5s"}, 0.35);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") continue;
    std::fprintf(stderr, "s3c2410-sim-bench: unknown argument %s (usage: s3c2410-sim-bench, no arguments)\n", argv[i]);
    return 1;
  }
  if (argc > 1) {
    std::fputs(
        "usage: s3c2410-sim-bench\n"
        "Runs a compute-heavy loop, in ARM and in Thumb code, on the simulated core and prints\n"
        "its MIPS, its simulated time against wall time, and the same loop's speed under\n"
        "qemu-arm; then each speed target beside its figure: the ARM loop's MIPS, the Linux\n"
        "boot to init and the demonstration's 7 simulated seconds (runs of s3c2410-sim, each\n"
        "skipped with the reason when its image is not built). No arguments.\n",
        stdout);
    return 0;
  }
  std::printf("ARM loop\n");
  const auto arm = Benchmark(BENCH_ELF_PATH, BENCH_BIN_PATH);
  if (!arm) return 1;
  std::printf("Thumb loop (the same work in Thumb code)\n");
  if (!Benchmark(BENCH_THUMB_ELF_PATH, BENCH_THUMB_BIN_PATH)) return 1;
  PrintTargets(*arm);
  return 0;
}
