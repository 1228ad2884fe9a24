#pragma once
// The host's end of UART0 for terminal programs, both directions, raw bytes: a
// pseudo-terminal (--serial pty, as `screen` or `picocom` open it) or a TCP port on
// 127.0.0.1 (--serial tcp:PORT, one client at a time, the next accepted after a disconnect).
//
// Neither ever blocks the simulation: the run calls Poll() between slices. Output that no
// one takes yet (no client, or a terminal program not reading) is kept up to kMaxPending
// bytes, delivered when it can be, and dropped beyond that, as on a line no one listens to.
// Input is read only as far as the run asks, so a sender faster than the line is held up by
// the host's own buffers (the socket's, the terminal's) rather than by memory here.
//
// A pseudo-terminal's output also waits while no program has it open, and until a program
// that opened it has set it up (terminal programs flush the line as they do).
//
// A TCP client that shuts down its sending side (nc -N) still gets the board's replies
// until it closes or another client comes. When a client has gone, the output not yet
// delivered to it and what the board sends until the next client is accepted are dropped,
// so that a new client does not get replies to the one before (the run also drops that
// one's input still on the wire, and waits before polling again). Output before the first
// client is kept for it (a boot message).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim::cli {

class SerialLink {
 public:
  static constexpr size_t kMaxPending = 64 * 1024;

  struct Polled {
    std::string from_host;
    bool client_left = false;  // a TCP client has gone
  };

  virtual ~SerialLink() = default;
  // Where a terminal program finds it: "/dev/pts/3" or "127.0.0.1:5555".
  virtual std::string Where() const = 0;
  // A byte from the board; goes out at the next Poll().
  void Send(uint8_t byte) {
    if (pending_.size() < kMaxPending) pending_.push_back(static_cast<char>(byte));
  }
  // Delivers what it can of the output and returns up to `max_input` bytes the host has
  // sent since; the rest waits at the host.
  virtual Polled Poll(size_t max_input) = 0;

 protected:
  std::string pending_;
};

// Both throw std::runtime_error with a one-line message (no pseudo-terminal, a busy port).
std::unique_ptr<SerialLink> OpenPtyLink();
std::unique_ptr<SerialLink> OpenTcpLink(uint16_t port);

}  // namespace sim::cli
