#include "cli/debug_mode.h"

#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/inputs.h"
#include "cli/live_input.h"
#include "cli/options.h"
#include "cli/run_report.h"
#include "cli/terminal.h"

namespace sim::cli {

DebugMode::DebugMode(uint16_t port, std::FILE* err, Machine& machine, const Image& image, ScriptedInputs& inputs,
                     LiveLine& line, ConsoleOutput& output, RunReport& report, rtos::KernelAwareness* kernel)
    : err_(err),
      machine_(machine),
      inputs_(inputs),
      line_(line),
      output_(output),
      report_(report),
      server_(port),
      target_(machine, {.image = &image,
                        .power_on = [this] { PowerOn(); },
                        .on_fault = [this](const sim::Fault& f) { return report_.ShowFault(f); },
                        .after_slice =
                            [this] {
                              line_.Poll();
                              output_.Flush();  // reaches the files while the target stops
                            },
                        .kernel = kernel}) {}

int DebugMode::Run(const InterruptFlag& interrupt) {
  static constexpr const char* kEnds[] = {"detached", "killed the target", "disconnected"};
  for (;;) {
    std::fprintf(err_, "s3c2410-sim: waiting for GDB on 127.0.0.1:%u\n", server_.port());
    std::fflush(err_);
    const auto end = server_.Serve(target_, [&interrupt] { return interrupt.raised(); });
    if (end == gdb::Server::End::Interrupted) return report_.Interrupted();
    std::fprintf(err_, "s3c2410-sim: debugger %s at %.9f s\n", kEnds[static_cast<int>(end)], machine_.NowSeconds());
    if (end != gdb::Server::End::Disconnected) return kExitSuccess;
  }
}

void DebugMode::PowerOn() {
  machine_.Reset();
  inputs_.Schedule();
  line_.PowerOn();
}

}  // namespace sim::cli
