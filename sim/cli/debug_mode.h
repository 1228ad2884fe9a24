#pragma once
// The run under GDB (--gdb PORT), served on 127.0.0.1 to one debugger after another: stopped
// at reset until one comes, or with --gdb-nowait running free (as without --gdb) until one
// connects and stops it. A lost connection leaves the board stopped where it was for the
// next debugger (running on with --gdb-nowait, as after a detach); a detach or kill ends the
// run (a detach lets it run on with --gdb-nowait), as do --for's end and the --until text,
// which the debugger hears of as the program's exit. `monitor reset` starts the run over
// with the same inputs; a fault stop shows the same dump as a run without the debugger,
// here and on its console; the events of `monitor stop-on` stop the debugger with their
// note.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "cli/free_run.h"
#include "debug_target/machine_target.h"
#include "gdb/server.h"

namespace sim {
class Image;
class Machine;
}  // namespace sim
namespace sim::rtos {
class KernelAwareness;
}

namespace sim::cli {

class ConsoleOutput;
class InterruptFlag;
class LiveLine;
class RunNotes;
class RunReport;
class ScriptedInputs;

class DebugMode {
 public:
  // Binds the port (throws std::runtime_error when it cannot). `image` is what `monitor
  // reset` restores; `kernel` may be null (the core is the one thread); `free` runs the board
  // while no debugger holds it.
  DebugMode(const Options& o, std::FILE* err, Machine& machine, const Image& image, ScriptedInputs& inputs,
            LiveLine& line, ConsoleOutput& output, RunReport& report, RunNotes& notes, FreeRun& free,
            rtos::KernelAwareness* kernel);
  DebugMode(const DebugMode&) = delete;
  DebugMode& operator=(const DebugMode&) = delete;

  // Serves debuggers until the run ends and returns the exit code.
  int Run(const InterruptFlag& interrupt);

 private:
  // `monitor reset`: time 0 again, the scripted inputs queued again; the output files go
  // on, marking the reset.
  void PowerOn();
  // After each slice the debugger runs: the line's input and output, and the pace.
  void AfterSlice();
  // The event that stopped the run for the debugger, as a signal and a note.
  std::optional<std::pair<gdb::Signal, std::string>> EventStop();
  // The end of the run once the debugger has let go: the --fail-on failure it saw, if any.
  int LetGo();
  // Whether the run is over by --for or --until while the debugger runs it; its exit code,
  // the --fail-on failure seen before first.
  std::optional<int> Ended();

  const Options& o_;
  std::FILE* err_;
  Machine& machine_;
  ScriptedInputs& inputs_;
  LiveLine& line_;
  ConsoleOutput& output_;
  RunReport& report_;
  RunNotes& notes_;
  FreeRun& free_;
  Pacer pacer_;
  std::optional<int> exit_code_;  // the run's end while a debugger held it
  gdb::Server server_;
  gdb::MachineTarget target_;  // its hooks call back into this object
};

}  // namespace sim::cli
