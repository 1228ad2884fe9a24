#pragma once
// A GDB remote-protocol server on a TCP port of 127.0.0.1 (never another interface: the
// protocol has no authentication and can write any memory).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gdb/loopback_listener.h"
#include "gdb/target.h"

namespace sim::gdb {

// The byte stream to and from one debugger.
class Channel {
 public:
  virtual ~Channel() = default;
  // Waits up to `timeout_ms` (-1: forever) for bytes and appends them to `bytes`; false
  // when the peer has gone.
  virtual bool Receive(int timeout_ms, std::string& bytes) = 0;
  // False when the peer has gone.
  virtual bool Send(std::string_view bytes) = 0;
};

enum class ServeEnd : uint8_t { Detached, Killed, Disconnected, Interrupted, Exited };

// Asked between waits and run slices; true ends the serving with Interrupted (a signal to
// the simulator). Empty: never.
using InterruptCheck = std::function<bool()>;

// Serves one debugger over `channel` until it detaches, kills or goes, or the target's run is
// over (Target::Exited, told to the debugger): packets acknowledged and answered, the target
// run slice by slice while the channel is watched for Ctrl-C.
ServeEnd ServeDebugger(Channel& channel, Target& target, const InterruptCheck& interrupted = {});

class Server {
 public:
  // Listens on 127.0.0.1:`port`; port 0 picks a free port (see port()). Throws
  // std::runtime_error with a one-line message when the port cannot be bound.
  explicit Server(uint16_t port);

  uint16_t port() const;
  // Whether a debugger is waiting to be served (never blocks).
  bool Knocked() const;

  using End = ServeEnd;
  // Accepts one debugger and serves it (ServeDebugger) until it detaches, kills or goes.
  End Serve(Target& target, const InterruptCheck& interrupted = {});

 private:
  LoopbackListener listener_;
};

}  // namespace sim::gdb
