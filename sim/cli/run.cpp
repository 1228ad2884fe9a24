#include "cli/run.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/str_printf.h"
#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/disassembler.h"
#include "cli/inputs.h"
#include "cli/live_input.h"
#include "cli/report.h"
#include "cli/run_notes.h"
#include "cli/terminal.h"
#include "cli/timeline.h"
#include "cli/trace.h"
#include "cli/vcd.h"
#include "core/cpu.h"
#include "debug_target/machine_target.h"
#include "gdb/server.h"
#include "loader/image.h"
#include "loader/linux_boot.h"
#include "loader/load.h"
#include "rtos/kernel_awareness.h"
#include "symbols/symbolizer.h"

namespace sim::cli {
namespace {

// Simulated time run between looks at keys, signals and the wall clock.
constexpr uint64_t kPacedSliceNs = 10'000'000;
constexpr uint64_t kFreeSliceNs = 100'000'000;

Image ReadImage(const Options& o) {
  if (!o.linux_boot) return Image::ReadFile(o.image, o.raw_address);
  const std::vector<uint8_t> initrd = o.initrd_file ? Image::ReadBytes(*o.initrd_file) : std::vector<uint8_t>{};
  return LinuxBootImage(Image::ReadBytes(o.image), o.image, initrd, o.kernel_cmdline.value_or(""));
}

// The board with the image in place, from reset: before any output file is opened, so a
// bad image leaves none behind.
Machine& Loaded(Machine& machine, const Image& image) {
  LoadImage(image, machine.bus());
  machine.Reset();
  return machine;
}

// A signal stops the run in progress at once; the run loop then sees the flag.
void StopOnSignal(void* machine) { static_cast<Machine*>(machine)->RequestStop(); }

// Kernel awareness for an ELF image with the kernel: tasks in fault reports, the stack
// check, the vector-write note and the task table.
std::unique_ptr<rtos::KernelAwareness> AttachKernel(const Options& o, Machine& machine, const Image& image,
                                                    const symbols::Symbolizer& symbols, std::FILE* err) {
  if (o.raw_address || o.linux_boot) return nullptr;
  std::string why_not;
  auto kernel = rtos::KernelAwareness::Attach(machine, image, o.image,
                                              {.stack_check = o.stack_check, .symbols = &symbols}, &why_not);
  if (!kernel && o.tasks) std::fprintf(err, "s3c2410-sim: warning: --tasks: %s\n", why_not.c_str());
  return kernel;
}

// The board, what feeds it and the listeners on its events, in the order they hear them
// (the serial output first) and are destroyed (each before the machine it listens to).
class Simulation {
 public:
  Simulation(const Options& o, std::FILE* out, std::FILE* err)
      : o_(o),
        err_(err),
        image_(ReadImage(o)),
        symbols_(image_, o.image),
        machine_(MachineOptions{.log =
                                    [err](std::string_view msg) {
                                      std::fprintf(err, "s3c2410-sim: %.*s\n", static_cast<int>(msg.size()),
                                                   msg.data());
                                    }}),
        output_(o, out, err, Loaded(machine_, image_)),
        inputs_(o, machine_) {
    inputs_.Schedule();
    inputs_.WarnLate(err);
    if (o.trace_file) {
      trace_ = std::make_unique<Trace>(*o.trace_file, machine_, disassembler_);
      trace_->Attach();
    }
    machine_.SetStopOnFault(o.stop_on_fault);  // a debugger stops on them in any case
    kernel_ = AttachKernel(o, machine_, image_, symbols_, err);
    notes_.emplace(o, err, machine_, output_, symbols_, disassembler_, kernel_.get());
    if (o.timeline_file) timeline_ = std::make_unique<Timeline>(*o.timeline_file, machine_.events(), kernel_.get());
    if (o.vcd_file) vcd_ = std::make_unique<Vcd>(*o.vcd_file, machine_);
  }

  int Run() {
    const int code = o_.gdb_port ? Debug() : RunFree();
    Finish();
    if (o_.tasks && kernel_ && code != kExitFault) PrintTasks();
    if (o_.stats) PrintStats();
    notes_->PrintSummary();
    return code;
  }

 private:
  // `monitor reset`: the run starts over at time 0 with the same inputs; the output files go
  // on, marking the reset.
  void PowerOn() {
    machine_.Reset();
    inputs_.Schedule();
    line_.PowerOn();
  }

  void PrintTasks() {
    std::fprintf(err_, "s3c2410-sim: tasks at %.9f s:\n%s", machine_.NowSeconds(), kernel_->TaskTable().c_str());
    std::fflush(err_);
  }

  int RunFree() {
    const InterruptFlag interrupt(StopOnSignal, &machine_);
    std::optional<InteractiveKeys> keys;
    if (o_.interactive) keys.emplace(o_, machine_, output_, line_, err_);
    // A person or a program at the other end of the line works in wall-clock time.
    const bool paced = o_.pace || o_.interactive || output_.link();
    const uint64_t slice = paced ? kPacedSliceNs : kFreeSliceNs;
    const auto wall_start = std::chrono::steady_clock::now();
    const uint64_t sim_start = machine_.NowNs();

    for (;;) {
      uint64_t step = slice;
      if (o_.duration_ns) {
        if (machine_.NowNs() >= *o_.duration_ns) return TimeUp();
        step = std::min(step, *o_.duration_ns - machine_.NowNs());
      }
      const RunOutcome r = machine_.RunFor(step);
      output_.Flush();
      if (trace_) trace_->Check();
      if (r == RunOutcome::Fault) return Fault();
      if (notes_->failed()) return notes_->Failed();
      if (output_.found()) return kExitSuccess;
      if (interrupt.raised()) {
        std::fprintf(err_, "s3c2410-sim: interrupted at %.9f s\n", machine_.NowSeconds());
        return kExitInterrupted;
      }
      line_.Poll();
      if (keys && keys->Poll() == InteractiveKeys::AfterKeys::Quit) return kExitSuccess;
      if (paced) {
        // Sleep until wall-clock time catches up with simulated time (never the reverse).
        const auto due = wall_start + std::chrono::nanoseconds(machine_.NowNs() - sim_start);
        std::this_thread::sleep_until(due);
      }
    }
  }

  int TimeUp() {
    if (!o_.until) return kExitSuccess;
    std::fprintf(err_, "s3c2410-sim: time-out: the text did not appear on the serial output within %s\n",
                 FormatDuration(*o_.duration_ns).c_str());
    return kExitTimeout;
  }

  int Fault() {
    output_.SendUnsentSerial();
    const Cpu& cpu = machine_.cpu();
    if (cpu.fault()) {
      ReportFault(*cpu.fault());
    } else {
      std::fprintf(err_, "s3c2410-sim: firmware fault (no record)\n");
    }
    if (o_.tasks && kernel_) PrintTasks();
    return kExitFault;
  }

  // Prints the register dump on standard error and returns it.
  std::string ReportFault(const sim::Fault& fault) {
    const std::string report = FaultReport("firmware fault" + notes_->InTask(), fault, machine_.cpu().state(),
                                           disassembler_, &symbols_, machine_.Cycles(), machine_.NowSeconds());
    std::fprintf(err_, "s3c2410-sim: %s", report.c_str());
    std::fflush(err_);
    return report;
  }

  int Debug() {
    gdb::Server server(*o_.gdb_port);
    // A fault stop shows the same dump as without the debugger, on its console and here.
    gdb::MachineTarget target(machine_, {.image = &image_,
                                         .power_on = [this] { PowerOn(); },
                                         .on_fault = [this](const sim::Fault& f) { return ReportFault(f); },
                                         .after_slice =
                                             [this] {
                                               line_.Poll();
                                               output_.Flush();  // reaches the files while the target stops
                                             },
                                         .kernel = kernel_.get()});
    // A lost connection leaves the board stopped where it was, for the next debugger.
    static constexpr const char* kEnds[] = {"detached", "killed the target", "disconnected"};
    const InterruptFlag interrupt(StopOnSignal, &machine_);
    for (;;) {
      std::fprintf(err_, "s3c2410-sim: waiting for GDB on 127.0.0.1:%u\n", server.port());
      std::fflush(err_);
      const auto end = server.Serve(target, [&interrupt] { return interrupt.raised(); });
      if (end == gdb::Server::End::Interrupted) {
        std::fprintf(err_, "s3c2410-sim: interrupted at %.9f s\n", machine_.NowSeconds());
        return kExitInterrupted;
      }
      std::fprintf(err_, "s3c2410-sim: debugger %s at %.9f s\n", kEnds[static_cast<int>(end)], machine_.NowSeconds());
      if (end != gdb::Server::End::Disconnected) return kExitSuccess;
    }
  }

  void PrintStats() {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double instructions = static_cast<double>(machine_.cpu().instructions());
    std::fprintf(err_, "s3c2410-sim: %.1f M instructions, %.1f M cycles, %.6f s simulated in %.3f s wall = %.1f MIPS\n",
                 instructions / 1e6, static_cast<double>(machine_.Cycles()) / 1e6, machine_.NowSeconds(), wall,
                 wall > 0 ? instructions / wall / 1e6 : 0.0);
  }

  void Finish() {
    output_.Finish();
    if (trace_) trace_->Finish();
    if (timeline_) timeline_->Finish(machine_.NowPs());
    if (vcd_) vcd_->Finish();
  }

  const Options& o_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::FILE* err_;
  Image image_;
  symbols::Symbolizer symbols_;  // names and source lines in dumps and notes
  Machine machine_;
  Disassembler disassembler_;
  ConsoleOutput output_;
  ScriptedInputs inputs_;
  LiveLine line_{machine_, output_};
  std::unique_ptr<Trace> trace_;
  std::unique_ptr<rtos::KernelAwareness> kernel_;
  std::optional<RunNotes> notes_;  // after the kernel view it names tasks with
  std::unique_ptr<Timeline> timeline_;
  std::unique_ptr<Vcd> vcd_;
};

}  // namespace

int Run(const Options& options, std::FILE* out, std::FILE* err) {
  // Keys come from a terminal: from a file or pipe the run would never end.
  if (options.interactive && !::isatty(STDIN_FILENO))
    throw UsageError("--interactive needs a terminal on standard input");
  return Simulation(options, out, err).Run();
}

}  // namespace sim::cli
