#pragma once
// Keyboard input for --interactive: the terminal in raw mode (no line buffering, no echo,
// no signal keys, no CR translation) for the object's lifetime, restored on every way out,
// including exceptions.
#include <iterator>
#include <optional>

#include <signal.h>
#include <termios.h>

#include <cstdio>

namespace sim::cli {

// Whether `out` is a terminal that turns each LF into CR LF itself (OPOST and ONLCR).
bool TerminalAddsCr(std::FILE* out);

class RawTerminal {
 public:
  // `fd` need not be a terminal (a pipe works too, unchanged).
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // A key if one is waiting; never blocks. Nothing at end of input.
  std::optional<char> ReadKey();

 private:
  int fd_;
  bool restore_ = false;
  bool eof_ = false;
  termios saved_{};
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT set a flag instead of killing the process, so that
// the run ends through the normal path (files flushed, terminal restored: a kill or a
// hang-up would otherwise leave a raw terminal behind). Previous handlers come back when the
// object goes.
//
// The flag alone is looked at only between slices of a run, and a slice may be long (a
// slow trace, firmware in a loop): `on_signal(context)` runs in the handler too, to stop the
// run at once. It must be async-signal-safe, as Machine::RequestStop is (an atomic or).
class InterruptFlag {
 public:
  using Hook = void (*)(void* context);
  explicit InterruptFlag(Hook on_signal = nullptr, void* context = nullptr);
  ~InterruptFlag();
  InterruptFlag(const InterruptFlag&) = delete;
  InterruptFlag& operator=(const InterruptFlag&) = delete;

  bool raised() const;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct ::sigaction old_[std::size(kSignals)]{};
};

}  // namespace sim::cli
