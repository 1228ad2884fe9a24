#include "cli/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace sim::cli {

bool TerminalAddsCr(std::FILE* out) {
  const int fd = ::fileno(out);
  termios t{};
  return fd >= 0 && ::isatty(fd) && ::tcgetattr(fd, &t) == 0 && (t.c_oflag & OPOST) && (t.c_oflag & ONLCR);
}

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (!::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
  // Every key as the terminal sends it (Enter is CR, Ctrl-C, Ctrl-Z, Ctrl-S are bytes too);
  // signals from outside still end the run (see InterruptFlag). Output keeps the terminal's
  // own processing, so the simulator's lines end as usual.
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  restore_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
}

RawTerminal::~RawTerminal() {
  if (restore_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

std::optional<char> RawTerminal::ReadKey() {
  if (eof_) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return std::nullopt;
  char c;
  const ssize_t n = ::read(fd_, &c, 1);
  if (n == 1) return c;
  if (n == 0) eof_ = true;
  return std::nullopt;
}

namespace {

// A signal handler can reach nothing but static storage.
std::atomic<bool> g_interrupted{false};
std::atomic<InterruptFlag::Hook> g_hook{nullptr};
std::atomic<void*> g_hook_context{nullptr};

void OnSignal(int) {
  g_interrupted.store(true);
  if (const InterruptFlag::Hook hook = g_hook.load()) hook(g_hook_context.load());
}

}  // namespace

InterruptFlag::InterruptFlag(Hook on_signal, void* context) {
  g_interrupted.store(false);
  g_hook_context.store(context);
  g_hook.store(on_signal);
  struct ::sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
}

InterruptFlag::~InterruptFlag() {
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  g_hook.store(nullptr);
}

bool InterruptFlag::raised() const { return g_interrupted.load(); }

}  // namespace sim::cli
