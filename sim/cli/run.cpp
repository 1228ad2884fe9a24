#include "cli/run.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/boot_loader_reload.h"
#include "cli/console_output.h"
#include "cli/debug_mode.h"
#include "cli/disassembler.h"
#include "cli/free_run.h"
#include "cli/inputs.h"
#include "cli/live_input.h"
#include "cli/run_notes.h"
#include "cli/run_report.h"
#include "cli/scratch_file.h"
#include "cli/script_run.h"
#include "cli/snapshot_files.h"
#include "cli/terminal.h"
#include "cli/timeline.h"
#include "cli/trace.h"
#include "cli/vcd.h"
#include "cli/web_mode.h"
#include "loader/image.h"
#include "loader/linux_boot.h"
#include "loader/load.h"
#include "rtos/kernel_awareness.h"
#include "symbols/symbolizer.h"

namespace sim::cli {
namespace {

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
  const uint32_t kernel_trace = TraceBit(TraceCategory::Tasks) | TraceBit(TraceCategory::Calls);
  const char* wants = o.tasks ? "--tasks" : o.trace_filter.value_or(0) & kernel_trace ? "--trace-filter" : nullptr;
  if (!kernel && wants) std::fprintf(err, "s3c2410-sim: warning: %s: %s\n", wants, why_not.c_str());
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
    machine_.SetStopOnFault(o.stop_on_fault);  // a debugger stops on them in any case
    kernel_ = AttachKernel(o, machine_, image_, symbols_, err);
    if (o.trace_file) {
      trace_ = std::make_unique<Trace>(*o.trace_file, machine_, disassembler_, o.trace_filter.value_or(kDefaultTrace),
                                       o.trace_range ? ResolveTraceRange(*o.trace_range, image_) : AddressRange{},
                                       kernel_.get());
      trace_->Attach();
    }
    notes_.emplace(o, err, machine_, output_, symbols_, disassembler_, kernel_.get());
    if (o.web_port && !o.timeline_file) scratch_timeline_.emplace();
    if (o.timeline_file || scratch_timeline_) {
      timeline_ = std::make_unique<Timeline>(o.timeline_file ? *o.timeline_file : scratch_timeline_->path(),
                                             machine_.events(), kernel_.get());
      notes_->MarkOn([this](SimTime t, const std::string& heading, const std::string& text) {
        timeline_->Mark(t, heading, text);
      });
    }
    if (o.vcd_file) vcd_ = std::make_unique<Vcd>(*o.vcd_file, machine_, kernel_.get());
    if (o.linux_boot) reload_.emplace(machine_, image_);
    if (!o.steps.empty()) script_ = std::make_unique<ScriptRun>(o, err, machine_);
    snapshots_.Load();  // once every part with state of its own is there
    // After a snapshot's own inputs still to come, in addition to them.
    inputs_.Schedule();
    inputs_.WarnLate(err);
  }

  // The report outlives the mode and the listeners' last output, which comes before it.
  int Run() {
    RunReport report(o_, err_, machine_, output_, symbols_, disassembler_, *notes_, kernel_.get(), started_);
    const int code = RunMode(report);
    snapshots_.SaveAtEnd(err_);
    Finish();
    report.End(code);
    return code;
  }

 private:
  // Free or under the debugger. A signal ends the run through its normal path from the
  // start of the mode (for the debugger, once its port is bound) to its end; the files'
  // last writes after it are not held up by one.
  int RunMode(RunReport& report) {
    FreeRun free(o_, err_, machine_, output_, line_, trace_.get(), *notes_, report, script_.get(), snapshots_);
    if (o_.gdb_port) {
      DebugMode debug(o_, err_, machine_, image_, inputs_, line_, output_, report, *notes_, free, kernel_.get());
      const InterruptFlag interrupt(StopOnSignal, &machine_);
      return debug.Run(interrupt);
    }
    if (o_.web_port) {
      WebMode web(o_, err_, machine_, image_, inputs_, line_, output_, trace_.get(), *notes_, report, kernel_.get(),
                  *timeline_);
      const InterruptFlag interrupt(StopOnSignal, &machine_);
      return web.Run(interrupt);
    }
    const InterruptFlag interrupt(StopOnSignal, &machine_);
    return free.Run(interrupt);
  }

  void Finish() {
    output_.Finish();
    if (trace_) trace_->Finish();
    if (timeline_) timeline_->Finish(machine_.NowPs());
    if (vcd_) vcd_->Finish(machine_.NowPs());
  }

  const Options& o_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();  // --stats counts the load
  std::FILE* err_;
  Image image_;
  symbols::Symbolizer symbols_;  // names and source lines in dumps and notes
  Machine machine_;
  Disassembler disassembler_;
  ConsoleOutput output_;
  ScriptedInputs inputs_;
  LiveLine line_{machine_, output_};
  std::unique_ptr<rtos::KernelAwareness> kernel_;
  std::unique_ptr<Trace> trace_;   // after the kernel view it names tasks with
  std::optional<RunNotes> notes_;  // after the kernel view it names tasks with
  // Before the timeline that writes it.
  std::optional<ScratchFile> scratch_timeline_;
  std::unique_ptr<Timeline> timeline_;
  std::unique_ptr<Vcd> vcd_;
  std::optional<BootLoaderReload> reload_;
  std::unique_ptr<ScriptRun> script_;
  SnapshotFiles snapshots_{o_, machine_, image_};
};

}  // namespace

Image ReadImage(const Options& o) {
  if (!o.linux_boot) return Image::ReadFile(o.image, o.raw_address);
  const std::vector<uint8_t> initrd = o.initrd_file ? Image::ReadBytes(*o.initrd_file) : std::vector<uint8_t>{};
  return LinuxBootImage(Image::ReadBytes(o.image), o.image, initrd, o.kernel_cmdline.value_or(""));
}

int Run(const Options& options, std::FILE* out, std::FILE* err) {
  // Keys come from a terminal: from a file or pipe the run would never end.
  if (options.interactive && !::isatty(STDIN_FILENO))
    throw UsageError("--interactive needs a terminal on standard input");
  return Simulation(options, out, err).Run();
}

}  // namespace sim::cli
