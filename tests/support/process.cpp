/*
 * Starts a child with posix_spawnp, wires its standard streams to files, pipes or a terminal, then
 * feeds input and gathers output while watching for its exit. The constructor turns the stream
 * choices into spawn file actions and keeps the test's pipe ends; Wait and Await call Collect in
 * rounds of at most about 10 ms to move data through them. A pid or descriptor of -1 means none is
 * held, and the methods test for that before using one. RunProcess does the whole sequence in one
 * call.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace test_support {

namespace {

// The test's end (`mine`) and the child's end of a new pipe; the test's end does not leak
// into later children.
bool MakePipe(bool child_reads, int& mine, int& theirs) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  mine = child_reads ? fds[1] : fds[0];
  theirs = child_reads ? fds[0] : fds[1];
  ::fcntl(mine, F_SETFL, O_NONBLOCK);
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Process::Process(std::vector<std::string> argv, Streams streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  std::vector<int> child_ends;
  bool ok = true;
  // Leaves `mine` at -1 unless the stream is a pipe, which later keeps Collect from polling it.
  auto route = [&](int target, const Stream& s, int& mine) {
    switch (s.kind) {
      case Stream::Kind::kNull:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::Kind::kFile:
        posix_spawn_file_actions_addopen(&actions, target, s.value.c_str(),
                                         target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        break;
      case Stream::Kind::kText:
      case Stream::Kind::kPipe: {
        int theirs = -1;
        if (!MakePipe(target == 0, mine, theirs)) {
          ok = false;
          return;
        }
        child_ends.push_back(theirs);
        // The copy made by dup2 lacks close-on-exec, so it survives into the program while the
        // original pipe descriptors close.
        posix_spawn_file_actions_adddup2(&actions, theirs, target);
        break;
      }
      case Stream::Kind::kStdout:
        posix_spawn_file_actions_adddup2(&actions, 1, target);
        break;
    }
  };
  if (streams.terminal.empty()) {
    route(0, streams.in, in_fd_);
    route(1, streams.out, out_fd_);
  } else {
    // Opened after setsid() without O_NOCTTY: the child's controlling terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, 0, streams.terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
  }
  // File actions run in order, so standard error comes last: Stream::ToStdout() must copy
  // descriptor 1 after it has been redirected.
  route(2, streams.err, err_fd_);
  if (streams.in.kind == Stream::Kind::kText) input_ = std::move(streams.in.value);

  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (!ok) {
    error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
  } else if (const int e = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
             e != 0) {
    error_ = "cannot start " + argv[0] + ": " + std::strerror(e);
    // A failed spawn leaves the pid unspecified; -1 makes started() false.
    pid_ = -1;
  }
  // While the test held a write end itself, reads would never report end of file.
  for (int fd : child_ends) ::close(fd);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With nothing to send, closing now gives the child end of file at once.
  if (input_.empty()) CloseFd(in_fd_);
}

// The source is left with -1 in its pid and descriptors, so its destructor neither kills the child
// nor closes the pipes.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      error_(std::move(other.error_)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      input_(std::move(other.input_)),
      input_sent_(other.input_sent_),
      out_text_(std::move(other.out_text_)),
      err_text_(std::move(other.err_text_)),
      usage_(other.usage_) {}

Process::~Process() {
  // The guard matters beyond skipping work: kill(-1) would signal every process the test is
  // allowed to signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::wait4(pid_, nullptr, 0, nullptr);
  }
  CloseFd(in_fd_);
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

void Process::Signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Writes what input the child takes and reads what output there is, waiting at most
// `timeout_ms` for either.
void Process::Collect(int timeout_ms) {
  pollfd fds[3];
  nfds_t n = 0;
  if (in_fd_ >= 0) fds[n++] = {in_fd_, POLLOUT, 0};
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0 || ::poll(fds, n, timeout_ms) <= 0) {
    // With no pipes left, sleeping keeps Wait's loop from spinning.
    if (n == 0 && timeout_ms > 0) ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return;
  }
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_fd_) {
      // A full pipe may take only part of the input; input_sent_ marks where the next round
      // resumes.
      const ssize_t w = ::write(in_fd_, input_.data() + input_sent_, input_.size() - input_sent_);
      if (w > 0) input_sent_ += static_cast<size_t>(w);
      if (w < 0 || input_sent_ == input_.size()) CloseFd(in_fd_);  // then end of file
      continue;
    }
    int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
    std::string& text = fds[i].fd == out_fd_ ? out_text_ : err_text_;
    char buf[4096];
    // The descriptor is non-blocking, so an emptied pipe ends the loop with -1 and stays open for
    // later rounds.
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
    if (r == 0) CloseFd(fd);  // the child closed its end
  }
}

bool Process::Await(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Searches everything collected so far, so text split across reads still matches.
  while (out_text_.find(text) == std::string::npos && err_text_.find(text) == std::string::npos) {
    if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return false;
    if (out_fd_ < 0 && err_fd_ < 0) return false;  // nothing more can come
    Collect(10);
  }
  return true;
}

int Process::Wait(std::chrono::milliseconds limit, int signal) {
  if (pid_ <= 0) return -1;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Adding kForever to the start time would overflow.
  auto deadline = limit == kForever ? Clock::time_point::max() : start + limit;
  bool signalled = false;
  int status = 0;
  while (::wait4(pid_, &status, WNOHANG, &usage_) == 0) {
    if (Clock::now() >= deadline) {
      // With limit 300 ms and SIGINT, the first pass sends SIGINT and moves the deadline 20 s on;
      // only a second expiry kills.
      if (signalled || signal == SIGKILL) {
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &usage_);
        pid_ = -1;
        Collect(0);
        return -1;
      }
      ::kill(pid_, signal);
      signalled = true;
      deadline = Clock::now() + std::chrono::seconds(20);
    }
    Collect(10);
  }
  // Once reaped, the pid may be reused by another process, so it must not be signalled again.
  pid_ = -1;
  CloseFd(in_fd_);
  Collect(0);  // what it wrote last
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult RunProcess(std::vector<std::string> argv, const RunOptions& options) {
  Process p(std::move(argv), {options.in, options.out, options.err, {}});
  if (!p.started()) return {-1, {}, p.error(), 0};
  const int code = p.Wait(options.limit, options.signal);
  return {code, p.out_text(), p.err_text(), p.PeakRssKb()};
}

}  // namespace test_support
