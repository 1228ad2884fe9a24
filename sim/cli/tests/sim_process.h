#pragma once
// Helpers for tests that run the s3c2410-sim executable (SIM_BINARY): in the background, on a
// pseudo-terminal of the test's own as its controlling terminal.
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

namespace sim::cli::test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A simulator started in the background with standard error to a file.
class Background {
 public:
  // `setup` runs in the child before exec (e.g. to take a terminal).
  template <typename Setup>
  Background(const std::vector<std::string>& args, const fs::path& err, Setup setup) {
    pid_ = ::fork();
    if (pid_ == 0) {
      setup();
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      std::vector<char*> argv = {const_cast<char*>(SIM_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(SIM_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // Exit code, or -1 when it did not exit normally within 20 s (it is then killed).
  int Wait() {
    int status = 0;
    for (int i = 0; i < 2000 && ::wait4(pid_, &status, WNOHANG, &usage_) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::wait4(pid_, &status, WNOHANG, &usage_) == 0) {
      ::kill(pid_, SIGKILL);
      ::wait4(pid_, &status, 0, &usage_);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The most memory the process had resident at once, once Wait() has returned.
  long PeakRssKb() const { return usage_.ru_maxrss; }

 private:
  pid_t pid_ = -1;
  rusage usage_{};
};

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
  std::unique_ptr<Background> Start(const std::vector<std::string>& args, const fs::path& err) {
    auto sim = std::make_unique<Background>(args, err, [&] {
      ::setsid();
      const int tty = ::open(name_.c_str(), O_RDWR);  // the controlling terminal now
      ::dup2(tty, 0);
      ::dup2(tty, 1);
    });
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

  // Arguments are passed through the shell in single quotes; `input` feeds standard input.
  // `limit` is the timeout(1) prefix that bounds the run.
  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& limit = "timeout 60") {
    std::string cmd = limit + " '" SIM_BINARY "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::ofstream(dir_ / "in") << input;
    cmd += " <'" + (dir_ / "in").string() + "' >'" + (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir_ / "out"), ReadAll(dir_ / "err")};
  }
  fs::path dir_;
};

}  // namespace sim::cli::test
