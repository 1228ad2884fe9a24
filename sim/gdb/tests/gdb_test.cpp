// The GDB server against a simulated board running a real ARM program: driven by
// gdb-multiarch in batch mode, and by a bare socket client for the interrupt path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "gdb/machine_target.h"
#include "gdb/server.h"
#include "loader/image.h"
#include "loader/load.h"
#include "soc/machine.h"

namespace sim::gdb {
namespace {

const std::string kProgram = SIM_TEST_PROGRAMS "/demo.elf";

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};  // a broken server fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A board with the test program loaded and a server for it on a free port, served on a
// thread of its own.
class GdbServerTest : public ::testing::Test {
 protected:
  GdbServerTest() : image_(Image::ReadFile(kProgram)), server_(0) {
    LoadImage(image_, machine_.bus());
    machine_.Reset();
    thread_ = std::thread([this] {
      end_ = server_.Serve(target_);
      done_ = true;
    });
  }
  ~GdbServerTest() override { WaitForEnd(); }

  Server::End WaitForEnd() {
    if (thread_.joinable()) {
      // Unblock a server still waiting for a connection (the client never came).
      if (!done_) ::close(Connect(server_.port()));
      thread_.join();
    }
    return end_;
  }

  Image image_;
  Machine machine_;
  MachineTarget target_{machine_};
  Server server_;
  std::atomic<bool> done_{false};
  Server::End end_{};
  std::thread thread_;
};

std::string RunGdb(uint16_t port, const std::vector<std::string>& commands) {
  std::string cmd = "timeout 60 gdb-multiarch -nx -batch -ex 'set pagination off' -ex 'set confirm off'";
  cmd += " -ex 'target remote 127.0.0.1:" + std::to_string(port) + "'";
  for (const auto& c : commands) cmd += " -ex '" + c + "'";
  cmd += " " + kProgram + " 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(GdbServerTest, GdbBreaksStepsReadsAndWrites) {
  // Each print lands in GDB's value history as $1, $2, ... in this order.
  const std::string out = RunGdb(server_.port(), {
                                                     "print/x $pc",
                                                     "print/x $cpsr",
                                                     "break tick",
                                                     "continue",
                                                     "print counter",
                                                     "print $pc == (unsigned)&tick",
                                                     "stepi",
                                                     "print $pc == (unsigned)&tick + 4",
                                                     "set var counter = 41",
                                                     "continue",
                                                     "finish",
                                                     "print counter",
                                                     "print $sp == $r13_svc && $sp != 0",
                                                     "set var $r0 = 0x1234",
                                                     "print/x $r0",
                                                     "delete",
                                                     "detach",
                                                 });
  SCOPED_TRACE(out);
  const char* expected[] = {
      "$1 = 0x0\n",   // reset: PC at the reset vector
      "$2 = 0xd3\n",  // supervisor mode, IRQ and FIQ disabled
      "Breakpoint 1, tick ()",
      "$3 = 0\n",  // counter before the first tick
      "$4 = 1\n",  // stopped on tick's first instruction
      "$5 = 1\n",  // one instruction further
      // 41 written, that tick finished (42), the next call hit the breakpoint and finished.
      "main () at",
      "$6 = 43\n",
      "$7 = 1\n",  // banked supervisor SP reads as the current SP in supervisor mode
      "$8 = 0x1234\n",
      "detached",
  };
  size_t at = 0;
  for (const char* e : expected) {
    const size_t found = out.find(e, at);
    EXPECT_NE(found, std::string::npos) << "missing, in order: " << e;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(WaitForEnd(), Server::End::Detached);
}

// Raw protocol: acknowledgements, continue, Ctrl-C while running, detach.
TEST_F(GdbServerTest, InterruptWhileRunning) {
  const int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  auto send = [&](const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), ssize_t(s.size())); };
  auto receive = [&](size_t n) {
    std::string got;
    char c;
    while (got.size() < n && ::recv(fd, &c, 1, 0) == 1) got.push_back(c);
    return got;
  };
  send("$?#3f");
  EXPECT_EQ(receive(8), "+$S05#b8");
  send("+$c#63");
  EXPECT_EQ(receive(1), "+");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done_);
  send("\x03");
  EXPECT_EQ(receive(7), "$S02#b5");
  EXPECT_GT(machine_.NowNs(), 0u);  // it did run
  send("+$D#44");
  EXPECT_EQ(receive(8), "+$OK#9a");
  ::close(fd);
  EXPECT_EQ(WaitForEnd(), Server::End::Detached);
}

}  // namespace
}  // namespace sim::gdb
