#pragma once
// What standard error says of the run as a whole, beside the notes during it (RunNotes):
// the fault that stopped it, the signal that ended it, and at its end the task table
// (--tasks), the speed figures (--stats) and the notes' counts.
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/options.h"

namespace sim {
class Machine;
struct Fault;
}  // namespace sim
namespace sim::rtos {
class KernelAwareness;
}
namespace sim::symbols {
class Symbolizer;
}

namespace sim::cli {

class ConsoleOutput;
class Disassembler;
class RunNotes;

class RunReport {
 public:
  // `kernel` may be null (no task table); `started` is when the run began, for --stats.
  RunReport(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output,
            const symbols::Symbolizer& symbols, Disassembler& dis, RunNotes& notes, rtos::KernelAwareness* kernel,
            std::chrono::steady_clock::time_point started);

  // Prints the register dump of a fault that stopped the board, headed with the task it ran
  // in, and returns it (a debugger's console shows it too).
  std::string ShowFault(const sim::Fault& fault);
  // The run has stopped at a fault: the serial output still unsent, the dump and with
  // --tasks the table. Returns the exit code.
  int Faulted();
  // A signal has ended the run; returns the exit code.
  int Interrupted();
  // The end of a run that ended with `code`: the table (unless the fault showed it), the
  // figures and the notes' counts.
  void End(int code);

 private:
  void PrintTasks();
  void PrintStats();

  const Options& o_;
  std::FILE* err_;
  Machine& machine_;
  ConsoleOutput& output_;
  const symbols::Symbolizer& symbols_;
  Disassembler& dis_;
  RunNotes& notes_;
  rtos::KernelAwareness* kernel_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace sim::cli
