#pragma once
// What a person or a program feeds the board while it runs, in wall-clock time: the other
// end of the serial line (--serial pty or tcp) and the keys of --interactive (every key to
// the firmware, the simulator's commands behind Ctrl-A). Live bytes are read no faster than
// the line carries them, so a faster sender is held up by the host's own buffers, and
// memory stays bounded.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "board/machine.h"
#include "cli/console_output.h"
#include "cli/key_commands.h"
#include "cli/options.h"
#include "cli/terminal.h"

namespace sim::cli {

// The serial lines' other ends (UART0's, and UART1's and UART2's where they have one).
class LiveLine {
 public:
  LiveLine(Machine& machine, ConsoleOutput& output) : machine_(machine), output_(output) {}

  // Bytes typed at the other end go as they come (the firmware must keep up, as on a
  // board), as fast as the line carries them; what the board sent goes out. The input of a
  // client that has gone is dropped with it, and the line hangs up for a while.
  void Poll();
  // Room for live input on UART `uart`'s wire (UART0's keys and line share it).
  size_t Room(unsigned uart = 0) const;
  // A power-on reset: the hang-ups' times belong to the run before.
  void PowerOn() { hung_up_until_ns_.fill(0); }

 private:
  Machine& machine_;
  ConsoleOutput& output_;
  std::array<uint64_t, 3> hung_up_until_ns_{};  // each link is not polled before (a client has gone)
};

// --interactive's keyboard, standard input in raw mode while it lives.
class InteractiveKeys {
 public:
  InteractiveKeys(const Options& o, Machine& machine, ConsoleOutput& output, const LiveLine& line, std::FILE* err);

  enum class AfterKeys { Continue, Quit };
  // Handles the keys typed since the last call.
  AfterKeys Poll();

 private:
  AfterKeys Handle(const KeyCommands::Result& key);

  const Options& o_;
  Machine& machine_;
  ConsoleOutput& output_;
  const LiveLine& line_;
  RawTerminal terminal_;
  KeyCommands commands_;
};

}  // namespace sim::cli
