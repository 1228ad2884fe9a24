#pragma once
// What the user hears of the firmware's mishaps during a run, as a listener on the machine's
// event stream, and the --fail-on policy: faults the core answered as the chip does (a dump
// once per kind and instruction, see FaultNotes), jumps to the reset vector and a hang
// there, watchdog resets, writes to the exception vectors once the kernel runs, firmware
// that ran away, and the first byte each UART loses to a data pin not set up for it.
// Without --fail-on each is a note on standard error and the run goes on, as a board would;
// an event --fail-on names ends the run instead. While a debugger is attached the events of
// its stop set stop the run for it (the note on standard error too), and a --fail-on event
// is only recorded: the run ends with it once no debugger holds it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "board/machine.h"
#include "cli/fault_notes.h"
#include "cli/options.h"
#include "soc/uart.h"

namespace sim::rtos {
class KernelAwareness;
}
namespace sim::symbols {
class Symbolizer;
}

namespace sim::cli {

class ConsoleOutput;
class Disassembler;

class RunNotes final : public MachineListener {
 public:
  // Subscribes; `kernel` may be null (no kernel awareness: no task in the headings).
  RunNotes(const Options& o, std::FILE* err, Machine& machine, ConsoleOutput& output,
           const symbols::Symbolizer& symbols, Disassembler& dis, rtos::KernelAwareness* kernel);
  ~RunNotes() override;
  RunNotes(const RunNotes&) = delete;
  RunNotes& operator=(const RunNotes&) = delete;

  // An event --fail-on names has happened: the run is to end with Failed().
  bool failed() const { return failure_.has_value(); }
  // Says what happened on standard error (after the serial output still unsent) and returns
  // the exit code.
  int Failed();
  // The counts at the end of the run: watchdog resets, jumps to the reset vector, faults
  // that were not shown one by one.
  void PrintSummary();
  // From now on each note, failure and stopping fault is also told to `mark`: its time, a
  // heading and the whole text.
  using Mark = std::function<void(SimTime, const std::string& heading, const std::string& text)>;
  void MarkOn(Mark mark) { mark_ = std::move(mark); }
  void Marked(SimTime t, const std::string& heading, const std::string& text) const {
    if (mark_) mark_(t, heading, text);
  }
  // Tells of an overrun burst that has ended by `t` (the next call or the summary does for
  // one that goes on).
  void EndOverrunBurst(SimTime t);

  // Whether a debugger is attached (its stop set applies).
  void SetDebugger(bool attached) { debugger_ = attached; }
  // The event that stopped the run for the debugger, once: its note, and whether it is an
  // instruction the core does not know (else a memory or timer event).
  struct DebuggerStop {
    FailEvent event;
    std::string note;
    bool illegal_instruction = false;
  };
  std::optional<DebuggerStop> TakeDebuggerStop() { return std::exchange(debugger_stop_, std::nullopt); }
  // `monitor stop-on [EVENTS|all|none]`: sets the stop set (unless empty) and says what it is.
  std::string StopOn(std::string_view argument);

  void OnFaultNote(SimTime t, const FaultNote& note) override;
  void OnResetVectorJump(SimTime t, const ResetVectorJump& jump) override;
  void OnWatchdogReset(SimTime t) override;
  void OnVectorWrite(SimTime t, const std::string& what) override;
  void OnSerialReceived(SimTime t, uint8_t byte, bool overrun) override;
  void OnUartPinOff(SimTime t, const UartPinOff& off) override;
  // The board's time starts again: a burst before it is told now.
  void OnPowerOn(SimTime t) override;

 private:
  // Ends the run when --fail-on names `event`; true when it does, so the caller leaves out
  // its own note. The first one counts. Under a debugger, stops it when its stop set has
  // `event`, records a --fail-on failure, and is false.
  bool Fail(SimTime t, FailEvent event, const std::string& what, bool illegal_instruction = false);
  bool StopsDebugger(FailEvent event) const { return debugger_ && (stop_on_ >> static_cast<unsigned>(event) & 1); }
  void Note(SimTime t, const std::string& what);
  // On a board, the firmware has run away: nothing good comes after thousands of zeros.
  void RanAway(SimTime t);

  const Options& o_;
  std::FILE* err_;
  Machine& machine_;
  ConsoleOutput& output_;
  const symbols::Symbolizer& symbols_;
  Disassembler& dis_;
  rtos::KernelAwareness* kernel_;
  FaultNotes fault_notes_;
  uint64_t restarts_ = 0;  // jumps to the reset vector from elsewhere
  ResetVectorJump last_restart_{};
  double last_jump_seconds_ = 0;
  bool hang_noted_ = false;             // the spin at the reset vector was told
  std::optional<FailEvent> failed_on_;  // the --fail-on event that ends the run
  std::optional<std::string> failure_;  // and what happened
  bool debugger_ = false;
  uint32_t stop_on_;  // bit n: FailEvent n stops the debugger
  std::optional<DebuggerStop> debugger_stop_;
  Mark mark_;
  // Overruns less than kBurstGapPs apart are one burst: a pasted line the firmware reads too
  // slowly.
  static constexpr SimTime kBurstGapPs = 10'000'000'000;
  uint64_t burst_lost_ = 0;
  SimTime burst_start_ = 0, burst_last_ = 0;
  std::array<bool, Uart::kCount> pin_off_noted_{};  // each UART's pin note was given
};

}  // namespace sim::cli
