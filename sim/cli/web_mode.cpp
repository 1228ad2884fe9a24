#include "cli/web_mode.h"

#include <algorithm>
#include <filesystem>

#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/free_run.h"
#include "cli/inputs.h"
#include "cli/live_input.h"
#include "cli/run_notes.h"
#include "cli/run_report.h"
#include "cli/terminal.h"
#include "cli/timeline.h"
#include "cli/trace.h"
#include "loader/image.h"
#include "loader/load.h"
#include "rtos/kernel_awareness.h"

namespace sim::cli {
namespace {

// Simulated time between looks at the pages: a frame's worth at wall-clock speed.
constexpr uint64_t kSliceNs = 10'000'000;
// How often a paused run looks at signals.
constexpr auto kPausedWait = std::chrono::milliseconds(100);

}  // namespace

WebMode::WebMode(const Options& o, std::FILE* err, Machine& machine, const Image& image, ScriptedInputs& inputs,
                 LiveLine& line, ConsoleOutput& output, const Trace* trace, RunNotes& notes, RunReport& report,
                 rtos::KernelAwareness* kernel, Timeline& timeline)
    : o_(o),
      err_(err),
      machine_(machine),
      image_(image),
      inputs_(inputs),
      line_(line),
      output_(output),
      trace_(trace),
      notes_(notes),
      report_(report),
      kernel_(kernel),
      timeline_(timeline),
      feed_(std::filesystem::path(o.image).filename().string()),
      board_(machine, kernel, feed_),
      server_(*o.web_port, feed_, controls_, timeline.path()) {
  std::fprintf(err_, "s3c2410-sim: the board's page on http://127.0.0.1:%u/\n", server_.port());
  std::fflush(err_);
}

int WebMode::Run(const InterruptFlag& interrupt) {
  Anchor();
  for (;;) {
    for (const web::Command c : controls_.TakeCommands()) Apply(c);
    if (const std::string typed = controls_.TakeInput(line_.Room()); !typed.empty())
      machine_.SerialInput(typed, HostFlow::Free);
    if (o_.duration_ns && machine_.NowNs() >= *o_.duration_ns) {
      Publish();
      return TimeUp(o_, err_);
    }
    if (!running_) {
      Publish();
      if (interrupt.raised()) return report_.Interrupted();
      controls_.WaitUntil(std::chrono::steady_clock::now() + kPausedWait);
      continue;
    }
    uint64_t step = kSliceNs;
    if (o_.duration_ns) step = std::min(step, *o_.duration_ns - machine_.NowNs());
    const RunOutcome r = machine_.RunFor(step);
    output_.Flush();
    if (trace_) trace_->Check();
    feed_.SetTimelineBytes(timeline_.Flush());
    if (board_.TakeReportEnded() && stepping_) {
      stepping_ = running_ = false;
      board_.StopAtReport(false);
    }
    Publish();
    if (const auto code = SliceEnded(r, notes_, report_, output_, interrupt)) return *code;
    line_.Poll();
    // Wall-clock time catches up with simulated time (never the reverse); a page's command
    // is taken at once.
    if (paced_ && running_)
      controls_.WaitUntil(wall_start_ + std::chrono::nanoseconds(machine_.NowNs() - sim_start_ns_));
  }
}

void WebMode::Apply(web::Command command) {
  using K = web::Command::Kind;
  const Bounce bounce{o_.bounce_count, o_.bounce_interval_ns};
  switch (command.kind) {
    case K::Press:
      pressed_at_ns_ = machine_.NowNs();
      machine_.PressButton(pressed_at_ns_, bounce);
      break;
    case K::Release:  // a click is a press of --hold at least
      machine_.ReleaseButton(std::max(machine_.NowNs(), pressed_at_ns_ + o_.hold_ns), bounce);
      break;
    case K::Run:
      running_ = true;
      stepping_ = false;
      board_.StopAtReport(false);
      break;
    case K::Pause: running_ = stepping_ = false; break;
    case K::Step:
      running_ = stepping_ = true;
      board_.StopAtReport(true);
      board_.TakeReportEnded();
      break;
    case K::Reset: PowerOn(); break;
    case K::Paced: paced_ = true; break;
    case K::Fast: paced_ = false; break;
  }
  Anchor();
}

void WebMode::PowerOn() {
  // The run before ends while memory still holds its tasks; then the image as loaded.
  if (kernel_) kernel_->PowerOn();
  LoadImage(image_, machine_.bus());
  machine_.Reset();
  inputs_.Schedule();
  line_.PowerOn();
}

void WebMode::Publish() { board_.Publish({.running = running_, .paced = paced_, .stepping = stepping_}); }

void WebMode::Anchor() {
  wall_start_ = std::chrono::steady_clock::now();
  sim_start_ns_ = machine_.NowNs();
}

}  // namespace sim::cli
