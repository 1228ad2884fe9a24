#pragma once
// The command line's inputs to the board, at their times from power-on: the button presses
// (--press, --hold, --bounce) and the bytes for UART0 (--input, --input-at, --input-file).
#include <cstdio>

#include "board/machine.h"
#include "cli/options.h"

namespace sim::cli {

class ScriptedInputs {
 public:
  ScriptedInputs(const Options& o, Machine& machine) : o_(o), machine_(machine) {}

  // Queues them all on the machine; again after each power-on reset.
  void Schedule();
  // A warning on `err` for the inputs at or after the end of --for, which the run does not
  // reach.
  void WarnLate(std::FILE* err) const;

 private:
  const Options& o_;
  Machine& machine_;
};

}  // namespace sim::cli
