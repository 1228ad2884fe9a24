#include "cli/run_notes.h"

#include "base/str_printf.h"
#include "board/board.h"
#include "cli/console_output.h"
#include "cli/report.h"
#include "core/cpu.h"
#include "rtos/kernel_awareness.h"
#include "symbols/symbolizer.h"

namespace sim::cli {

RunNotes::RunNotes(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output,
                   const symbols::Symbolizer& symbols, Disassembler& dis, rtos::KernelAwareness* kernel)
    : o_(o),
      err_(err),
      machine_(machine),
      output_(output),
      symbols_(symbols),
      dis_(dis),
      kernel_(kernel),
      stop_on_(o.fail_on | 1u << static_cast<unsigned>(FailEvent::VectorWrite)) {
  machine_.events().Subscribe(*this);
}

RunNotes::~RunNotes() { machine_.events().Unsubscribe(*this); }

bool RunNotes::Fail(SimTime t, FailEvent event, const std::string& what, bool illegal_instruction) {
  if (StopsDebugger(event) && !debugger_stop_) {
    debugger_stop_ = DebuggerStop{event, what, illegal_instruction};
    machine_.RequestStop();
  }
  if (!o_.FailsOn(event)) return false;
  if (!failure_) {
    failed_on_ = event;
    failure_ = StrPrintf("failed on %.*s (--fail-on): %s", static_cast<int>(FailEventName(event).size()),
                         FailEventName(event).data(), what.c_str());
    Marked(t, "failed on " + std::string(FailEventName(event)), *failure_);
    if (!debugger_) machine_.RequestStop();
  }
  return !debugger_;
}

std::string RunNotes::StopOn(std::string_view argument) {
  if (argument == "all" || argument == "none") {
    stop_on_ = argument == "all" ? (1u << kFailEventCount) - 1 : 0;
  } else if (!argument.empty()) {
    try {
      stop_on_ = ParseFailEvents(argument);
    } catch (const UsageError& e) {
      return std::string("monitor stop-on: ") + e.what() + "\n";
    }
  }
  std::string names;
  for (unsigned n = 0; n < kFailEventCount; ++n)
    if (stop_on_ >> n & 1) names += (names.empty() ? "" : ",") + std::string(FailEventName(static_cast<FailEvent>(n)));
  return names.empty() ? "no event stops the target (faults: monitor faults)\n"
                       : "these events stop the target: " + names + "\n";
}

int RunNotes::Failed() {
  output_.SendUnsentSerial();
  std::fprintf(err_, "s3c2410-sim: %s", failure_->c_str());
  if (failure_->back() != '\n') std::fputc('\n', err_);
  std::fflush(err_);
  return kExitFailOn;
}

void RunNotes::Note(SimTime t, const std::string& what) {
  output_.console().Flush();  // what the firmware printed before comes first
  std::fprintf(err_, "s3c2410-sim: note: %s\n", what.c_str());
  std::fflush(err_);
  Marked(t, what, what);
}

void RunNotes::OnWatchdogReset(SimTime t) {
  const std::string what = StrPrintf("the watchdog reset the board at %.9f s", SecondsOf(t));
  if (!Fail(t, FailEvent::Watchdog, what)) Marked(t, "watchdog reset", what);
}

void RunNotes::OnVectorWrite(SimTime t, const std::string& what) {
  if (!Fail(t, FailEvent::VectorWrite, what)) Note(t, what);
}

void RunNotes::OnSerialReceived(SimTime t, uint8_t, bool overrun) {
  if (!overrun) return;
  if (burst_lost_ && t - burst_last_ >= kBurstGapPs) EndOverrunBurst(t);
  if (!burst_lost_) burst_start_ = t;
  ++burst_lost_;
  burst_last_ = t;
}

// Once per UART: a program that forgets its pins would lose every byte silently.
void RunNotes::OnUartPinOff(SimTime t, const UartPinOff& off) {
  if (std::exchange(pin_off_noted_.at(off.uart), true)) return;
  Note(t, DescribeUartPinOff(off));
}

void RunNotes::OnPowerOn(SimTime t) { EndOverrunBurst(t + kBurstGapPs); }

void RunNotes::EndOverrunBurst(SimTime t) {
  if (!burst_lost_ || t - burst_last_ < kBurstGapPs) return;
  const std::string span = burst_lost_ == 1
                               ? StrPrintf("at %.9f s", SecondsOf(burst_start_))
                               : StrPrintf("from %.9f s to %.9f s", SecondsOf(burst_start_), SecondsOf(burst_last_));
  Note(burst_start_,
       StrPrintf("UART0 overrun: %llu received byte%s lost %s (the firmware did not read them in time)",
                 static_cast<unsigned long long>(burst_lost_), burst_lost_ == 1 ? "" : "s", span.c_str()));
  burst_lost_ = 0;
}

// The board restarts, as a real one would; the user hears of it once (and of the count at
// the end), since firmware that lands at 0 by mistake otherwise just reboots silently. An
// instruction at 0 that jumps to 0 (`b .` as the reset vector) is no restart but a hang,
// told once.
void RunNotes::OnResetVectorJump(SimTime t, const ResetVectorJump& jump) {
  if (jump.from == 0) {
    if (hang_noted_) return;
    hang_noted_ = true;
    const std::string what = StrPrintf(
        "the firmware hangs at the reset vector (the instruction at 0x00000000 branches to itself) from %.9f s",
        SecondsOf(t));
    if (!Fail(t, FailEvent::Hang, what)) Note(t, what);
    return;
  }
  ++restarts_;
  last_restart_ = jump;
  last_jump_seconds_ = SecondsOf(t);
  const std::string what =
      StrPrintf("the firmware jumped to the reset vector from %s (lr %s)%s at %.9f s",
                DescribeAddress(jump.from, &symbols_).c_str(), DescribeAddress(jump.lr, &symbols_).c_str(),
                InTask(kernel_).c_str(), last_jump_seconds_);
  if (Fail(t, FailEvent::Reset, what) || restarts_ != 1) return;
  Note(t, what);
}

// A fault the core answered as the chip does: the dump once per kind and instruction, or
// the end of the run with --fail-on fault.
void RunNotes::OnFaultNote(SimTime t, const FaultNote& note) {
  const bool mmu_on = machine_.cpu().cp15().control & 1u;
  if (!FaultNotes::IsPagingAbort(note.entered, mmu_on) &&
      (o_.FailsOn(FailEvent::Fault) || StopsDebugger(FailEvent::Fault))) {
    const FaultDetail d = note.Detail();
    const std::string report = FaultReport("firmware fault" + InTask(kernel_), d.fault, d.state, dis_, &symbols_,
                                           machine_.Cycles(), SecondsOf(t));
    const bool illegal = note.kind == FaultKind::UndefinedInstruction || note.kind == FaultKind::UnsupportedInstruction;
    if (Fail(t, FailEvent::Fault, report, illegal)) return;
    output_.console().Flush();  // under the debugger: on standard error too
    std::fprintf(err_, "s3c2410-sim: %s", report.c_str());
    std::fflush(err_);
    return;
  }
  const std::string heading = fault_notes_.Record(note.kind, note.pc, note.entered, mmu_on);
  if (fault_notes_.RanAway()) RanAway(t);
  if (heading.empty()) return;
  output_.console().Flush();  // what the firmware printed before comes first
  const FaultDetail d = note.Detail();
  const std::string report = FaultReport("note: " + heading + InTask(kernel_), d.fault, d.state, dis_, &symbols_,
                                         machine_.Cycles(), SecondsOf(t));
  std::fprintf(err_, "s3c2410-sim: %s", report.c_str());
  std::fflush(err_);
  Marked(t, heading, report);
}

void RunNotes::RanAway(SimTime t) {
  const std::string what =
      StrPrintf("the firmware is lost: %llu fetches in a row outside the memory map, from 0x%08x%s, at %.9f s",
                static_cast<unsigned long long>(FaultNotes::kRunAwayFetches), fault_notes_.run_start(),
                InTask(kernel_).c_str(), SecondsOf(t));
  if (!Fail(t, FailEvent::Lost, what)) Note(t, what);
}

void RunNotes::PrintSummary() {
  EndOverrunBurst(~SimTime{0});
  if (const unsigned resets = machine_.WatchdogResets(); resets > (failed_on_ == FailEvent::Watchdog ? 1u : 0u))
    std::fprintf(err_, "s3c2410-sim: note: the watchdog reset the board %u time%s\n", resets, resets == 1 ? "" : "s");
  if (restarts_ > 1)
    std::fprintf(err_,
                 "s3c2410-sim: note: the firmware jumped to the reset vector %llu times, the last from %s"
                 " (lr %s) at %.9f s\n",
                 static_cast<unsigned long long>(restarts_), DescribeAddress(last_restart_.from, &symbols_).c_str(),
                 DescribeAddress(last_restart_.lr, &symbols_).c_str(), last_jump_seconds_);
  if (const std::string summary = fault_notes_.Summary(); !summary.empty())
    std::fprintf(err_, "s3c2410-sim: note: %s\n", summary.c_str());
}

}  // namespace sim::cli
