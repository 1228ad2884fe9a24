#pragma once
// A GDB remote-protocol server on a TCP port of 127.0.0.1 (never another interface: the
// protocol has no authentication and can write any memory).
#include <cstdint>
#include <string>

#include "gdb/loopback_listener.h"
#include "gdb/target.h"

namespace sim::gdb {

class Server {
 public:
  // Listens on 127.0.0.1:`port`; port 0 picks a free port (see port()). Throws
  // std::runtime_error with a one-line message when the port cannot be bound.
  explicit Server(uint16_t port);

  uint16_t port() const;

  enum class End : uint8_t { Detached, Killed, Disconnected };
  // Accepts one debugger and serves it until it detaches, kills or disconnects.
  End Serve(Target& target);

 private:
  LoopbackListener listener_;
};

}  // namespace sim::gdb
