// The GDB server against a simulated board running a real ARM program: driven by
// gdb-multiarch in batch mode, and by a bare socket client for the packets themselves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board/machine.h"
#include "case_name.h"
#include "debug_target/machine_target.h"
#include "gdb/packet.h"
#include "gdb/server.h"
#include "gdb_batch.h"
#include "loader/image.h"
#include "loader/load.h"
#include "loopback.h"

namespace sim::gdb {
namespace {

const std::string kDemo = SIM_TEST_PROGRAMS "/demo.elf";
const std::string kFault = SIM_TEST_PROGRAMS "/fault.elf";
const std::string kDemoThumb = SIM_TEST_PROGRAMS "/demo_thumb.elf";  // demo.c as Thumb code

// A board with `program` loaded and a server for it on a free port, served on a thread of
// its own.
class BoardServer {
 public:
  explicit BoardServer(const std::string& program) : image_(Image::ReadFile(program)), server_(0) {
    LoadImage(image_, machine_.bus());
    machine_.Reset();
    thread_ = std::thread([this] {
      end_ = server_.Serve(target_);
      done_ = true;
    });
  }
  ~BoardServer() { WaitForEnd(); }

  Server::End WaitForEnd() {
    if (thread_.joinable()) {
      // Unblock a server still waiting for a connection (the client never came).
      if (!done_) ::close(test_support::ConnectLoopback(server_.port()));
      thread_.join();
    }
    return end_;
  }

  uint16_t port() const { return server_.port(); }
  bool done() const { return done_; }
  Machine& machine() { return machine_; }

 private:
  Image image_;
  Machine machine_;
  MachineTarget target_{machine_, {.image = &image_, .on_fault = {}}};
  Server server_;
  std::atomic<bool> done_{false};
  Server::End end_{};
  std::thread thread_;
};

// One gdb-multiarch session: its commands, and texts its output must show in this order.
struct GdbSession {
  const char* name;
  const std::string& program;  // on the board, and gdb's file unless `gdb_file` is given
  std::vector<std::string> commands;
  std::vector<std::string> expected;
  const std::string* gdb_file = nullptr;
};

const GdbSession kSessions[] = {
    {"BreaksStepsReadsAndWrites",
     kDemo,
     // Each print lands in GDB's value history as $1, $2, ... in this order.
     {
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
     },
     {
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
     }},
    {"BreaksAndStepsInThumbCode",
     kDemoThumb,
     {
         "break *call_main",  // the start-up's BX into main
         "continue",
         "print/x $cpsr & 0x20",
         "stepi",
         "print $pc == ((unsigned)&main & ~1)",
         "print/x $cpsr & 0x20",
         "break tick",
         "continue",
         "print $pc == ((unsigned)&tick & ~1)",
         "x/2i $pc",
         "stepi",
         "print $pc == ((unsigned)&tick & ~1) + 2",
         "set var $cpsr = $cpsr & 0x0fffffff",
         "print/x $cpsr",
         "finish",
         "print counter",
         "delete",
         "detach",
     },
     {
         "Breakpoint 1, ",
         "$1 = 0x0\n",   // ARM state
         "$2 = 1\n",     // BX stepped into main
         "$3 = 0x20\n",  // Thumb state
         "Breakpoint 2, tick ()",
         "$4 = 1\n",
         "<tick+2>:",    // two Thumb instructions, two bytes apart
         "$5 = 1\n",     // one halfword further
         "$6 = 0xf3\n",  // the written CPSR kept its T bit
         "main () at",   // back in main through BX LR
         "$7 = 1\n",
         "detached",
     }},
    {"MonitorShowsTimeLedsAndSerial",
     kDemo,
     {
         "monitor help",
         "monitor time",
         "break tick",
         "continue",
         "monitor time",
         "monitor leds",
         "monitor serial",
         "monitor serial 2",
         "monitor",
         "monitor bogus",
         "monitor time now",
         "monitor serial -1",
         "detach",
     },
     {
         "monitor reset ",
         "monitor press ",
         "monitor serial [N] ",
         "0.000000000 s simulated, cycle 0; FCLK ",  // nothing has run yet
         "Breakpoint 1, tick ()",
         " s simulated, cycle ",
         "LEDs .... at ",  // the program darkens all four
         "\nhell\n",       // the rest of "hello\n" is still in the UART
         "\nll\n",
         "monitor commands of the simulated board",  // a bare `monitor` lists them too
         "unknown monitor command 'bogus' (monitor help lists them)",
         "monitor time takes no argument",
         "monitor serial: '-1' is not a byte count above zero",
         "detached",
     }},
    {"MonitorResetRestartsTheImage",
     kDemo,
     {
         "break tick",
         "continue",
         "set var counter = 41",
         // Breaks main's first instruction (NV condition): running it faults unless the
         // reset has reloaded the image.
         "set var *(unsigned *)main = 0xffffffff",
         "monitor reset",
         "monitor time",
         "maintenance flush register-cache",
         "print/x $pc",
         "print/x $cpsr",
         "print counter",
         "continue",
         "print counter",
         "print *(unsigned *)main != 0xffffffff",
         "detach",
     },
     {
         "Breakpoint 1, tick ()",
         "power-on reset at ",
         "demo.elf reloaded, time 0, core at 0x00000000 in svc mode",
         "0.000000000 s simulated, cycle 0;",
         "$1 = 0x0\n",
         "$2 = 0xd3\n",
         "$3 = 0\n",  // the zero fill is back
         "Breakpoint 1, tick ()",
         "$4 = 0\n",
         "$5 = 1\n",
         "detached",
     }},
    // gdb's `load` of another program: a reset restores that one, without the patch made
    // once it ran (the CLZ at 0x10 replaced by a MOV).
    {"MonitorResetRestoresWhatGdbLoaded",
     kDemo,
     {
         "load",
         "monitor reset",
         "continue",
         "set var *(unsigned *)0x10 = 0xe1a00000",
         "monitor reset",
         "continue",
         "detach",
     },
     {
         "the image gdb loaded restored, time 0",
         "firmware fault: unsupported instruction 0xe16f0f10 (CLZ: ARMv5 or later) at pc 0x00000010",
         "the image gdb loaded restored, time 0",
         "firmware fault: unsupported instruction 0xe16f0f10",
         "detached",
     },
     &kFault},
    {"MonitorPressAndReleaseReachTheProgram",
     kDemo,
     {
         "break tick",
         "continue",
         "monitor press",
         "delete",
         "break put",
         "continue",
         "monitor leds",
         "monitor release",
         "delete",
         "break tick",
         "continue",
         "continue",  // the loop reads the button after tick
         "monitor leds",
         "detach",
     },
     {
         "Breakpoint 1, tick ()",
         "button pressed at ",
         "Breakpoint 2, put (s=",
         "\"press\\n\"",
         "LEDs *... at ",
         "button released at ",
         "Breakpoint 3, tick ()",
         "LEDs .... at ",
         "detached",
     }},
    {"FaultStopShowsWhy",
     kFault,
     {
         "continue",
         "print/x $pc",
         "monitor reset",
         "stepi",
         "print/x $pc",
         "continue",
         "detach",
     },
     {
         "firmware fault: unsupported instruction 0xe16f0f10 (CLZ: ARMv5 or later) at pc 0x00000010 in svc mode\n",
         "Program received signal SIGILL",
         "$1 = 0x10\n",
         "power-on reset at ",
         "$2 = 0x4\n",  // running again from the reset vector
         "firmware fault: unsupported instruction",
         "Program received signal SIGILL",
         "detached",
     }},
};

void PrintTo(const GdbSession& s, std::ostream* os) { *os << s.name; }

class GdbSessionTest : public ::testing::TestWithParam<GdbSession> {};

TEST_P(GdbSessionTest, OutputInOrder) {
  const GdbSession& s = GetParam();
  BoardServer board(s.program);
  const std::string out = test_support::RunGdbBatch(board.port(), s.gdb_file ? *s.gdb_file : s.program, s.commands, 60);
  SCOPED_TRACE(out);
  test_support::ExpectInOrder(out, s.expected);
  EXPECT_EQ(board.WaitForEnd(), Server::End::Detached);
}

INSTANTIATE_TEST_SUITE_P(Gdb, GdbSessionTest, ::testing::ValuesIn(kSessions), test_support::CaseNameOfParam{});

// A bare protocol client: whole packets, acknowledgements skipped.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(test_support::ConnectLoopback(port)) {}
  ~RawClient() { ::close(fd_); }
  bool connected() const { return fd_ >= 0; }

  void Send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), 0); }
  // The next packet's payload ("" when the connection ends or times out first).
  std::string Packet() {
    std::string got;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '$') {
    }
    while (::recv(fd_, &c, 1, 0) == 1 && c != '#') got.push_back(c);
    ::recv(fd_, &c, 1, 0);
    ::recv(fd_, &c, 1, 0);
    return got;
  }
  // Sends `packet`; collects the console text of 'O' packets until the reply proper.
  std::pair<std::string, std::string> Exchange(std::string_view packet) {
    Send(Frame(packet));
    return Collect();
  }
  std::pair<std::string, std::string> Collect() {
    std::string console;
    for (;;) {
      std::string p = Packet();
      if (p.empty() || p[0] != 'O' || p == "OK") return {console, p};
      console += FromHex(p.substr(1)).value_or("<bad hex>");
    }
  }

 private:
  int fd_;
};

// Raw protocol: acknowledgements, continue, Ctrl-C while running, detach.
TEST(GdbServerTest, InterruptWhileRunning) {
  BoardServer board(kDemo);
  const int fd = test_support::ConnectLoopback(board.port());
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
  EXPECT_FALSE(board.done());
  send("\x03");
  EXPECT_EQ(receive(7), "$S02#b5");
  EXPECT_GT(board.machine().NowNs(), 0u);  // it did run
  send("+$D#44");
  EXPECT_EQ(receive(8), "+$OK#9a");
  ::close(fd);
  EXPECT_EQ(board.WaitForEnd(), Server::End::Detached);
}

// Console text travels in hex 'O' packets ahead of the reply that ends the command: a
// monitor command's output before its OK, a fault's description before the stop reply.
TEST(GdbServerTest, ConsoleTextBeforeTheReply) {
  struct Case {
    const std::string& program;
    std::vector<std::string> packets;  // the replies to all but the last are not checked
    std::string console;               // part of the last packet's console text
    std::string reply;
  };
  const Case cases[] = {
      {kDemo, {"qRcmd," + ToHex("help")}, "  monitor serial [N]  serial output so far, or its last N bytes\n", "OK"},
      {kDemo, {"qRcmd," + ToHex("  leds  ")}, "LEDs .... at 0.000000000 s\n", "OK"},
      {kDemo, {"qRcmd," + ToHex("serial")}, "(no serial output yet)\n", "OK"},
      {kDemo, {"qRcmd," + ToHex("press")}, "button pressed at 0.000000000 s\n", "OK"},
      {kDemo, {"s", "s", "qRcmd," + ToHex("reset")}, "core at 0x00000000 in svc mode", "OK"},
      {kFault,
       {"c"},
       "firmware fault: unsupported instruction 0xe16f0f10 (CLZ: ARMv5 or later) at pc 0x00000010",
       "S04"},
      {kFault, {"c", "s"}, "firmware fault: unsupported instruction", "S04"},  // the fault is reported again
      {kDemo, {"s"}, "", "S05"},                                               // an ordinary stop has nothing to add
      {kFault, {"qRcmd," + ToHex("faults")}, "firmware faults stop the target", "OK"},
      {kFault, {"qRcmd," + ToHex("faults maybe")}, "'maybe' is neither 'stop' nor 'enter'", "OK"},
      // Answered as the chip does, CLZ (the fifth instruction) enters the undefined vector.
      {kFault, {"qRcmd," + ToHex("faults enter"), "s", "s", "s", "s", "s", "pf"}, "", "04000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packets.back());
    BoardServer board(c.program);
    RawClient client(board.port());
    ASSERT_TRUE(client.connected());
    for (size_t i = 0; i + 1 < c.packets.size(); ++i) client.Exchange(c.packets[i]);
    const auto [console, reply] = client.Exchange(c.packets.back());
    if (c.console.empty()) {
      EXPECT_EQ(console, "");
    } else {
      EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    EXPECT_EQ(reply, c.reply);
    client.Send(Frame("D"));
  }
}

}  // namespace
// The board's description: gdb's ARM core feature with the CPSR at 16, then the banked
// registers, as many in all as 'g' carries.
TEST(GdbServerTest, DescriptionNamesEveryRegisterGCarries) {
  BoardServer board(kDemo);
  RawClient client(board.port());
  ASSERT_TRUE(client.connected());
  const std::string reply = client.Exchange("qXfer:features:read:target.xml:0,3fff").second;
  ASSERT_FALSE(reply.empty());
  ASSERT_EQ(reply[0], 'l') << "the whole description in one read";
  const std::string xml = reply.substr(1);
  EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
  EXPECT_NE(xml.find("name=\"cpsr\" bitsize=\"32\" regnum=\"16\" type=\"psr_flags\""), std::string::npos);
  EXPECT_NE(xml.find("r13_irq"), std::string::npos);
  size_t regs = 0;
  for (size_t at = xml.find("<reg "); at != std::string::npos; at = xml.find("<reg ", at + 1)) ++regs;
  EXPECT_EQ(regs, size_t{reg::kCount});
  EXPECT_EQ(client.Exchange("g").second.size(), regs * 8);
  client.Send(Frame("D"));
}

// The PC holds whole instructions of the current state and CPSR selects a mode; a G packet
// with a refused value changes no register, not even those before it.
TEST(GdbServerTest, RefusedRegisterWritesChangeNothing) {
  BoardServer board(kDemo);
  RawClient client(board.port());
  ASSERT_TRUE(client.connected());
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {"P10=05000000", "E02"},                                              // no processor mode
      {"Pf=02000000", "E02"},                                               // ARM state: words only
      {"Pf=04000000", "OK"},   {"pf", "04000000"}, {"P10=f3000000", "OK"},  // Thumb state
      {"Pf=06000000", "OK"},                                                // halfwords
      {"Pf=07000000", "E02"},  {"pf", "06000000"}, {"P10=d3000000", "OK"},  // back to ARM state
      {"Pf=00000000", "OK"},
  };
  for (const auto& [packet, reply] : exchanges) EXPECT_EQ(client.Exchange(packet).second, reply) << packet;

  const std::string before = client.Exchange("g").second;
  ASSERT_EQ(before.size(), size_t{reg::kCount} * 8);
  std::string g = before;
  g.replace(0, 8, "efbeadde");       // R0
  g.replace(13 * 8, 8, "00100030");  // SP
  g.replace(16 * 8, 8, "00000000");  // CPSR with no mode: refused
  EXPECT_EQ(client.Exchange("G" + g).second, "E02");
  EXPECT_EQ(client.Exchange("g").second, before);
  g = before;
  g.replace(0, 8, "efbeadde");
  g.replace(16 * 8, 8, "d2000000");  // IRQ mode: accepted, and the banked registers with it
  g.replace(15 * 8, 8, "02000000");  // but a PC of half a word is not
  EXPECT_EQ(client.Exchange("G" + g).second, "E02");
  EXPECT_EQ(client.Exchange("g").second, before);
  // The PC is checked against the CPSR the packet carries: Thumb state with PC 0x30000002 in
  // one G, as `P10=f3000000` then `Pf=02000030` are taken.
  g = before;
  g.replace(15 * 8, 8, "02000030");
  g.replace(16 * 8, 8, "f3000000");
  EXPECT_EQ(client.Exchange("G" + g).second, "OK");
  EXPECT_EQ(client.Exchange("g").second, g);
  client.Send(Frame("D"));
}

}  // namespace sim::gdb
