// The kernel tests' one convention: every test that uses the kernel is a TEST_F of
// KernelTest (or of an alias of it naming the suite), which boots a fresh kernel; a table
// of cases reboots with host::Boot() per row. A task that has done its part calls Park().
#ifndef KERNEL_TEST_H
#define KERNEL_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

// A caller-owned task stack, pre-filled so that untouched words are recognisable.
struct TestStack {
  static constexpr INT32U kWords = 64;
  static constexpr OS_STK kFill = 0xA5A5A5A5u;
  OS_STK w[kWords];
  TestStack() {
    for (OS_STK &x : w) x = kFill;
  }
  OS_STK *top() { return &w[kWords - 1]; }
};

// Test fixture: every test starts from a freshly booted kernel.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { host::Boot(); }
  // The test body's own kernel calls reach no switch or stop that would check them.
  void TearDown() override {
    EXPECT_EQ(host::OpenSections(), "")
        << "a kernel call from the test body left a critical section open";
  }
  std::vector<std::string> log_;
};

// Blocks the calling task for good (short of 65535 ticks per round), so its body never
// returns and ends the scenario.
inline void Park() {
  for (;;) {
    OSTimeDly(65535);
  }
}

// A task at `prio` that pends on `sem` with `timeout` again and again and logs
// "<prio>:<err>" each time; after a refusal it only sleeps.
inline void SemWaiter(std::vector<std::string> &log, INT8U prio, OS_EVENT *&sem,
                      INT16U timeout = 0) {
  host::CreateTask(prio, [&log, &sem, prio, timeout] {
    for (;;) {
      INT8U err;
      OSSemPend(sem, timeout, &err);
      log.push_back(std::to_string(prio) + ":" + std::to_string(err));
      if (err != OS_NO_ERR && err != OS_TIMEOUT) {
        Park();  // refused: stop pending on it
      }
    }
  });
}

inline OS_TCB *Tcb(INT8U prio) { return OSTCBPrioTbl[prio]; }

inline int FreeEvents() {
  int n = 0;
  for (OS_EVENT *p = OSEventFreeList; p != nullptr; p = (OS_EVENT *)p->OSEventPtr) {
    n++;
  }
  return n;
}

inline bool Waits(const OS_EVENT *pevent, INT8U prio) {
  return (pevent->OSEventTbl[prio >> 3] & (1u << (prio & 7))) != 0;
}

inline bool Ready(INT8U prio) { return (OSRdyTbl[prio >> 3] & (1u << (prio & 7))) != 0; }

// A name of `len` characters, for the length limits of the name services.
inline std::string Name(size_t len) { return std::string(len, 'n'); }

#endif
