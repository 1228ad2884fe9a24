// The kernel's tasks as debugger threads: gdb-multiarch in batch mode against the
// demonstration image on a simulated board with kernel awareness.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

#include "board_run.h"
#include "debug_target/machine_target.h"
#include "gdb/packet.h"
#include "gdb/server.h"
#include "gdb/session.h"
#include "gdb_batch.h"
#include "rtos/kernel_awareness.h"

namespace fwtest {
namespace {

// The demonstration image with kernel awareness, as the debugger's target.
class KernelTarget {
 protected:
  KernelTarget()
      : run_(LatencyImage()),
        kernel_(
            sim::rtos::KernelAwareness::Attach(run_.machine(), run_.image(), LatencyImage(), {})),
        target_(
            run_.machine(),
            {.image = &run_.image(), .on_fault = {}, .after_slice = {}, .kernel = kernel_.get()}) {}

  BoardRun run_;
  std::unique_ptr<sim::rtos::KernelAwareness> kernel_;
  sim::gdb::MachineTarget target_;
};

// The demonstration on a board served to the debugger on a free port, from a thread.
class KernelBoard : KernelTarget {
 public:
  KernelBoard() : server_(0), thread_([this] { server_.Serve(target_); }) {}
  ~KernelBoard() { thread_.join(); }  // the session ends with gdb's kill

  uint16_t port() const { return server_.port(); }

 private:
  sim::gdb::Server server_;
  std::thread thread_;
};

std::string Gdb(uint16_t port, std::vector<std::string> commands) {
  commands.push_back("kill");
  return test_support::RunGdbBatch(port, LatencyImage().string(), commands, 60);
}

// Each pattern must match, in this order.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& patterns) {
  size_t at = 0;
  for (const std::string& p : patterns) {
    std::smatch m;
    const std::string rest = out.substr(at);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex(p)))
        << "no /" << p << "/ after offset " << at << " in:\n"
        << out;
    at += m.position(0) + m.length(0);
  }
}

TEST(GdbThreads, BreakpointInTask2ReportsItsThreadAndListsEveryTask) {
  KernelBoard board;
  const std::string out =
      Gdb(board.port(), {"info threads", "break Task2", "continue", "info threads"});
  ExpectInOrder(out, {
                         R"(\* 1 +Thread 1 \(core\) )",  // before the kernel starts: the core alone
                         R"(Thread 2 hit Breakpoint 1, Task2 )",  // the first task gdb hears of
                         R"(\* 2 +Thread 2 \(Task2, priority 3: running\) +Task2 )",
                     });
  // Exactly the three tasks, each under gdb's own number as its id: `thread N` is Thread N.
  const std::string table = out.substr(out.rfind("Target Id"));
  const std::regex row(R"(\n[ *] +(\d+) +Thread (\d+) \((\w+), priority \d+: ([^)]*)\))");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]) << table;
    names.push_back((*it)[3]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Task2", "Task1", "OS_TaskIdle"})) << table;
  EXPECT_NE(table.find("Task1, priority 2: waiting on semaphore \"mysem\""), std::string::npos)
      << table;
}

TEST(GdbThreads, DelayedTaskBacktraceEndsInItsTaskThroughOSTimeDly) {
  KernelBoard board;
  // The second tick: Task2 has lit its LED and sleeps out its second.
  const std::string out =
      Gdb(board.port(), {"break OSTimeTick", "continue", "continue", "delete",
                         "thread apply all bt", "thread find Task2", "monitor tasks"});
  ExpectInOrder(out, {
                         R"(Thread \d+ \(Thread \d+ \(Task2, priority 3: delayed \d+ ticks\)\):)",
                         R"(#0 +OS_Sched )",
                         R"( in OSTimeDly )",
                         R"( in Task2 )",
                     });
  // OSSemPend goes on to the kernel's shared wait, OS_EventPend, as a tail call: that frame
  // stands in for it.
  ExpectInOrder(out, {R"(Thread \d+ \(Task1, priority 2: waiting on semaphore "mysem"\)\):)",
                      R"( in OS_EventPend )", R"( in Task1 )"});
  ExpectInOrder(out, {R"(prio +name +state)", R"(\n +2 +Task1 +waiting on semaphore "mysem")",
                      R"(\n +3 +Task2 +delayed)", R"(\n +63 +OS_TaskIdle +running)"});
}

TEST(GdbThreads, AWaitingTaskShowsItsFrameAndTakesWritesIntoIt) {
  KernelBoard board;
  // Numbered in the order gdb hears of them: the core, the stop's thread (the idle task),
  // then the others by priority: gdb's thread 3 is Thread 3, Task1.
  const std::string out =
      Gdb(board.port(),
          {"break OSTimeTick", "continue", "delete", "thread 3",
           "print $sp == (unsigned)OSTCBPrioTbl[2]->OSTCBStkPtr + 68", "set var $r4 = 0x1234",
           "print/x OSTCBPrioTbl[2]->OSTCBStkPtr[7]", "set var $sp = 0"});
  ExpectInOrder(
      out, {R"(Switching to thread 3 \(Thread 3\)\]\n#0 +OS_Sched )", R"(\$1 = true)",
            R"(\$2 = 0x1234)", R"(Could not write register "sp"; remote failure reply 'E02')"});
}

// The demonstration 1.5 s in (Task1 waits on mysem, Task2 sleeps, the idle task runs), the
// debugger's packets handled one by one, without a socket.
class KernelSession : KernelTarget {
 public:
  KernelSession() : session_(target_) { run_.Run(1500 * kMs); }

  BoardRun& run() { return run_; }
  const sim::rtos::KernelLayout& layout() { return kernel_->view().layout(); }
  std::string Reply(std::string_view packet) { return session_.Handle(packet).reply; }
  std::string Monitor(std::string_view command) {
    return session_.Handle("qRcmd," + sim::gdb::ToHex(command)).console;
  }
  void Poke(uint32_t address, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    ASSERT_TRUE(run_.machine().bus().DebugWrite(address, b));
  }

 private:
  sim::gdb::Session session_;
};

// A waiting task's frame takes only what the core would: `Hg3` then `P10=05000000` (a CPSR
// with no processor mode into Task1's frame) is E02 as on the running thread. It was taken,
// and Task1's resumption stopped the run on a firmware fault ("CPSR write 0x00000005 selects
// no processor mode").
TEST(GdbThreads, TaskFrameWritesAreCheckedAsTheCoresRegisters) {
  KernelSession s;
  ASSERT_EQ(s.Reply("Hg3"), "OK");
  const std::string frame = s.Reply("g");
  const std::pair<const char*, const char*> exchanges[] = {
      {"Hg0", "OK"},           {"P10=05000000", "E02"},  // the idle task, running: the core
      {"Hg3", "OK"},           {"P10=05000000", "E02"},  // Task1's frame
      {"P10=00000000", "E02"}, {"Pf=02000030", "E02"},   // ARM state: the PC holds words
  };
  for (const auto& [packet, reply] : exchanges) EXPECT_EQ(s.Reply(packet), reply) << packet;
  EXPECT_EQ(s.Reply("g"), frame);
  // The press posts mysem: Task1 resumes from its frame as the kernel left it, and reports.
  const size_t reported = s.run().Serial().size();
  s.run().machine().PressButton(s.run().machine().NowNs());
  EXPECT_EQ(s.run().Run(200 * kMs), sim::RunOutcome::TimeReached) << s.run().FaultReport();
  EXPECT_NE(s.run().Serial().find("ldr instruction time:", reported), std::string::npos)
      << s.run().Serial();
}

// Memory the firmware has overwritten: each task is one thread and one row of `monitor
// tasks`, which says the list is corrupt. A cycle (the last task's OSTCBNext back to the
// first) gave 64 copies of one thread; head->next at 0x20000000 gave a task of priority 0.
TEST(GdbThreads, CorruptTaskListGivesEachTaskOnce) {
  KernelSession s;
  const uint32_t next = s.layout().Of(sim::rtos::Field::Next).offset;
  const uint32_t first = s.run().WordAt("OSTCBList");
  const uint32_t last = s.run().Word(s.run().Word(first + next) + next);
  // The idle task runs: id 1, then Task1 and Task2 by priority.
  ASSERT_EQ(s.Reply("qfThreadInfo"), "m1,2,3");
  struct Case {
    uint32_t address;
    uint32_t value;
    const char* threads;
    const char* corrupt;
  };
  const Case cases[] = {
      {last + next, first, "m1,2,3",
       "\ntask list corrupt: OSTCBNext of task 63 \"OS_TaskIdle\" leads back to task 3 \"Task2\""},
      {first + next, 0x20000000, "m3",
       "\ntask list corrupt: OSTCBNext of task 3 \"Task2\" is 0x20000000, not one of OSTCBTbl's "
       "blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threads);
    const uint32_t kept = s.run().Word(c.address);
    s.Poke(c.address, c.value);
    EXPECT_EQ(s.Reply("qfThreadInfo"), c.threads);
    const std::string table = s.Monitor("tasks");
    EXPECT_NE(table.find(c.corrupt), std::string::npos) << table;
    const std::regex row(R"((^|\n) +\d+  \w)");
    const auto rows = std::distance(std::sregex_iterator(table.begin(), table.end(), row),
                                    std::sregex_iterator());
    EXPECT_EQ(rows, std::count(c.threads, c.threads + std::strlen(c.threads), ',') + 1) << table;
    s.Poke(c.address, kept);
  }
  EXPECT_EQ(s.Monitor("tasks").find("corrupt"), std::string::npos);
}

}  // namespace
}  // namespace fwtest
