#pragma once
// The script's steps as the run reaches them (--expect, --send, --script), as a listener on
// the machine's event stream: the serial output is watched for the expect steps' texts, and
// between two slices of the run the steps that are due are done. A step that fails ends the
// run with a message naming it, the simulated time and the last output.
#include <cstdint>
#include <cstdio>
#include <string>

#include "board/machine.h"
#include "cli/options.h"
#include "cli/script.h"

namespace sim::cli {

class ScriptRun final : public MachineListener {
 public:
  // Subscribes.
  ScriptRun(const Options& o, std::FILE* err, Machine& machine);
  ~ScriptRun() override;
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  enum class State { Running, Done, Failed };
  // Does the steps that are due now.
  State Advance();
  // The simulated time (ns) by which the run must come back to Advance: a wait's end or an
  // expect step's time-out.
  uint64_t DueNs() const { return due_ns_; }
  // After Advance said Failed: says why on standard error; the exit code.
  int Failed();
  // The run ended at --for's end with steps left: says so; the exit code (a time-out).
  int TimeUp();
  // The run ended otherwise (a fault, a --fail-on event, a signal) with steps left: one line
  // naming the step it was at.
  void NoteUnfinished();
  bool done() const { return next_ == o_.steps.size(); }

  void OnSerialByte(SimTime t, uint8_t byte) override;

 private:
  const ScriptStep& step() const { return o_.steps[next_]; }
  uint64_t Timeout(const ScriptStep& s) const { return s.ns ? s.ns : o_.expect_timeout_ns; }
  // "boot.script:4: expect "login:": " and the rest.
  void Say(const std::string& what) const;
  State Fail(int code, std::string why);

  const Options& o_;
  std::FILE* err_;
  Machine& machine_;
  OutputWaiter waiter_;
  size_t next_ = 0;       // the step in progress
  bool started_ = false;  // it has begun, at start_ns_
  uint64_t start_ns_ = 0;
  uint64_t due_ns_ = 0;
  int code_ = kExitSuccess;  // of the failure
  std::string failure_;
};

}  // namespace sim::cli
