#include "cli/free_run.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/live_input.h"
#include "cli/run_notes.h"
#include "cli/run_report.h"
#include "cli/terminal.h"
#include "cli/trace.h"

namespace sim::cli {
namespace {

// Simulated time run between looks at keys, signals and the wall clock.
constexpr uint64_t kPacedSliceNs = 10'000'000;
constexpr uint64_t kFreeSliceNs = 100'000'000;

}  // namespace

FreeRun::FreeRun(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output, LiveLine& line,
                 const Trace* trace, RunNotes& notes, RunReport& report)
    : o_(o),
      err_(err),
      machine_(machine),
      output_(output),
      line_(line),
      trace_(trace),
      notes_(notes),
      report_(report) {}

int FreeRun::Run(const InterruptFlag& interrupt) {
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
      if (machine_.NowNs() >= *o_.duration_ns) return TimeUp(o_, err_);
      step = std::min(step, *o_.duration_ns - machine_.NowNs());
    }
    const RunOutcome r = machine_.RunFor(step);
    output_.Flush();
    if (trace_) trace_->Check();
    if (r == RunOutcome::Fault) return report_.Faulted();
    if (notes_.failed()) return notes_.Failed();
    if (output_.found()) return kExitSuccess;
    if (interrupt.raised()) return report_.Interrupted();
    line_.Poll();
    if (keys && keys->Poll() == InteractiveKeys::AfterKeys::Quit) return kExitSuccess;
    if (paced) {
      // Sleep until wall-clock time catches up with simulated time (never the reverse).
      const auto due = wall_start + std::chrono::nanoseconds(machine_.NowNs() - sim_start);
      std::this_thread::sleep_until(due);
    }
  }
}

int TimeUp(const Options& o, std::FILE* err) {
  if (!o.until) return kExitSuccess;
  std::fprintf(err, "s3c2410-sim: time-out: the text did not appear on the serial output within %s\n",
               FormatDuration(*o.duration_ns).c_str());
  return kExitTimeout;
}

}  // namespace sim::cli
