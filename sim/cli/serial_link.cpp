#include "cli/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "gdb/loopback_listener.h"

namespace sim::cli {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Up to `max` bytes waiting on a non-blocking descriptor; sets `ended` at end of file (the
// other end sends no more) and `failed` at an error.
std::string ReadAvailable(int fd, size_t max, bool& ended, bool& failed) {
  std::string got;
  char buf[4096];
  while (got.size() < max) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - got.size()));
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) ended = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
    break;
  }
  return got;
}

// Sends what the socket takes now from the front of `pending`; false when the connection
// has failed.
bool SendAvailable(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// Whether a connection is over at both ends (reset), which reading does not show once the
// other end's end of file has come.
bool HungUp(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

// Owns a file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The master side of a pseudo-terminal. The slave is not kept open: a terminal program
// flushes the line's input as it sets it up (picocom's tcsetattr(TCSAFLUSH), screen's
// tcflush(TCIOFLUSH)), which would take the board's output that waited there with it. So the
// output waits here while no program has the line open (the master reports a hang-up then),
// and goes out once one has had it for a moment without flushing it (packet mode reports
// each flush). The line's raw settings stay with it between programs.
class PtyLink final : public SerialLink {
 public:
  PtyLink() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_.get() < 0) Fail("--serial pty: cannot open a pseudo-terminal");
    if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
      Fail("--serial pty: cannot unlock the pseudo-terminal");
    const char* name = ::ptsname(master_.get());
    if (name == nullptr) Fail("--serial pty: the pseudo-terminal has no name");
    name_ = name;
    // Opened once to make it raw (no echo of the board's output back into it, no line
    // editing) and closed, so that the master reports the hang-up until a program opens it.
    const UniqueFd slave(::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.get() < 0) Fail("--serial pty: cannot open " + name_);
    termios raw{};
    if (::tcgetattr(slave.get(), &raw) != 0) Fail("--serial pty: " + name_);
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave.get(), TCSANOW, &raw) != 0) Fail("--serial pty: " + name_);
    int on = 1;
    if (::ioctl(master_.get(), TIOCPKT, &on) != 0) Fail("--serial pty: no packet mode on " + name_);
    ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
  }

  std::string Where() const override { return name_; }

  Polled Poll(size_t max_input) override {
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) {
      opened_ = false;  // no program has the line: the output waits here
      return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (!opened_) {
      opened_ = true;
      quiet_from_ = now + kSettle;
    }
    Polled polled;
    if (p.revents & POLLIN) polled.from_host = ReadPackets(max_input, now);
    if (now < quiet_from_) return polled;
    while (!pending_.empty()) {
      const ssize_t n = ::write(master_.get(), pending_.data(), pending_.size());
      if (n > 0) {
        pending_.erase(0, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;  // full: the rest waits
      }
    }
    return polled;
  }

 private:
  // How long a program that has opened the line, or flushed it, is given to set it up.
  static constexpr auto kSettle = std::chrono::milliseconds(100);

  // Up to `max` bytes the program sent; a flush of the line's input holds the output back
  // again while the program goes on setting the line up.
  std::string ReadPackets(size_t max, std::chrono::steady_clock::time_point now) {
    std::string got;
    char buf[4097];  // a status byte, then data
    for (;;) {
      // With no room, still one packet with no data: a status, if one waits.
      const size_t room = max - got.size();
      const ssize_t n = ::read(master_.get(), buf, std::min(sizeof buf - 1, room) + 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (buf[0] == TIOCPKT_DATA) {
        got.append(buf + 1, static_cast<size_t>(n - 1));
      } else if (buf[0] & TIOCPKT_FLUSHREAD) {
        quiet_from_ = now + kSettle;
      }
      if (room == 0) break;  // the rest of the input waits at the host
    }
    return got;
  }

  UniqueFd master_;
  std::string name_;
  bool opened_ = false;  // a program has the line open
  std::chrono::steady_clock::time_point quiet_from_{};
};

class TcpLink final : public SerialLink {
 public:
  explicit TcpLink(uint16_t port) : listener_(port, true) {}

  std::string Where() const override { return "127.0.0.1:" + std::to_string(listener_.port()); }

  Polled Poll(size_t max_input) override {
    Polled polled;
    if (client_.get() < 0) {
      if (served_) pending_.clear();  // no one to reply to since the last client left
      client_.Reset(listener_.Accept());
      if (client_.get() < 0) return polled;
      served_ = true;
      input_ended_ = false;
    }
    // Reading first finds a client that has gone before output is sent into the void. End of
    // file may be a close or only a shutdown of the client's sending side, which TCP does
    // not tell apart: the client is sent to until the connection is reset (the answer to a
    // send into a closed socket) or another client comes.
    bool failed = false;
    if (!input_ended_) polled.from_host = ReadAvailable(client_.get(), max_input, input_ended_, failed);
    if (!failed) failed = !SendAvailable(client_.get(), pending_);
    if (failed || HungUp(client_.get()) || (input_ended_ && listener_.WaitForConnection(0))) {
      client_.Reset();  // the next client is accepted at the next poll
      pending_.clear();
      polled.client_left = true;
    }
    return polled;
  }

 private:
  gdb::LoopbackListener listener_;
  UniqueFd client_;
  bool served_ = false;       // a client has been connected
  bool input_ended_ = false;  // the client has shut down its sending side
};

}  // namespace

std::unique_ptr<SerialLink> OpenPtyLink() { return std::make_unique<PtyLink>(); }

std::unique_ptr<SerialLink> OpenTcpLink(uint16_t port) {
  try {
    return std::make_unique<TcpLink>(port);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("--serial tcp: ") + e.what());
  }
}

}  // namespace sim::cli
