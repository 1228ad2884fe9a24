// Delays, their resumption, the clock tick that ends them (OSTimeTick, in os_core) and the
// tick count.
#include "kernel_test.h"

using TimeDlyHMSM = KernelTest;
using TimeDly = KernelTest;
using TimeDlyResume = KernelTest;
using TimeTick = KernelTest;
using TimeSet = KernelTest;

TEST_F(TimeDlyHMSM, ComesToTheRoundedTickCount) {
  struct Case {
    INT8U h, m, s;
    INT16U ms;
    INT32U ticks;
  };
  // One second is 40 ticks, so a tick is 25 ms and the result is rounded to the nearest: 12 ms is
  // 0.48 ticks and gives 0, 13 ms is 0.52 and gives 1. Milliseconds of 1000 and minutes of 75 are
  // accepted as they are.
  const Case cases[] = {
      {0, 0, 1, 0, 40},     {0, 0, 0, 1000, 40},   {0, 0, 0, 12, 0},        {0, 0, 0, 13, 1},
      {0, 0, 0, 37, 1},     {0, 0, 0, 38, 2},      {0, 27, 18, 375, 65535}, {0, 27, 18, 400, 65536},
      {1, 0, 0, 0, 144000}, {0, 75, 0, 0, 180000}, {0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    host::Boot();
    INT32U elapsed = 0;
    INT32U switches = 0;
    host::CreateTask(10, [&] {
      const INT32U t0 = OSTimeGet();
      const INT32U sw0 = OSCtxSwCtr;
      EXPECT_EQ(OSTimeDlyHMSM(c.h, c.m, c.s, c.ms), OS_NO_ERR);
      elapsed = OSTimeGet() - t0;
      switches = OSCtxSwCtr - sw0;
    });
    // The idle tick allowance has to exceed the longest case, 180000 ticks.
    EXPECT_EQ(host::Start(200000), host::End::kStopped);
    EXPECT_EQ(elapsed, c.ticks) << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << "." << c.ms;
    if (c.ticks == 0) {
      EXPECT_EQ(switches, 0u);  // no scheduling point at all
    }
  }
}

// A long delay is split: the remainder below 65536 first, then 32768 twice per block.
TEST_F(TimeDlyHMSM, SplitsLongDelays) {
  struct Case {
    INT8U h, m, s;
    INT16U ms;
    std::vector<INT16U> calls;
  };
  // One hour is 144000 ticks, or 2 * 65536 + 12928. OSTimeDly takes a 16-bit count, so a block of
  // 65536 does not fit in one call and is made of two halves.
  const Case cases[] = {
      {0, 27, 18, 375, {65535}},
      {0, 27, 18, 400, {32768, 32768}},  // the remainder 0 is no call at all
      {1, 0, 0, 0, {12928, 32768, 32768, 32768, 32768}},
  };
  for (const Case &c : cases) {
    host::Boot();
    host::CreateTask(10, [&] { OSTimeDlyHMSM(c.h, c.m, c.s, c.ms); });
    std::vector<INT16U> seen;
    // Started without ticks, the run stops as soon as the task sleeps. Continuing by exactly the
    // remaining count ends that one delay and brings the task to its next, until its body returns.
    host::End end = host::Start();
    while (end == host::End::kIdle) {  // each stop is the start of one OSTimeDly
      seen.push_back(Tcb(10)->OSTCBDly);
      end = host::Continue(Tcb(10)->OSTCBDly);
    }
    EXPECT_EQ(seen, c.calls) << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << "." << c.ms;
  }
}

TEST_F(TimeDly, OfOneTickEndsAtNextTickAndZeroDoesNothing) {
  host::CreateTask(10, [&] {
    const INT32U sw = OSCtxSwCtr;
    OSTimeDly(0);
    EXPECT_EQ(OSCtxSwCtr, sw);
    const INT32U t0 = OSTimeGet();
    OSTimeDly(1);
    EXPECT_EQ(OSTimeGet() - t0, 1u);
    // The end of a plain delay must not look like a time-out of a wait.
    EXPECT_EQ(OSTCBCur->OSTCBPendTO, FALSE);
  });
  EXPECT_EQ(host::Start(5), host::End::kStopped);
}

TEST_F(TimeDly, FromInterruptDelaysTheInterruptedTask) {
  host::CreateTask(10, [&] {
    const INT32U t0 = OSTimeGet();
    // OSTimeDly acts on the current task, which in an interrupt is the interrupted one. The switch
    // comes when the interrupt ends, so the next line runs three ticks later.
    host::Interrupt([] { OSTimeDly(3); });
    EXPECT_EQ(OSTimeGet() - t0, 3u);
  });
  EXPECT_EQ(host::Start(10), host::End::kStopped);
}

TEST_F(TimeTick, LeavesDelayedSuspendedTaskOutOfReadyList) {
  host::CreateTask(10, [&] {
    for (;;) OSTimeDly(2);
  });
  EXPECT_EQ(host::Start(), host::End::kIdle);
  OS_TCB *t = Tcb(10);
  // Set directly in the block, so the task is delayed and suspended at once. The tick must count
  // the delay down to 0 yet leave the task unready.
  t->OSTCBStat |= OS_STAT_SUSPEND;
  EXPECT_EQ(host::Continue(2), host::End::kIdle);
  EXPECT_EQ(t->OSTCBDly, 0);
  EXPECT_EQ(OSRdyTbl[t->OSTCBY] & t->OSTCBBitX, 0);
  EXPECT_EQ(t->OSTCBStat, OS_STAT_SUSPEND);
}

TEST_F(TimeDlyResume, Codes) {
  static TestStack s;
  OSTaskCreate([](void *) {}, nullptr, s.top(), 30);
  OSTCBPrioTbl[31] = OS_TCB_RESERVED;
  struct Case {
    INT8U prio;
    INT8U want;
  };
  // Priority 30 exists but is not delayed, so it alone gets OS_TIME_NOT_DLY. The idle priority is
  // refused as invalid, not looked up.
  for (Case c : {Case{OS_LOWEST_PRIO, OS_PRIO_INVALID}, Case{OS_PRIO_SELF, OS_PRIO_INVALID},
                 Case{200, OS_PRIO_INVALID}, Case{12, OS_TASK_NOT_EXIST},
                 Case{31, OS_TASK_NOT_EXIST}, Case{30, OS_TIME_NOT_DLY}}) {
    EXPECT_EQ(OSTimeDlyResume(c.prio), c.want) << int(c.prio);
  }
  OSTCBPrioTbl[31] = nullptr;
}

TEST_F(TimeDlyResume, EndsDelayAndRunsHigherTask) {
  host::CreateTask(5, [&] {
    OSTimeDly(1000);
    log_.push_back("5 resumed");
    EXPECT_EQ(OSTCBCur->OSTCBPendTO, FALSE);
    OS_EVENT *never = OSSemCreate(0);
    INT8U err;
    OSSemPend(never, 0, &err);  // waits with no time-out: not delayed
  });
  host::CreateTask(10, [&] {
    // Task 5 runs inside this call and blocks on its semaphore before the call returns. Its delay
    // count is then 0, which is why the second resumption is refused.
    EXPECT_EQ(OSTimeDlyResume(5), OS_NO_ERR);
    log_.push_back("resume returned");
    EXPECT_EQ(OSTimeDlyResume(5), OS_TIME_NOT_DLY);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"5 resumed", "resume returned"}));
}

TEST_F(TimeDlyResume, EndsATimedWaitAsATimeout) {
  OS_EVENT *sem = OSSemCreate(0);
  SemWaiter(log_, 10, sem, 100);
  // No unit is ever posted, so the waiter can only come back by way of its 100-tick limit, which
  // this call brings forward.
  host::CreateTask(20, [&] { EXPECT_EQ(OSTimeDlyResume(10), OS_NO_ERR); });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"10:10"}));
  EXPECT_EQ(sem->OSEventGrp, 0x02);  // waiting again, the second pend
}

TEST_F(TimeSet, WrapsAtTwoToThe32) {
  // The largest 32-bit value, 2^32 - 1; one more tick takes the count to 0.
  OSTimeSet(4294967295u);
  EXPECT_EQ(OSTimeGet(), 4294967295u);
  host::Tick();
  EXPECT_EQ(OSTimeGet(), 0u);
}
