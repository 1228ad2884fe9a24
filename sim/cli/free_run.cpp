#include "cli/free_run.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/live_input.h"
#include "cli/run_notes.h"
#include "cli/run_report.h"
#include "cli/script_run.h"
#include "cli/snapshot_files.h"
#include "cli/terminal.h"
#include "cli/trace.h"

namespace sim::cli {
namespace {

// Simulated time run between looks at keys, signals and the wall clock.
constexpr uint64_t kPacedSliceNs = 10'000'000;
constexpr uint64_t kFreeSliceNs = 100'000'000;

}  // namespace

FreeRun::FreeRun(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output, LiveLine& line,
                 const Trace* trace, RunNotes& notes, RunReport& report, ScriptRun* script, SnapshotFiles& snapshots)
    : o_(o),
      err_(err),
      machine_(machine),
      output_(output),
      line_(line),
      trace_(trace),
      notes_(notes),
      report_(report),
      script_(script),
      snapshots_(snapshots) {}

// Further behind than this and the run was held: the count starts again.
constexpr auto kPaceSlack = std::chrono::milliseconds(100);

void Pacer::Wait(uint64_t sim_ns) {
  const auto now = std::chrono::steady_clock::now();
  if (anchor_ && sim_ns >= anchor_->sim_ns) {
    const auto due = anchor_->wall + std::chrono::nanoseconds(sim_ns - anchor_->sim_ns);
    if (due + kPaceSlack >= now) {
      std::this_thread::sleep_until(due);
      return;
    }
  }
  anchor_ = Anchor{now, sim_ns};
}

bool FreeRun::paced() const { return o_.pace || o_.interactive || output_.any_link(); }

int FreeRun::Run(const InterruptFlag& interrupt) {
  const int code = *RunUntil(interrupt, {});
  if (script_ && !script_->done() && code != kExitTimeout && code != kExitCheckFailed) script_->NoteUnfinished();
  return code;
}

std::optional<int> FreeRun::RunUntil(const InterruptFlag& interrupt, const std::function<bool()>& knocked) {
  std::optional<InteractiveKeys> keys;
  if (o_.interactive) keys.emplace(o_, machine_, output_, line_, err_);
  const uint64_t slice = paced() ? kPacedSliceNs : kFreeSliceNs;
  Pacer pacer;
  pacer.Wait(machine_.NowNs());

  for (;;) {
    if (const auto code = Ended()) return code;
    uint64_t step = slice;
    if (script_) {
      const ScriptRun::State state = script_->Advance();
      if (state == ScriptRun::State::Done) return kExitSuccess;
      if (state == ScriptRun::State::Failed) return script_->Failed();
      step = std::min(step, script_->DueNs() - machine_.NowNs());
    }
    // --snapshot-at: the slice ends there.
    if (!snapshots_.SaveIfDue() && snapshots_.DueNs()) step = std::min(step, *snapshots_.DueNs() - machine_.NowNs());
    if (o_.duration_ns) step = std::min(step, *o_.duration_ns - machine_.NowNs());
    const RunOutcome r = machine_.RunFor(step);
    output_.Flush();
    notes_.EndOverrunBurst(machine_.NowPs());
    if (trace_) trace_->Check();
    if (const auto code = SliceEnded(r, notes_, report_, output_, interrupt)) return code;
    line_.Poll();
    if (keys && keys->Poll() == InteractiveKeys::AfterKeys::Quit) return kExitSuccess;
    if (paced()) pacer.Wait(machine_.NowNs());
    if (knocked && knocked()) return std::nullopt;
  }
}

std::optional<int> FreeRun::Ended() const {
  if (output_.found()) return kExitSuccess;
  if (o_.duration_ns && machine_.NowNs() >= *o_.duration_ns) return script_ ? script_->TimeUp() : TimeUp(o_, err_);
  return std::nullopt;
}

std::optional<int> SliceEnded(RunOutcome outcome, RunNotes& notes, RunReport& report, const ConsoleOutput& output,
                              const InterruptFlag& interrupt) {
  if (outcome == RunOutcome::Fault) return report.Faulted();
  if (notes.failed()) return notes.Failed();
  if (output.found()) return kExitSuccess;
  if (interrupt.raised()) return report.Interrupted();
  return std::nullopt;
}

int TimeUp(const Options& o, std::FILE* err) {
  if (!o.until) return kExitSuccess;
  std::fprintf(err, "s3c2410-sim: time-out: the text did not appear on the serial output within %s\n",
               FormatDuration(*o.duration_ns).c_str());
  return kExitTimeout;
}

}  // namespace sim::cli
