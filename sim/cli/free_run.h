#pragma once
// The run without a debugger, slice by slice until it ends: at --for's end (a time-out when
// the --until text did not come), at the --until text, a fault, a --fail-on event, a signal
// or the quit key. With someone at the other end of the line it keeps to wall-clock time.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "cli/options.h"

namespace sim {
class Machine;
enum class RunOutcome;
}  // namespace sim

namespace sim::cli {

class ConsoleOutput;
class InterruptFlag;
class LiveLine;
class RunNotes;
class RunReport;
class ScriptRun;
class SnapshotFiles;
class Trace;

// Keeps simulated time from running ahead of wall-clock time. A pause of the run (a debugger
// holding the board, a reset to time 0) starts the count again rather than being made up.
class Pacer {
 public:
  // Sleeps until wall-clock time has caught up with `sim_ns` (never the reverse).
  void Wait(uint64_t sim_ns);

 private:
  struct Anchor {
    std::chrono::steady_clock::time_point wall;
    uint64_t sim_ns;
  };
  std::optional<Anchor> anchor_;
};

// The end of --for: success, or a time-out (with its line on `err`) when the --until text
// did not come.
int TimeUp(const Options& o, std::FILE* err);

// Whether a slice that ended with `outcome` ends the run (a fault, a --fail-on event, the
// --until text, a signal), and its exit code (the fault and the signal reported).
std::optional<int> SliceEnded(RunOutcome outcome, RunNotes& notes, RunReport& report, const ConsoleOutput& output,
                              const InterruptFlag& interrupt);

class FreeRun {
 public:
  // `trace` and `script` may be null (no --trace, no steps).
  FreeRun(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output, LiveLine& line, const Trace* trace,
          RunNotes& notes, RunReport& report, ScriptRun* script, SnapshotFiles& snapshots);

  // Runs to the end (the interactive keys read while it lasts) and returns the exit code.
  int Run(const InterruptFlag& interrupt);
  // The same, but `knocked` (asked between slices) true first stops the run short of its
  // end: nothing then.
  std::optional<int> RunUntil(const InterruptFlag& interrupt, const std::function<bool()>& knocked);
  // Whether the run is over by its --for or --until end, and its exit code (the time-out
  // said on standard error).
  std::optional<int> Ended() const;
  // Whether the run keeps to wall-clock time: a person or a program at the other end of the line.
  bool paced() const;

 private:
  const Options& o_;
  std::FILE* err_;
  Machine& machine_;
  ConsoleOutput& output_;
  LiveLine& line_;
  const Trace* trace_;
  RunNotes& notes_;
  RunReport& report_;
  ScriptRun* script_;
  SnapshotFiles& snapshots_;
};

}  // namespace sim::cli
