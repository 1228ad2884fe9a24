#include "cli/run_report.h"

#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/report.h"
#include "cli/run_notes.h"
#include "core/cpu.h"
#include "rtos/kernel_awareness.h"

namespace sim::cli {

RunReport::RunReport(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output,
                     const symbols::Symbolizer& symbols, Disassembler& dis, RunNotes& notes,
                     rtos::KernelAwareness* kernel, std::chrono::steady_clock::time_point started)
    : o_(o),
      err_(err),
      machine_(machine),
      output_(output),
      symbols_(symbols),
      dis_(dis),
      notes_(notes),
      kernel_(kernel),
      started_(started) {}

std::string RunReport::ShowFault(const sim::Fault& fault) {
  const std::string report = FaultReport("firmware fault" + InTask(kernel_), fault, machine_.cpu().state(), dis_,
                                         &symbols_, machine_.Cycles(), machine_.NowSeconds());
  std::fprintf(err_, "s3c2410-sim: %s", report.c_str());
  std::fflush(err_);
  return report;
}

int RunReport::Faulted() {
  output_.SendUnsentSerial();
  if (const auto& fault = machine_.cpu().fault()) {
    notes_.Marked(machine_.NowPs(), "firmware fault" + InTask(kernel_), ShowFault(*fault));
  } else {
    std::fprintf(err_, "s3c2410-sim: firmware fault (no record)\n");
  }
  if (o_.tasks && kernel_) PrintTasks();
  return kExitFault;
}

int RunReport::Interrupted() {
  std::fprintf(err_, "s3c2410-sim: interrupted at %.9f s\n", machine_.NowSeconds());
  return kExitInterrupted;
}

void RunReport::End(int code) {
  if (o_.tasks && kernel_ && code != kExitFault) PrintTasks();
  if (o_.stats) PrintStats();
  notes_.PrintSummary();
}

void RunReport::PrintTasks() {
  std::fprintf(err_, "s3c2410-sim: tasks at %.9f s:\n%s", machine_.NowSeconds(), kernel_->TaskTable().c_str());
  std::fflush(err_);
}

void RunReport::PrintStats() {
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const double instructions = static_cast<double>(machine_.cpu().instructions());
  std::fprintf(err_, "s3c2410-sim: %.1f M instructions, %.1f M cycles, %.6f s simulated in %.3f s wall = %.1f MIPS\n",
               instructions / 1e6, static_cast<double>(machine_.Cycles()) / 1e6, machine_.NowSeconds(), wall,
               wall > 0 ? instructions / wall / 1e6 : 0.0);
}

}  // namespace sim::cli
