// The kernel's tasks as debugger threads: gdb-multiarch in batch mode against the
// demonstration image on a simulated board with kernel awareness.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "board_run.h"
#include "debug_target/machine_target.h"
#include "gdb/server.h"
#include "gdb_batch.h"
#include "rtos/kernel_awareness.h"

namespace fwtest {
namespace {

// The demonstration on a board served to the debugger on a free port, from a thread.
class KernelBoard {
 public:
  KernelBoard()
      : run_(LatencyImage()),
        kernel_(
            sim::rtos::KernelAwareness::Attach(run_.machine(), run_.image(), LatencyImage(), {})),
        target_(
            run_.machine(),
            {.image = &run_.image(), .on_fault = {}, .after_slice = {}, .kernel = kernel_.get()}),
        server_(0),
        thread_([this] { server_.Serve(target_); }) {}
  ~KernelBoard() { thread_.join(); }  // the session ends with gdb's kill

  uint16_t port() const { return server_.port(); }

 private:
  BoardRun run_;
  std::unique_ptr<sim::rtos::KernelAwareness> kernel_;
  sim::gdb::MachineTarget target_;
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
                         R"(\[Switching to Thread 4\])",  // priority 3 + 1
                         R"(hit Breakpoint 1, Task2 )",
                         R"(\* \d+ +Thread 4 \(Task2, priority 3: running\) +Task2 )",
                     });
  // Exactly the three tasks.
  const std::string table = out.substr(out.rfind("Target Id"));
  const std::regex row(R"(\n[ *] +\d+ +Thread (\d+) \((\w+), priority \d+: ([^)]*)\))");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it)
    names.push_back((*it)[2]);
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
                         R"(Thread \d+ \(Thread 4 \(Task2, priority 3: delayed \d+ ticks\)\):)",
                         R"(#0 +OS_Sched )",
                         R"( in OSTimeDly )",
                         R"( in Task2 )",
                     });
  // OSSemPend goes on to the kernel's shared wait, OS_EventPend, as a tail call: that frame
  // stands in for it.
  ExpectInOrder(out, {R"(Thread 3 \(Task1, priority 2: waiting on semaphore "mysem"\)\):)",
                      R"( in OS_EventPend )", R"( in Task1 )"});
  ExpectInOrder(out, {R"(prio +name +state)", R"(\n +2 +Task1 +waiting on semaphore "mysem")",
                      R"(\n +3 +Task2 +delayed)", R"(\n +63 +OS_TaskIdle +running)"});
}

TEST(GdbThreads, AWaitingTaskShowsItsFrameAndTakesWritesIntoIt) {
  KernelBoard board;
  // Discovered in the order of the stop's thread (the idle task), then the list: gdb's
  // thread 3 is Thread 3, Task1.
  const std::string out =
      Gdb(board.port(),
          {"break OSTimeTick", "continue", "delete", "thread 3",
           "print $sp == (unsigned)OSTCBPrioTbl[2]->OSTCBStkPtr + 68", "set var $r4 = 0x1234",
           "print/x OSTCBPrioTbl[2]->OSTCBStkPtr[7]", "set var $sp = 0"});
  ExpectInOrder(
      out, {R"(Switching to thread 3 \(Thread 3\)\]\n#0 +OS_Sched )", R"(\$1 = true)",
            R"(\$2 = 0x1234)", R"(Could not write register "sp"; remote failure reply 'E02')"});
}

}  // namespace
}  // namespace fwtest
