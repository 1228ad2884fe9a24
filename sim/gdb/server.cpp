#include "gdb/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "gdb/packet.h"
#include "gdb/session.h"

namespace sim::gdb {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A TCP connection to a debugger.
class SocketChannel final : public Channel {
 public:
  explicit SocketChannel(int fd) : fd_(fd) {}
  ~SocketChannel() override { ::close(fd_); }
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  bool Receive(int timeout_ms, std::string& bytes) override {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0) return errno == EINTR;
    if (n == 0) return true;
    char buf[4096];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    bytes.append(buf, static_cast<size_t>(got));
    return true;
  }

  bool Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

// A channel's bytes as protocol events.
class Connection {
 public:
  explicit Connection(Channel& channel) : channel_(channel) {}

  bool Receive(int timeout_ms) {
    std::string bytes;
    if (!channel_.Receive(timeout_ms, bytes)) return false;
    reader_.Feed(bytes);
    return true;
  }
  std::optional<Event> Next() { return reader_.Next(); }
  bool Send(std::string_view bytes) { return channel_.Send(bytes); }

 private:
  Channel& channel_;
  PacketReader reader_;
};

}  // namespace

Server::Server(uint16_t port) : listener_(port, false) {}

uint16_t Server::port() const { return listener_.port(); }

bool Server::Knocked() const { return listener_.WaitForConnection(0); }

// How often a wait looks at the interrupt check.
constexpr int kInterruptPollMs = 50;

Server::End Server::Serve(Target& target, const InterruptCheck& interrupted) {
  if (interrupted) {
    while (!listener_.WaitForConnection(kInterruptPollMs))
      if (interrupted()) return End::Interrupted;
  }
  const int fd = listener_.Accept();
  if (fd < 0) Fail("cannot accept a debugger connection");
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SocketChannel channel(fd);
  return ServeDebugger(channel, target, interrupted);
}

ServeEnd ServeDebugger(Channel& channel, Target& target, const InterruptCheck& interrupted) {
  using End = ServeEnd;
  Connection conn(channel);
  Session session(target);
  target.Attached();

  // Console text in 'O' packets, then the reply itself.
  auto reply = [&](const std::string& payload, std::string_view console = {}) {
    for (const std::string& o : Session::ConsolePackets(console))
      if (!conn.Send(Frame(o))) return false;
    return conn.Send(Frame(payload));
  };
  // A stop reply, after what the target has to say about the stop (a fault's description).
  auto stopped = [&](Signal signal) { return reply(session.StopReply(signal), target.StopDetail()); };
  // Runs the target slice by slice, watching for Ctrl-C (or a hang-up) in between. In
  // all-stop mode the debugger sends nothing else while the target runs.
  std::optional<End> ended;  // by a signal or the target's exit, not the debugger
  auto run_until_stop = [&]() -> std::optional<Signal> {
    for (;;) {
      const auto stop = target.RunSlice();  // a signal ends the slice early
      if (interrupted && interrupted()) {
        ended = End::Interrupted;
        return std::nullopt;
      }
      if (stop) return stop;
      if (const auto status = target.Exited()) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "W%02x", static_cast<unsigned>(*status) & 0xFF);
        ended = conn.Send(Frame(buf)) ? End::Exited : End::Disconnected;
        return std::nullopt;
      }
      if (!conn.Receive(0)) return std::nullopt;
      while (const auto e = conn.Next())
        if (e->kind == Event::Kind::Interrupt) return Signal::Interrupt;
    }
  };

  for (;;) {
    if (!conn.Receive(interrupted ? kInterruptPollMs : -1)) return End::Disconnected;
    if (interrupted && interrupted()) return End::Interrupted;
    while (const auto event = conn.Next()) {
      switch (event->kind) {
        case Event::Kind::Ack:
        case Event::Kind::Nack:  // replies are small and rarely lost on loopback: not resent
          continue;
        case Event::Kind::BadPacket:
          if (!session.no_ack() && !conn.Send("-")) return End::Disconnected;
          continue;
        case Event::Kind::Interrupt:  // already stopped: report where
          if (!reply(session.StopReply(Signal::Interrupt))) return End::Disconnected;
          continue;
        case Event::Kind::Packet: break;
      }
      // The ack goes out before the command's effect (QStartNoAckMode is acknowledged too).
      if (!session.no_ack() && !conn.Send("+")) return End::Disconnected;
      const Session::Result r = session.Handle(event->payload);
      switch (r.action) {
        case Session::Action::Reply:
          if (!reply(r.reply, r.console)) return End::Disconnected;
          break;
        case Session::Action::Step:
          if (!stopped(target.Step())) return End::Disconnected;
          break;
        case Session::Action::StepBack:
          if (!stopped(target.StepBack())) return End::Disconnected;
          break;
        case Session::Action::ContinueBack:
          if (!stopped(target.ContinueBack())) return End::Disconnected;
          break;
        case Session::Action::Continue: {
          const auto stop = run_until_stop();
          if (!stop) return ended.value_or(End::Disconnected);
          if (!stopped(*stop)) return End::Disconnected;
          break;
        }
        case Session::Action::Detach: reply(r.reply); return End::Detached;
        case Session::Action::Kill: return End::Killed;
      }
    }
  }
}

}  // namespace sim::gdb
