#pragma once
// The run under GDB (--gdb PORT): the board, stopped at reset, served on 127.0.0.1 to one
// debugger after another until one detaches or kills it or a signal ends the run. A lost
// connection leaves the board stopped where it was, for the next debugger; `monitor reset`
// starts the run over with the same inputs; a fault stop shows the same dump as a run
// without the debugger, here and on its console.
#include <cstdint>
#include <cstdio>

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
class RunReport;
class ScriptedInputs;

class DebugMode {
 public:
  // Binds the port (throws std::runtime_error when it cannot). `image` is what `monitor
  // reset` restores; `kernel` may be null (the core is the one thread).
  DebugMode(uint16_t port, std::FILE* err, Machine& machine, const Image& image, ScriptedInputs& inputs, LiveLine& line,
            ConsoleOutput& output, RunReport& report, rtos::KernelAwareness* kernel);
  DebugMode(const DebugMode&) = delete;
  DebugMode& operator=(const DebugMode&) = delete;

  // Serves debuggers until the run ends and returns the exit code.
  int Run(const InterruptFlag& interrupt);

 private:
  // `monitor reset`: time 0 again, the scripted inputs queued again; the output files go
  // on, marking the reset.
  void PowerOn();

  std::FILE* err_;
  Machine& machine_;
  ScriptedInputs& inputs_;
  LiveLine& line_;
  ConsoleOutput& output_;
  RunReport& report_;
  gdb::Server server_;
  gdb::MachineTarget target_;  // its hooks call back into this object
};

}  // namespace sim::cli
