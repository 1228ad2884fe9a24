#pragma once
// Helpers for tests that run the s3c2410-sim executable (SIM_BINARY), through the process
// helper (tests/support/process.h): to its end, in the background, or on a pseudo-terminal of
// the test's own as its controlling terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace sim::cli::test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The simulator started in the background with standard error to `err`; `streams` says
// where standard input and output go.
inline test_support::Process StartSimulator(const std::vector<std::string>& args, const fs::path& err,
                                            test_support::Streams streams = {}) {
  std::vector<std::string> argv = {SIM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  streams.err = test_support::Stream::File(err);
  return test_support::Process(argv, streams);
}

// Polls `done` for up to 10 s.
template <typename Pred>
inline bool Eventually(Pred done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A pseudo-terminal; Start runs the simulator on it (standard input and output) as its
// controlling terminal, and returns once it has put the terminal in raw mode.
class Pty {
 public:
  Pty() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);  // Output() reads what is there
    name_ = ::ptsname(master_);
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    ::tcgetattr(slave_, &before_);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  bool ok() const { return slave_ >= 0 && (before_.c_lflag & ICANON); }
  test_support::Process Start(const std::vector<std::string>& args, const fs::path& err) {
    test_support::Streams streams;
    streams.terminal = name_;
    test_support::Process sim = StartSimulator(args, err, streams);
    termios now{};
    EXPECT_TRUE(Eventually([&] { return ::tcgetattr(slave_, &now) == 0 && !(now.c_lflag & ICANON); }));
    return sim;
  }
  // Whether the terminal's line discipline is as before the simulator ran.
  bool Restored() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return (now.c_lflag & (ICANON | ECHO)) == (before_.c_lflag & (ICANON | ECHO));
  }
  void Type(char key) const { EXPECT_EQ(::write(master_, &key, 1), 1); }
  // What the simulator wrote to the terminal so far.
  std::string Output() const {
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }

 private:
  int master_;
  int slave_ = -1;
  std::string name_;
  termios before_{};
};

struct Result {
  int code;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    char tmpl[] = "/tmp/sim-cli-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~CliTest() override { fs::remove_all(dir_); }

  // `input` feeds standard input; at `limit` the run gets `signal`.
  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             std::chrono::milliseconds limit = std::chrono::seconds(60), int signal = SIGKILL) {
    std::vector<std::string> argv = {SIM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions options;
    options.in = test_support::Stream::Text(input);
    options.limit = limit;
    options.signal = signal;
    const test_support::RunResult r = test_support::RunProcess(argv, options);
    return {r.code, r.out, r.err};
  }
  fs::path dir_;
};

}  // namespace sim::cli::test
