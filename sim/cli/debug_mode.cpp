/*
 * Runs the board for one debugger after another and turns the way the run ends into an exit code.
 * Run alternates between waiting, or running free, and serving a connection. While a connection is
 * served, the target's hooks call back into this object after slices, for event stops, for the end
 * of the run and for a power-on. The end reaches Run in two parts: the server's End value and the
 * code that the hook left in exit_code_.
 */
#include "cli/debug_mode.h"

#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/inputs.h"
#include "cli/live_input.h"
#include "cli/options.h"
#include "cli/run_notes.h"
#include "cli/run_report.h"
#include "cli/terminal.h"

namespace sim::cli {

// The hooks capture this, so the object must stay at its address while the target lives. The
// exited hook stores each answer in exit_code_ as well as returning it, since Run needs the code
// later.
DebugMode::DebugMode(const Options& o, std::FILE* err, Machine& machine, const Image& image, ScriptedInputs& inputs,
                     LiveLine& line, ConsoleOutput& output, RunReport& report, RunNotes& notes, FreeRun& free,
                     rtos::KernelAwareness* kernel)
    : o_(o),
      err_(err),
      machine_(machine),
      inputs_(inputs),
      line_(line),
      output_(output),
      report_(report),
      notes_(notes),
      free_(free),
      server_(*o.gdb_port),
      target_(machine, {.image = &image,
                        .power_on = [this] { PowerOn(); },
                        .on_fault = [this](const sim::Fault& f) { return report_.ShowFault(f); },
                        .after_slice = [this] { AfterSlice(); },
                        .kernel = kernel,
                        .event_stop = [this] { return EventStop(); },
                        .end_ns = o.duration_ns,
                        .exited = [this] { return exit_code_ = Ended(); },
                        .stop_on = [this](std::string_view argument) { return notes_.StopOn(argument); }}) {}

int DebugMode::Run(const InterruptFlag& interrupt) {
  // Indexed by the End value, so the texts must keep the order of that enum; Interrupted and
  // Exited return before the lookup.
  static constexpr const char* kEnds[] = {"detached", "killed the target", "disconnected"};
  for (;;) {
    if (o_.gdb_nowait) {
      std::fprintf(err_, "s3c2410-sim: GDB can connect on 127.0.0.1:%u (the board runs until then)\n", server_.port());
      std::fflush(err_);
      // A code means that the run ended with no debugger; without one, control goes on to Serve.
      if (const auto code = free_.RunUntil(interrupt, [this] { return server_.Knocked(); })) return *code;
    } else {
      std::fprintf(err_, "s3c2410-sim: waiting for GDB on 127.0.0.1:%u\n", server_.port());
      std::fflush(err_);
    }
    notes_.SetDebugger(true);
    const auto end = server_.Serve(target_, [&interrupt] { return interrupt.raised(); });
    notes_.SetDebugger(false);
    if (end == gdb::Server::End::Interrupted) return report_.Interrupted();
    if (end == gdb::Server::End::Exited) {
      std::fprintf(err_, "s3c2410-sim: the run ended under the debugger at %.9f s\n", machine_.NowSeconds());
      // Relies on the exited hook having given a code: an empty exit_code_ must not be
      // dereferenced.
      return *exit_code_;
    }
    std::fprintf(err_, "s3c2410-sim: debugger %s at %.9f s\n", kEnds[static_cast<int>(end)], machine_.NowSeconds());
    if (end == gdb::Server::End::Killed || (end == gdb::Server::End::Detached && !o_.gdb_nowait)) return LetGo();
  }
}

int DebugMode::LetGo() { return notes_.failed() ? notes_.Failed() : kExitSuccess; }

std::optional<int> DebugMode::Ended() {
  const auto code = free_.Ended();
  // A failure replaces the code of a run that is over; on its own it does not end the run here.
  return code && notes_.failed() ? notes_.Failed() : code;
}

void DebugMode::AfterSlice() {
  line_.Poll();
  output_.Flush();  // reaches the files while the target stops
  if (free_.paced()) pacer_.Wait(machine_.NowNs());
}

std::optional<std::pair<gdb::Signal, std::string>> DebugMode::EventStop() {
  auto stop = notes_.TakeDebuggerStop();
  if (!stop) return std::nullopt;
  // The watchdog is tested first, so its event gives Alarm whatever illegal_instruction says.
  const gdb::Signal signal = stop->event == FailEvent::Watchdog ? gdb::Signal::Alarm
                             : stop->illegal_instruction        ? gdb::Signal::IllegalInstruction
                                                                : gdb::Signal::Segfault;
  // The test for empty must come first, as back() needs at least one character.
  if (stop->note.empty() || stop->note.back() != '\n') stop->note += '\n';
  return std::pair{signal, "s3c2410-sim: " + stop->note};
}

void DebugMode::PowerOn() {
  // The reset comes first, so that the inputs are queued on a clock that is back at 0.
  machine_.Reset();
  inputs_.Schedule();
  line_.PowerOn();
}

}  // namespace sim::cli
