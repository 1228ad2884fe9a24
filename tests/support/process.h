#pragma once
// Programs a test starts (the simulator, gdb-multiarch, qemu-arm, binutils): the one way
// tests spawn a process. No shell: arguments go as they are, and a hung child is bounded.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Where one of the child's standard streams goes.
struct Stream {
  enum class Kind { kNull, kFile, kPipe, kText, kStdout };
  Kind kind = Kind::kNull;
  std::string value;  // kFile: the path; kText: the bytes

  static Stream Null() { return {}; }
  // Read from (standard input) or written to (created or truncated) the file at `path`.
  static Stream File(std::string path) { return {Kind::kFile, std::move(path)}; }
  // A pipe the test reads: Process::out()/err(), and what Wait() collected.
  static Stream Pipe() { return {Kind::kPipe, {}}; }
  // Standard input only: these bytes, then end of file.
  static Stream Text(std::string bytes) { return {Kind::kText, std::move(bytes)}; }
  // Standard error only: wherever standard output goes.
  static Stream ToStdout() { return {Kind::kStdout, {}}; }
};

struct Streams {
  Stream in = Stream::Null(), out = Stream::Null(), err = Stream::Null();
  // A terminal's path (a pseudo-terminal's slave): the child runs in a session of its own
  // with it as controlling terminal, on standard input and output (`in` and `out` unused).
  std::string terminal{};
};

constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// A child process, started at construction (argv[0] is looked up in PATH unless it has a
// slash). Destroying it kills a child still running and reaps it.
class Process {
 public:
  explicit Process(std::vector<std::string> argv, Streams streams = {});
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;

  // False when it could not be started; error() says why.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // The test's ends of Stream::Pipe() outputs (-1 for other kinds).
  int out() const { return out_fd_; }
  int err() const { return err_fd_; }

  void Signal(int sig) const;
  // Feeds a Stream::Text() input and collects piped output until the child exits; its exit
  // code, or -1 when it ended by a signal or had not exited within `limit`. At `limit` it
  // gets `signal`; a child that does not end by 20 s later (or at once, for SIGKILL) is
  // killed.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20), int signal = SIGKILL);
  // Collects piped output until `text` is in it (true), the child has closed its outputs,
  // or `limit` has passed.
  bool Await(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // What Wait() and Await() collected from the Stream::Pipe() outputs.
  const std::string& out_text() const { return out_text_; }
  const std::string& err_text() const { return err_text_; }
  // The most memory the child had resident at once, once Wait() has returned.
  long PeakRssKb() const { return usage_.ru_maxrss; }

 private:
  void Collect(int timeout_ms);
  pid_t pid_ = -1;
  std::string error_;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string input_;
  size_t input_sent_ = 0;
  std::string out_text_, err_text_;
  rusage usage_{};
};

struct RunResult {
  int code;  // as Process::Wait()
  std::string out, err;
  long peak_rss_kb;
};

struct RunOptions {
  Stream in = Stream::Null();
  Stream out = Stream::Pipe();
  Stream err = Stream::Pipe();
  std::chrono::milliseconds limit = std::chrono::seconds(60);
  int signal = SIGKILL;  // sent at `limit`: SIGKILL, or e.g. SIGINT to see how the child ends
};

// Runs `argv` to its end; the piped output. A child that cannot start gives code -1 and the
// reason in `err`.
RunResult RunProcess(std::vector<std::string> argv, const RunOptions& options = {});

}  // namespace test_support
