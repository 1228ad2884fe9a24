#include "gdb/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "gdb/packet.h"

namespace sim::gdb {
namespace {

// The fake's registers, numbered as the board's: R0-R15, the status word, and more.
namespace reg {
constexpr int kPc = 15;
constexpr int kCpsr = 16;
constexpr int kCount = 38;
}  // namespace reg

// A description of those registers, long enough to take several reads.
std::string FakeDescription() {
  std::string xml = "<?xml version=\"1.0\"?>\n<target version=\"1.0\">\n<feature name=\"fake.core\">\n";
  for (int n = 0; n < reg::kCount; ++n) xml += "<reg name=\"x" + std::to_string(n) + "\" bitsize=\"32\"/>\n";
  return xml + "</feature>\n</target>\n";
}

// Registers, 64 bytes of memory at 0x1000, threads when given, and a record of breakpoints
// and run requests. It refuses what the board does: a CPSR without a mode, and a PC that is
// not a whole instruction of the current CPSR's state.
class FakeTarget : public Target {
 public:
  std::vector<uint32_t> regs = std::vector<uint32_t>(reg::kCount, 0);
  std::vector<uint8_t> mem = std::vector<uint8_t>(64, 0);
  std::set<uint32_t> breakpoints;
  std::vector<Thread> threads;  // none: the one thread, id 1
  static constexpr uint32_t kBase = 0x1000;
  static constexpr uint32_t kThumb = 1u << 5;

  const RegisterLayout& Registers() const override {
    static const RegisterLayout layout{FakeDescription(), reg::kCount, reg::kPc, reg::kCpsr};
    return layout;
  }
  uint32_t ReadRegister(int n) override { return regs.at(n); }
  bool WriteRegister(int n, uint32_t v) override {
    if (n == reg::kCpsr && (v & 0x1F) == 0) return false;                               // not a mode
    if (n == reg::kPc && v % ((regs[reg::kCpsr] & kThumb) ? 2 : 4) != 0) return false;  // half an instruction
    regs.at(n) = v;
    return true;
  }
  std::vector<Thread> Threads() override { return threads; }
  bool SelectThread(uint32_t id) override {
    if (threads.empty()) return id == 1;
    return std::any_of(threads.begin(), threads.end(), [id](const Thread& t) { return t.id == id; });
  }
  bool ReadMemory(uint32_t a, std::span<uint8_t> out) override {
    if (a < kBase || a - kBase + out.size() > mem.size()) return false;
    std::copy_n(mem.begin() + (a - kBase), out.size(), out.begin());
    return true;
  }
  bool WriteMemory(uint32_t a, std::span<const uint8_t> in) override {
    if (a < kBase || a - kBase + in.size() > mem.size()) return false;
    std::copy(in.begin(), in.end(), mem.begin() + (a - kBase));
    return true;
  }
  bool InsertBreakpoint(uint32_t a) override { return breakpoints.insert(a), true; }
  bool RemoveBreakpoint(uint32_t a) override { return breakpoints.erase(a), true; }
  Signal Step() override { return Signal::Trap; }
  std::optional<Signal> RunSlice() override { return Signal::Trap; }
  std::string StopDetail() override { return ""; }
  std::vector<std::string> monitor_commands;
  std::string Monitor(std::string_view command) override {
    monitor_commands.emplace_back(command);
    return command == "quiet" ? "" : "ran " + std::string(command) + "\n";
  }
};

class SessionTest : public ::testing::Test {
 protected:
  std::string Reply(std::string_view packet) {
    const auto r = session.Handle(packet);
    EXPECT_EQ(r.action, Session::Action::Reply) << packet;
    return r.reply;
  }
  FakeTarget target;
  Session session{target};
};

TEST_F(SessionTest, RegistersInTargetByteOrder) {
  target.regs[0] = 0x12345678;
  target.regs[reg::kPc] = 0x30000010;
  target.regs[reg::kCpsr] = 0x600000D3;
  const std::string all = Reply("g");
  ASSERT_EQ(all.size(), size_t{reg::kCount} * 8);
  EXPECT_EQ(all.substr(0, 8), "78563412");
  EXPECT_EQ(all.substr(15 * 8, 8), "10000030");
  EXPECT_EQ(Reply("p10"), "d3000060");  // register 16 is CPSR
  EXPECT_EQ(Reply("P1=efbeadde"), "OK");
  EXPECT_EQ(target.regs[1], 0xDEADBEEFu);

  std::string g = all;
  g.replace(2 * 8, 8, "01000000");
  EXPECT_EQ(Reply("G" + g), "OK");
  EXPECT_EQ(target.regs[2], 1u);
  EXPECT_EQ(target.regs[0], 0x12345678u);
}

TEST_F(SessionTest, BadRegisterRequestsAnswerWithErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p26", "E01"},           // past the last register (37 = 0x25)
      {"pzz", "E01"},           //
      {"P1=1234", "E01"},       // short value
      {"P1", "E01"},            //
      {"P10=00000000", "E02"},  // CPSR with no mode: refused by the target
      {"G123", "E01"},          // not whole registers
      {"G" + std::string(reg::kCount * 8 + 8, '0'), "E01"},
  };
  for (const auto& [packet, expected] : cases) EXPECT_EQ(Reply(packet), expected) << packet;
}

// A G packet's PC is checked against the CPSR the packet carries: T set with PC 0x30000002
// is taken, as `P10=f3000000` then `Pf=02000030` are; the same PC with T clear is refused
// and changes nothing.
TEST_F(SessionTest, GChecksItsPcAgainstItsOwnCpsr) {
  target.regs[reg::kCpsr] = 0xD3;  // ARM state
  std::string g = Reply("g");
  g.replace(15 * 8, 8, "02000030");
  g.replace(16 * 8, 8, "f3000000");
  EXPECT_EQ(Reply("G" + g), "OK");
  EXPECT_EQ(target.regs[reg::kPc], 0x30000002u);
  EXPECT_EQ(target.regs[reg::kCpsr], 0xF3u);

  g.replace(0, 8, "01000000");
  g.replace(16 * 8, 8, "d3000000");
  EXPECT_EQ(Reply("G" + g), "E02");
  EXPECT_EQ(target.regs[0], 0u);
  EXPECT_EQ(target.regs[reg::kCpsr], 0xF3u);
  EXPECT_EQ(target.regs[reg::kPc], 0x30000002u);
}

// Hc names a thread as Hg does, so both give one answer for every id (`Hc99999`,
// `Hcffffffff` and `Hczz` were taken while their Hg forms were refused).
TEST_F(SessionTest, HcAndHgAnswerAlike) {
  struct Case {
    const char* id;
    const char* one_thread;  // the target without threads: id 1 alone
    const char* tasks;       // threads 1 and 3
  };
  const Case cases[] = {
      {"0", "OK", "OK"},          {"-1", "OK", "OK"},   {"1", "OK", "OK"},
      {"3", "E01", "OK"},         {"2", "E01", "E01"},  {"99999", "E01", "E01"},
      {"ffffffff", "E01", "E01"}, {"zz", "E01", "E01"}, {"", "E01", "E01"},
  };
  for (const Case& c : cases) {
    for (const char* op : {"Hg", "Hc"}) {
      target.threads.clear();
      EXPECT_EQ(Reply(std::string(op) + c.id), c.one_thread) << op << c.id;
      target.threads = {{1, "one"}, {3, "three"}};
      EXPECT_EQ(Reply(std::string(op) + c.id), c.tasks) << op << c.id << " with threads";
    }
  }
}

TEST_F(SessionTest, MemoryReadWrite) {
  EXPECT_EQ(Reply("M1000,4:01020304"), "OK");
  EXPECT_EQ(Reply("m1000,4"), "01020304");
  // X data arrives with escapes already undone by the packet layer.
  EXPECT_EQ(Reply(std::string("X1004,3:}#\0", 11)), "OK");
  EXPECT_EQ(Reply("m1004,3"), "7d2300");
  EXPECT_EQ(Reply("X1000,0:"), "OK");  // the debugger's probe for X support

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"m1038,10", "0000000000000000"},  // only 8 bytes readable: the readable prefix
      {"m2000,4", "E14"},
      {"m1000", "E01"},
      {"m1000,", "E01"},
      {"mxyz,4", "E01"},
      {"M2000,1:00", "E14"},
      {"M1000,2:00", "E01"},  // length does not match the data
      {"M1000,1:0g", "E01"},
      {"M1000,1", "E01"},
      {"Mffffffff,2:0000", "E14"},  // wraps the address space
  };
  for (const auto& [packet, expected] : cases) EXPECT_EQ(Reply(packet), expected) << packet;
}

TEST_F(SessionTest, HugeReadIsClampedToOnePacket) {
  target.mem.resize(Session::kPacketSize, 0xAB);
  EXPECT_EQ(Reply("m1000,ffffffff").size(), Session::kPacketSize);
}

TEST_F(SessionTest, Breakpoints) {
  EXPECT_EQ(Reply("Z0,30000010,4"), "OK");
  EXPECT_EQ(Reply("Z1,30000020,4"), "OK");
  EXPECT_EQ(target.breakpoints, (std::set<uint32_t>{0x30000010, 0x30000020}));
  EXPECT_EQ(Reply("z0,30000010,4"), "OK");
  EXPECT_EQ(target.breakpoints, (std::set<uint32_t>{0x30000020}));
  EXPECT_EQ(Reply("Z2,30000000,4"), "E14");  // this target has no watchpoints: refused
  EXPECT_EQ(Reply("Z2,30000000,0"), "E01");  // nothing to watch
  EXPECT_EQ(Reply("Z5,30000000,4"), "");     // no such type
  EXPECT_EQ(Reply("Z0,30000012,4"), "E01");  // not an ARM instruction address
  EXPECT_EQ(Reply("Z0,30000012,2"), "OK");   // a Thumb one
  EXPECT_EQ(Reply("Z1,30000016,2"), "OK");
  EXPECT_EQ(Reply("z0,30000012,2"), "OK");
  EXPECT_EQ(target.breakpoints, (std::set<uint32_t>{0x30000016, 0x30000020}));
  EXPECT_EQ(Reply("Z0,30000013,2"), "E01");
  EXPECT_EQ(Reply("Z0,30000012,3"), "OK");  // a Thumb BL, two halfwords
  EXPECT_EQ(Reply("z0,30000012,3"), "OK");
  EXPECT_EQ(Reply("Z0,30000013,3"), "E01");
  EXPECT_EQ(Reply("Z0"), "E01");
}

TEST_F(SessionTest, ResumeCommands) {
  struct Case {
    const char* packet;
    Session::Action action;
  };
  const Case cases[] = {
      {"c", Session::Action::Continue},
      {"s", Session::Action::Step},
      {"C05", Session::Action::Continue},
      {"S05", Session::Action::Step},
      {"vCont;c", Session::Action::Continue},
      {"vCont;s:1;c", Session::Action::Step},
      {"vCont;C02:-1", Session::Action::Continue},
      {"D", Session::Action::Detach},
      {"k", Session::Action::Kill},
      {"vCont;t", Session::Action::Reply},
  };
  for (const Case& c : cases) EXPECT_EQ(session.Handle(c.packet).action, c.action) << c.packet;
  EXPECT_EQ(session.Handle("c30000100").action, Session::Action::Continue);
  EXPECT_EQ(target.regs[reg::kPc], 0x30000100u);
  EXPECT_EQ(session.Handle("S05;30000200").action, Session::Action::Step);
  EXPECT_EQ(target.regs[reg::kPc], 0x30000200u);
  EXPECT_EQ(Reply("cxyz"), "E01");
  EXPECT_EQ(Reply("vCont?"), "vCont;c;C;s;S");
}

// Reverse execution is announced, and its packets accepted, only by a target that can; a
// stop at the start of its history says so in the reply gdb expects.
TEST_F(SessionTest, ReverseExecutionOnlyWhereTheTargetHasIt) {
  EXPECT_EQ(Reply("qSupported").find("Reverse"), std::string::npos);
  EXPECT_EQ(Reply("bs"), "");
  EXPECT_EQ(Reply("bc"), "");

  struct Reversible : FakeTarget {
    bool CanReverse() const override { return true; }
    bool AtHistoryStart() override { return at_start; }
    bool at_start = false;
  } reversible;
  Session s{reversible};
  EXPECT_NE(s.Handle("qSupported").reply.find(";ReverseStep+;ReverseContinue+"), std::string::npos);
  EXPECT_EQ(s.Handle("bs").action, Session::Action::StepBack);
  EXPECT_EQ(s.Handle("bc").action, Session::Action::ContinueBack);
  EXPECT_EQ(s.Handle("bx").action, Session::Action::Reply);
  EXPECT_EQ(s.StopReply(Signal::Trap), "S05");
  reversible.at_start = true;
  EXPECT_EQ(s.StopReply(Signal::Trap), "T05replaylog:begin;");
  reversible.threads = {{1, ""}};
  EXPECT_EQ(s.StopReply(Signal::Trap), "T05replaylog:begin;thread:1;");
}

TEST_F(SessionTest, StopReplyRemembersLastSignal) {
  EXPECT_EQ(Reply("?"), "S05");
  EXPECT_EQ(session.StopReply(Signal::Segfault), "S0b");
  EXPECT_EQ(Reply("?"), "S0b");
}

TEST_F(SessionTest, QueriesAndTargetDescription) {
  EXPECT_NE(Reply("qSupported:multiprocess+;swbreak+").find("qXfer:features:read+"), std::string::npos);
  EXPECT_EQ(Reply("qAttached"), "1");
  EXPECT_EQ(Reply("qUnknownThing"), "");
  EXPECT_FALSE(session.no_ack());
  EXPECT_EQ(Reply("QStartNoAckMode"), "OK");
  EXPECT_TRUE(session.no_ack());

  // Reassemble the description from small chunks, as the debugger does.
  std::string xml;
  for (size_t offset = 0;; offset += 100) {
    char packet[64];
    std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,64", offset);
    const std::string r = Reply(packet);
    ASSERT_FALSE(r.empty());
    ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
    xml += r.substr(1);
    if (r[0] == 'l') break;
  }
  EXPECT_EQ(xml, target.Registers().description);
  EXPECT_EQ(Reply("qXfer:features:read:other.xml:0,10"), "E00");
  EXPECT_EQ(Reply("qXfer:features:read:target.xml:ffff,10"), "l");
  EXPECT_EQ(Reply("qXfer:features:read:target.xml:zz"), "E01");
}

// qRcmd carries the command line in hex; its output comes back as console text, with OK.
TEST_F(SessionTest, MonitorCommands) {
  const auto run = session.Handle("qRcmd," + ToHex("serial 10"));
  EXPECT_EQ(run.action, Session::Action::Reply);
  EXPECT_EQ(run.reply, "OK");
  EXPECT_EQ(run.console, "ran serial 10\n");
  EXPECT_EQ(session.Handle("qRcmd," + ToHex("quiet")).console, "");
  EXPECT_EQ(session.Handle("qRcmd,").console, "ran \n");  // a bare `monitor`
  EXPECT_EQ(target.monitor_commands, (std::vector<std::string>{"serial 10", "quiet", ""}));
  EXPECT_EQ(Reply("qRcmd,6"), "E01");
  EXPECT_EQ(Reply("qRcmd,zz"), "E01");
  EXPECT_EQ(target.monitor_commands.size(), 3u);
}

TEST_F(SessionTest, ConsoleTextInPacketSizedPieces) {
  EXPECT_TRUE(Session::ConsolePackets("").empty());
  EXPECT_EQ(Session::ConsolePackets("hi\n"), (std::vector<std::string>{"O68690a"}));
  std::string text;
  for (int i = 0; i < 2500; ++i) text += static_cast<char>('a' + i % 26);
  const auto packets = Session::ConsolePackets(text);
  EXPECT_GT(packets.size(), 1u);
  std::string joined;
  for (const auto& p : packets) {
    ASSERT_EQ(p[0], 'O');
    EXPECT_LE(p.size(), Session::kPacketSize / 2);
    joined += *FromHex(p.substr(1));
  }
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace sim::gdb
