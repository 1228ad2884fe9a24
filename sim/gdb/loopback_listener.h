#pragma once
// A TCP listening socket on 127.0.0.1, never another interface: the simulator's ports (the
// GDB server, the serial line) have no authentication, and the GDB protocol can write any
// memory.
#include <cstdint>

namespace sim::gdb {

class LoopbackListener {
 public:
  // Port 0 picks a free port (see port()). `nonblocking`: Accept() returns at once. Throws
  // std::runtime_error with a one-line message when the port cannot be bound (e.g. busy).
  LoopbackListener(uint16_t port, bool nonblocking);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // The next connection's descriptor (close-on-exec, non-blocking like the listener), or -1
  // when none is waiting (non-blocking) or accepting failed (errno says why).
  int Accept();
  // Waits up to `timeout_ms` for a connection to accept; false when none came.
  bool WaitForConnection(int timeout_ms) const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  bool nonblocking_;
};

}  // namespace sim::gdb
