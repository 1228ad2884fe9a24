// Small helpers shared by the kernel tests.
#ifndef KERNEL_TEST_UTIL_H
#define KERNEL_TEST_UTIL_H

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

inline OS_TCB *Tcb(INT8U prio) { return OSTCBPrioTbl[prio]; }

// Test fixture: every test starts from a freshly booted kernel.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { host::Boot(); }
  std::vector<std::string> log_;
};

#endif
