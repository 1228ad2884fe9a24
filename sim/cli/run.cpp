#include "cli/run.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/console_output.h"
#include "cli/disassembler.h"
#include "cli/inputs.h"
#include "cli/key_commands.h"
#include "cli/report.h"
#include "cli/run_notes.h"
#include "cli/terminal.h"
#include "cli/timeline.h"
#include "cli/trace.h"
#include "cli/vcd.h"
#include "core/cpu.h"
#include "debug_target/machine_target.h"
#include "gdb/server.h"
#include "loader/format.h"
#include "loader/image.h"
#include "loader/linux_boot.h"
#include "loader/load.h"
#include "rtos/kernel_awareness.h"
#include "soc/machine.h"
#include "symbols/symbolizer.h"

namespace sim::cli {
namespace {

// Simulated time run between looks at keys, signals and the wall clock.
constexpr uint64_t kPacedSliceNs = 10'000'000;
constexpr uint64_t kFreeSliceNs = 100'000'000;
// Live input (keys, the serial line's other end) waiting on the wire at most: the host's end
// is read no faster than the line carries it, so a faster sender is held up by the host's
// own buffers, and memory stays bounded.
constexpr size_t kLiveInputWaiting = 4096;
// After a TCP client has gone, the line stays dead this long in simulated time before the
// next client is served, so that the board's replies to what the client had sent (echoes
// of the bytes already in the chip, an overrun report) reach no one.
constexpr uint64_t kHangUpNs = 100'000'000;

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
    hung_up_until_ns_ = 0;  // a time of the run before
  }

  void PrintTasks() {
    std::fprintf(err_, "s3c2410-sim: tasks at %.9f s:\n%s", machine_.NowSeconds(), kernel_->TaskTable().c_str());
    std::fflush(err_);
  }

  int RunFree() {
    const InterruptFlag interrupt(StopOnSignal, &machine_);
    std::optional<RawTerminal> keys;
    KeyCommands commands;
    if (o_.interactive) {
      keys.emplace(STDIN_FILENO);
      std::fprintf(err_,
                   "s3c2410-sim: every key goes to the firmware; Ctrl-A b presses the button, Ctrl-A x quits,"
                   " Ctrl-A h lists the keys\n");
    }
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
      PollLink();
      if (keys) {
        while (const auto key = keys->ReadKey())
          if (HandleKey(commands.Feed(*key)) == AfterKey::Quit) return kExitSuccess;
      }
      if (paced) {
        // Sleep until wall-clock time catches up with simulated time (never the reverse).
        const auto due = wall_start + std::chrono::nanoseconds(machine_.NowNs() - sim_start);
        std::this_thread::sleep_until(due);
      }
    }
  }

  // Bytes typed at the other end of the serial line go as they come (the firmware must keep
  // up, as on a board), as fast as the line carries them; what the board sent goes out. The
  // input of a client that has gone is dropped with it, and the line hangs up for a while.
  void PollLink() {
    SerialLink* link = output_.link();
    if (!link || machine_.NowNs() < hung_up_until_ns_) return;
    const SerialLink::Polled polled = link->Poll(LiveInputRoom());
    if (polled.client_left) {
      machine_.DropSerialFreeInput();
      hung_up_until_ns_ = machine_.NowNs() + kHangUpNs;
    } else {
      machine_.SerialInput(polled.from_host, HostFlow::Free);
    }
  }

  size_t LiveInputRoom() const {
    return kLiveInputWaiting - std::min(kLiveInputWaiting, machine_.SerialFreeInputWaiting());
  }

  enum class AfterKey { Continue, Quit };
  // An interactive key, as KeyCommands has read it.
  AfterKey HandleKey(const KeyCommands::Result& key) {
    using Action = KeyCommands::Action;
    Console& console = output_.console();
    switch (key.action) {
      case Action::None: return AfterKey::Continue;
      case Action::Send:  // lost when the line is that far behind (a paste, the receiver off)
        if (LiveInputRoom() > 0) machine_.SerialInput(std::string_view(&key.key, 1), HostFlow::Free);
        return AfterKey::Continue;
      case Action::Quit: return AfterKey::Quit;
      case Action::Press:
        machine_.PressButton(machine_.NowNs());
        machine_.ReleaseButton(machine_.NowNs() + o_.hold_ns);
        console.Line(StrPrintf("[%14.9f s] button pressed\n", machine_.NowSeconds()));
        break;
      case Action::Help: console.Line(KeyCommands::kHelp); break;
      case Action::Unknown: {
        const unsigned char c = static_cast<unsigned char>(key.key);
        console.Line(StrPrintf(std::isprint(c) ? "Ctrl-A %c: no such command (Ctrl-A h lists them)\n"
                                               : "Ctrl-A 0x%02x: no such command (Ctrl-A h lists them)\n",
                               c));
        break;
      }
    }
    console.Flush();
    return AfterKey::Continue;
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
                                               PollLink();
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
  uint64_t hung_up_until_ns_ = 0;  // the link is not polled before (a client has gone)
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
