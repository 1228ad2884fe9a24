#pragma once
// The run without a debugger, slice by slice until it ends: at --for's end (a time-out when
// the --until text did not come), at the --until text, a fault, a --fail-on event, a signal
// or the quit key. With someone at the other end of the line it keeps to wall-clock time.
#include <cstdio>

#include "cli/options.h"

namespace sim {
class Machine;
}

namespace sim::cli {

class ConsoleOutput;
class InterruptFlag;
class LiveLine;
class RunNotes;
class RunReport;
class Trace;

// The end of --for: success, or a time-out (with its line on `err`) when the --until text
// did not come.
int TimeUp(const Options& o, std::FILE* err);

class FreeRun {
 public:
  // `trace` may be null (no --trace).
  FreeRun(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output, LiveLine& line, const Trace* trace,
          RunNotes& notes, RunReport& report);

  // Runs to the end (the interactive keys read while it lasts) and returns the exit code.
  int Run(const InterruptFlag& interrupt);

 private:
  const Options& o_;
  std::FILE* err_;
  Machine& machine_;
  ConsoleOutput& output_;
  LiveLine& line_;
  const Trace* trace_;
  RunNotes& notes_;
  RunReport& report_;
};

}  // namespace sim::cli
