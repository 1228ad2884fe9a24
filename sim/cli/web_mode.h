#pragma once
// The run with the board's page (--web): slice by slice as the free run, and between slices
// what the pages ask for (the button, run, pause, step to the next report, reset, paced or
// as fast as it goes, typed bytes). The server answers pages on its own threads from the
// feed; the board itself is only touched here, on the run's thread.
#include <chrono>
#include <cstdio>

#include "cli/options.h"
#include "web/board_feed.h"
#include "web/web_board.h"
#include "web/web_server.h"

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
class Timeline;
class Trace;

class WebMode {
 public:
  // Starts the server (its address on `err`); throws std::runtime_error when it cannot.
  // `trace` and `kernel` may be null; `timeline` is the run's Perfetto JSON, which the page
  // offers.
  WebMode(const Options& o, std::FILE* err, Machine& machine, const Image& image, ScriptedInputs& inputs,
          LiveLine& line, ConsoleOutput& output, const Trace* trace, RunNotes& notes, RunReport& report,
          rtos::KernelAwareness* kernel, Timeline& timeline);

  // Runs to the end (--for, --until, a fault, a --fail-on event or a signal) and returns the
  // exit code.
  int Run(const InterruptFlag& interrupt);

 private:
  void Apply(web::Command command);
  void PowerOn();
  void Publish();
  // Pacing starts again from now (a resume, a change of speed, a reset).
  void Anchor();

  const Options& o_;
  std::FILE* err_;
  Machine& machine_;
  const Image& image_;
  ScriptedInputs& inputs_;
  LiveLine& line_;
  ConsoleOutput& output_;
  const Trace* trace_;
  RunNotes& notes_;
  RunReport& report_;
  rtos::KernelAwareness* kernel_;
  Timeline& timeline_;
  web::BoardFeed feed_;
  web::BoardControls controls_;
  web::WebBoard board_;
  web::WebServer server_;
  bool running_ = true;
  bool paced_ = true;
  bool stepping_ = false;
  uint64_t pressed_at_ns_ = 0;
  std::chrono::steady_clock::time_point wall_start_;
  uint64_t sim_start_ns_ = 0;
};

}  // namespace sim::cli
