#include "cli/run.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/str_printf.h"
#include "cli/console.h"
#include "cli/disassembler.h"
#include "cli/fault_notes.h"
#include "cli/key_commands.h"
#include "cli/report.h"
#include "cli/serial_link.h"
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
#include "soc/machine.h"
#include "symbols/symbolizer.h"

namespace sim::cli {
namespace {

// Simulated time run between looks at keys, signals and the wall clock.
constexpr uint64_t kPacedSliceNs = 10'000'000;
constexpr uint64_t kFreeSliceNs = 100'000'000;

// Watches the serial output for the --until text.
class TextWatch {
 public:
  explicit TextWatch(std::string text) : text_(std::move(text)) {}
  // True once the text has gone by (the first time and after).
  bool Feed(uint8_t byte) {
    if (found_) return true;
    window_.push_back(static_cast<char>(byte));
    if (window_.size() > text_.size()) window_.erase(0, window_.size() - text_.size());
    found_ = window_ == text_;
    return found_;
  }
  bool found() const { return found_; }

 private:
  std::string text_;
  std::string window_;
  bool found_ = false;
};

std::string LedLine(double seconds, uint8_t lit) {
  return StrPrintf("[%14.9f s] LEDs %s\n", seconds, LedPattern(lit).c_str());
}

Image ReadImage(const Options& o) {
  if (!o.linux_boot) return Image::ReadFile(o.image, o.raw_address);
  const std::vector<uint8_t> initrd = o.initrd_file ? Image::ReadBytes(*o.initrd_file) : std::vector<uint8_t>{};
  return LinuxBootImage(Image::ReadBytes(o.image), o.image, initrd, o.kernel_cmdline.value_or(""));
}

// --input-file's bytes, read as the line takes them: a file of any size costs a chunk of
// memory. Opened again at each power-on, so a `monitor reset` sends it from its start.
class InputFile final : public SerialSource {
 public:
  explicit InputFile(const std::string& path) : path_(path), in_(Open(path)) {}

  size_t Read(std::span<char> into) override {
    in_.read(into.data(), static_cast<std::streamsize>(into.size()));
    if (in_.bad()) throw std::runtime_error("--input-file " + path_ + ": cannot read file: " + std::strerror(errno));
    return static_cast<size_t>(in_.gcount());
  }

 private:
  static std::ifstream Open(const std::string& path) {
    try {
      return OpenRegularFile(path);
    } catch (const LoadError& e) {
      throw std::runtime_error(std::string("--input-file ") + e.what());
    }
  }

  std::string path_;
  std::ifstream in_;
};

// Live input (keys, the serial line's other end) waiting on the wire at most: the host's end
// is read no faster than the line carries it, so a faster sender is held up by the host's
// own buffers, and memory stays bounded.
constexpr size_t kLiveInputWaiting = 4096;
// After a TCP client has gone, the line stays dead this long in simulated time before the
// next client is served, so that the board's replies to what the client had sent (echoes
// of the bytes already in the chip, an overrun report) reach no one.
constexpr uint64_t kHangUpNs = 100'000'000;

// The times at or after `end`, for the warning about inputs the run does not reach: the
// first few ("1 s, 2.5 s, 3 s"), then how many more.
std::string TimesAtOrAfter(const std::vector<uint64_t>& times, uint64_t end) {
  constexpr size_t kShown = 3;
  std::string late;
  size_t count = 0;
  for (const uint64_t t : times) {
    if (t >= end && ++count <= kShown) late += (late.empty() ? "" : ", ") + FormatDuration(t);
  }
  if (count > kShown) late += StrPrintf(" and %zu more", count - kShown);
  return late;
}

// A signal stops the run in progress at once; the run loop then sees the flag.
void StopOnSignal(void* machine) { static_cast<Machine*>(machine)->RequestStop(); }

class Simulation {
 public:
  Simulation(const Options& o, std::FILE* out, std::FILE* err)
      : o_(o),
        err_(err),
        console_(out, TerminalAddsCr(out)),
        image_(ReadImage(o)),
        symbols_(image_, o.image),
        machine_(MachineOptions{.log = [err](std::string_view msg) {
          std::fprintf(err, "s3c2410-sim: %.*s\n", static_cast<int>(msg.size()), msg.data());
        }}) {
    LoadImage(image_, machine_.bus());
    machine_.Reset();
    if (o.serial_file) {
      serial_file_.reset(std::fopen(o.serial_file->c_str(), "wb"));
      if (!serial_file_)
        throw std::runtime_error(*o.serial_file + ": cannot create serial output file: " + std::strerror(errno));
    }
    if (o.serial_pty) link_ = OpenPtyLink();
    if (o.serial_tcp_port) link_ = OpenTcpLink(*o.serial_tcp_port);
    if (link_) {
      std::fprintf(err, "s3c2410-sim: serial line on %s\n", link_->Where().c_str());
      std::fflush(err);
    }
    if (o.until) watch_.emplace(*o.until);
    machine_.SetSerialCallback([this](uint8_t byte) {
      SerialOut(byte);
      if (timeline_) timeline_->OnSerialByte(machine_.NowNs(), byte);
      if (vcd_) vcd_->OnSerialByte(machine_.NowPs(), byte, machine_.SerialFormat());
    });
    machine_.SetLedCallback([this](uint8_t lit) {
      if (o_.leds) console_.Line(LedLine(machine_.NowSeconds(), lit));
      if (timeline_) timeline_->OnLeds(machine_.NowNs(), lit);
      if (vcd_) vcd_->OnLeds(machine_.NowPs(), lit);
    });
    machine_.SetButtonCallback([this](bool pressed) {
      if (timeline_) timeline_->OnButton(machine_.NowNs(), pressed);
      if (vcd_) vcd_->OnButton(machine_.NowPs(), pressed);
    });
    std::vector<uint64_t> input_times;
    for (const SerialInputAt& input : o.serial_inputs) input_times.push_back(input.at_ns);
    ScheduleInputs();
    const std::vector<uint64_t>& press_times = o.presses_ns;
    if (o.duration_ns) {
      for (const auto& [what, times] :
           {std::pair{"press", &press_times}, std::pair{"input", &std::as_const(input_times)}})
        if (const std::string late = TimesAtOrAfter(*times, *o.duration_ns); !late.empty())
          std::fprintf(err, "s3c2410-sim: warning: no %s at %s: the run ends at %s (--for)\n", what, late.c_str(),
                       FormatDuration(*o.duration_ns).c_str());
    }
    if (o.trace_file) {
      trace_ = std::make_unique<Trace>(*o.trace_file, machine_, disassembler_);
      trace_->Attach();
    }
    machine_.cpu().SetResetVectorJumpCallback([this](const ResetVectorJump& jump) { ResetVectorJumped(jump); });
    machine_.SetWatchdogResetCallback([this] {
      Fail(FailEvent::Watchdog, StrPrintf("the watchdog reset the board at %.9f s", machine_.NowSeconds()));
    });
    machine_.cpu().SetStopOnFault(o.stop_on_fault);  // a debugger stops on them in any case
    machine_.cpu().SetFaultNoteCallback([this](const FaultNote& note) { FaultAnswered(note); });
    AttachKernel();
    if (o.timeline_file) timeline_ = std::make_unique<Timeline>(*o.timeline_file, kernel_.get());
    if (o.vcd_file) {
      vcd_ = std::make_unique<Vcd>(*o.vcd_file, machine_.Leds());
      machine_.SetIrqCallback([this](bool asserted) { vcd_->OnIrq(machine_.NowPs(), asserted); });
    }
  }

  int Run() {
    const int code = o_.gdb_port ? Debug() : RunFree();
    Finish();
    if (o_.tasks && kernel_ && code != kExitFault) PrintTasks();
    if (o_.stats) PrintStats();
    if (const unsigned resets = machine_.WatchdogResets(); resets > (failed_on_ == FailEvent::Watchdog ? 1u : 0u))
      std::fprintf(err_, "s3c2410-sim: note: the watchdog reset the board %u time%s\n", resets, resets == 1 ? "" : "s");
    if (restarts_ > 1)
      std::fprintf(err_,
                   "s3c2410-sim: note: the firmware jumped to the reset vector %llu times, the last from %s"
                   " (lr %s) at %.9f s\n",
                   static_cast<unsigned long long>(restarts_), DescribeAddress(last_restart_.from, &symbols_).c_str(),
                   DescribeAddress(last_restart_.lr, &symbols_).c_str(), last_jump_seconds_);
    if (const std::string summary = fault_notes_.Summary(); !summary.empty())
      std::fprintf(err_, "s3c2410-sim: note: %s\n", summary.c_str());
    return code;
  }

 private:
  // The command line's presses and serial input, at their times from power-on.
  void ScheduleInputs() {
    const Bounce bounce{o_.bounce_count, o_.bounce_interval_ns};
    for (const uint64_t t : o_.presses_ns) {
      machine_.PressButton(t, bounce);
      machine_.ReleaseButton(t + o_.hold_ns, bounce);
    }
    for (const SerialInputAt& input : o_.serial_inputs) {
      if (input.file) {
        machine_.SerialInputAt(input.at_ns, std::make_unique<InputFile>(*input.file));
      } else {
        machine_.SerialInputAt(input.at_ns, input.text);
      }
    }
  }

  // `monitor reset`: the run starts over at time 0 with the same inputs; the output files go
  // on, marking the reset.
  void PowerOn() {
    if (timeline_) timeline_->PowerOn(machine_.NowNs());
    if (vcd_) vcd_->PowerOn(machine_.NowPs());
    machine_.Reset();
    ScheduleInputs();
    hung_up_until_ns_ = 0;  // a time of the run before
  }

  // Kernel awareness for an ELF image with the kernel: tasks in fault reports, the stack
  // check, the vector-write note and the task table.
  void AttachKernel() {
    if (o_.raw_address || o_.linux_boot) return;
    std::string why_not;
    kernel_ = rtos::KernelAwareness::Attach(machine_, image_, o_.image,
                                            {.stack_check = o_.stack_check,
                                             .on_vector_write =
                                                 [this](const std::string& note) {
                                                   if (!Fail(FailEvent::VectorWrite, note)) Note(note);
                                                 },
                                             .symbols = &symbols_},
                                            &why_not);
    if (!kernel_ && o_.tasks) std::fprintf(err_, "s3c2410-sim: warning: --tasks: %s\n", why_not.c_str());
  }

  void PrintTasks() {
    std::fprintf(err_, "s3c2410-sim: tasks at %.9f s:\n%s", machine_.NowSeconds(), kernel_->TaskTable().c_str());
    std::fflush(err_);
  }

  // " in task 2 "Task1"" while the kernel runs, for fault headings.
  std::string InTask() {
    if (!kernel_) return {};
    const std::string task = kernel_->tracker().RunningTaskText();
    return task.empty() ? task : " in " + task;
  }

  void SerialOut(uint8_t byte) {
    if (link_) {
      link_->Send(byte);
    } else if (serial_file_) {
      std::fputc(byte, serial_file_.get());
    } else {
      console_.Serial(byte);
    }
    if (watch_ && watch_->Feed(byte)) machine_.RequestStop();
  }

  // The run is ending at a fault or a --fail-on event: what the firmware wrote to UART0 and
  // the line has not carried yet (holding register, shifter) comes out before the report.
  void SendUnsentSerial() {
    for (const char byte : machine_.SerialUnsent()) SerialOut(static_cast<uint8_t>(byte));
    console_.Flush();
  }

  // An event --fail-on names ends the run at once; true when it does, so the caller leaves
  // out its own note. The first one counts.
  bool Fail(FailEvent event, std::string what) {
    if (!o_.FailsOn(event)) return false;
    if (!failure_) {
      failed_on_ = event;
      failure_ = StrPrintf("failed on %.*s (--fail-on): %s", static_cast<int>(FailEventName(event).size()),
                           FailEventName(event).data(), what.c_str());
      machine_.RequestStop();
    }
    return true;
  }

  int Failed() {
    SendUnsentSerial();
    std::fprintf(err_, "s3c2410-sim: %s", failure_->c_str());
    if (failure_->back() != '\n') std::fputc('\n', err_);
    std::fflush(err_);
    return kExitFailOn;
  }

  // The board restarts, as a real one would; the user hears of it once (and of the count at
  // the end), since firmware that lands at 0 by mistake otherwise just reboots silently. An
  // instruction at 0 that jumps to 0 (`b .` as the reset vector) is no restart but a hang,
  // told once.
  void ResetVectorJumped(const ResetVectorJump& jump) {
    if (jump.from == 0) {
      if (spin_told_) return;
      spin_told_ = true;
      const std::string what = StrPrintf(
          "the firmware hangs at the reset vector (the instruction at 0x00000000 branches to itself) from %.9f s",
          machine_.NowSeconds());
      if (!Fail(FailEvent::Hang, what)) Note(what);
      return;
    }
    ++restarts_;
    last_restart_ = jump;
    last_jump_seconds_ = machine_.NowSeconds();
    if (trace_) trace_->OnResetVectorJump(jump);
    const std::string what =
        StrPrintf("the firmware jumped to the reset vector from %s (lr %s)%s at %.9f s",
                  DescribeAddress(jump.from, &symbols_).c_str(), DescribeAddress(jump.lr, &symbols_).c_str(),
                  InTask().c_str(), last_jump_seconds_);
    if (Fail(FailEvent::Reset, what) || restarts_ != 1) return;
    Note(what);
  }

  void Note(const std::string& what) {
    console_.Flush();  // what the firmware printed before comes first
    std::fprintf(err_, "s3c2410-sim: note: %s\n", what.c_str());
    std::fflush(err_);
  }

  // A fault the core answered as the chip does: the dump once per kind and instruction, or
  // the end of the run with --fail-on fault.
  void FaultAnswered(const FaultNote& note) {
    const bool mmu_on = machine_.cpu().cp15().control & 1u;
    if (!FaultNotes::DailyWork(note.entered, mmu_on) && o_.FailsOn(FailEvent::Fault)) {
      const FaultDetail d = note.Detail();
      Fail(FailEvent::Fault, FaultReport("firmware fault" + InTask(), d.fault, d.state, disassembler_, &symbols_,
                                         machine_.Cycles(), machine_.NowSeconds()));
      return;
    }
    const std::string heading = fault_notes_.Record(note.kind, note.pc, note.entered, mmu_on);
    if (fault_notes_.RanAway()) RanAway();
    if (heading.empty()) return;
    console_.Flush();  // what the firmware printed before comes first
    const FaultDetail d = note.Detail();
    const std::string report = FaultReport("note: " + heading + InTask(), d.fault, d.state, disassembler_, &symbols_,
                                           machine_.Cycles(), machine_.NowSeconds());
    std::fprintf(err_, "s3c2410-sim: %s", report.c_str());
    std::fflush(err_);
  }

  // On a board, the firmware has run away: nothing good comes after thousands of zeros.
  void RanAway() {
    const std::string what =
        StrPrintf("the firmware is lost: %llu fetches in a row outside the memory map, from 0x%08x%s, at %.9f s",
                  static_cast<unsigned long long>(FaultNotes::kRunAwayFetches), fault_notes_.run_start(),
                  InTask().c_str(), machine_.NowSeconds());
    if (!Fail(FailEvent::Lost, what)) Note(what);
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
    const bool paced = o_.pace || o_.interactive || link_;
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
      FlushOutputs();
      if (trace_) trace_->Check();
      if (r == RunOutcome::Fault) return Fault();
      if (failure_) return Failed();
      if (watch_ && watch_->found()) return kExitSuccess;
      if (interrupt.raised()) {
        std::fprintf(err_, "s3c2410-sim: interrupted at %.9f s\n", machine_.NowSeconds());
        return kExitInterrupted;
      }
      PollLink();
      if (keys) {
        while (const auto key = keys->ReadKey())
          if (Key(commands.Feed(*key))) return kExitSuccess;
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
    if (!link_ || machine_.NowNs() < hung_up_until_ns_) return;
    const SerialLink::Polled polled = link_->Poll(LiveInputRoom());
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

  // An interactive key; true to quit.
  bool Key(const KeyCommands::Result& key) {
    using Action = KeyCommands::Action;
    switch (key.action) {
      case Action::None: return false;
      case Action::Send:  // lost when the line is that far behind (a paste, the receiver off)
        if (LiveInputRoom() > 0) machine_.SerialInput(std::string_view(&key.key, 1), HostFlow::Free);
        return false;
      case Action::Quit: return true;
      case Action::Press:
        machine_.PressButton(machine_.NowNs());
        machine_.ReleaseButton(machine_.NowNs() + o_.hold_ns);
        console_.Line(StrPrintf("[%14.9f s] button pressed\n", machine_.NowSeconds()));
        break;
      case Action::Help: console_.Line(KeyCommands::kHelp); break;
      case Action::Unknown: {
        const unsigned char c = static_cast<unsigned char>(key.key);
        console_.Line(StrPrintf(std::isprint(c) ? "Ctrl-A %c: no such command (Ctrl-A h lists them)\n"
                                                : "Ctrl-A 0x%02x: no such command (Ctrl-A h lists them)\n",
                                c));
        break;
      }
    }
    console_.Flush();
    return false;
  }

  int TimeUp() {
    if (!watch_) return kExitSuccess;
    std::fprintf(err_, "s3c2410-sim: time-out: the text did not appear on the serial output within %s\n",
                 FormatDuration(*o_.duration_ns).c_str());
    return kExitTimeout;
  }

  int Fault() {
    SendUnsentSerial();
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
    const std::string report = FaultReport("firmware fault" + InTask(), fault, machine_.cpu().state(), disassembler_,
                                           &symbols_, machine_.Cycles(), machine_.NowSeconds());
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
                                               FlushOutputs();  // reaches the files while the target stops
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

  // A failed write of the serial output or the LED lines ends the run then (exit 1): the
  // output is incomplete, and a long run would go on failing.
  void FlushOutputs() {
    if (serial_file_ && (std::fflush(serial_file_.get()) != 0 || std::ferror(serial_file_.get())))
      throw std::runtime_error(*o_.serial_file + ": cannot write serial output: " + std::strerror(errno));
    if (!console_.Flush())
      throw std::runtime_error(std::string("standard output: cannot write ") +
                               (serial_file_ ? "the LED lines: "
                                : o_.leds    ? "the serial output and LED lines: "
                                             : "the serial output: ") +
                               std::strerror(errno));
  }

  void PrintStats() {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double instructions = static_cast<double>(machine_.cpu().instructions());
    std::fprintf(err_, "s3c2410-sim: %.1f M instructions, %.1f M cycles, %.6f s simulated in %.3f s wall = %.1f MIPS\n",
                 instructions / 1e6, static_cast<double>(machine_.Cycles()) / 1e6, machine_.NowSeconds(), wall,
                 wall > 0 ? instructions / wall / 1e6 : 0.0);
  }

  void Finish() {
    console_.End();
    if (link_) link_->Poll(0);  // the last bytes, as far as the other end takes them
    FlushOutputs();
    if (trace_) trace_->Finish();
    if (timeline_) timeline_->Finish(machine_.NowNs());
    if (vcd_) vcd_->Finish();
  }

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  const Options& o_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::FILE* err_;
  Console console_;
  Image image_;
  symbols::Symbolizer symbols_;  // names and source lines in dumps and notes
  Machine machine_;
  Disassembler disassembler_;
  std::unique_ptr<std::FILE, FileCloser> serial_file_;
  std::unique_ptr<SerialLink> link_;
  uint64_t hung_up_until_ns_ = 0;  // the link is not polled before (a client has gone)
  std::optional<TextWatch> watch_;
  std::unique_ptr<Trace> trace_;
  uint64_t restarts_ = 0;  // jumps to the reset vector from elsewhere
  ResetVectorJump last_restart_{};
  double last_jump_seconds_ = 0;
  bool spin_told_ = false;
  std::optional<FailEvent> failed_on_;  // the --fail-on event that ends the run
  std::optional<std::string> failure_;  // and what happened
  FaultNotes fault_notes_;
  std::unique_ptr<rtos::KernelAwareness> kernel_;  // after the machine it watches
  std::unique_ptr<Timeline> timeline_;             // after the kernel view it listens to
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
