// Counting semaphores: pends and their time-outs, posts, deletion, set, query and the refusals.
#include "kernel_test.h"

using SemPend = KernelTest;
using SemPost = KernelTest;
using SemDel = KernelTest;
using SemSet = KernelTest;
using SemQuery = KernelTest;
using SemLimits = KernelTest;

TEST_F(SemPend, TakesAvailableUnitWithoutBlocking) {
  OS_EVENT *sem = OSSemCreate(2);
  host::CreateTask(10, [&] {
    INT8U err;
    OSSemPend(sem, 0, &err);
    EXPECT_EQ(err, OS_NO_ERR);
    EXPECT_EQ(sem->OSEventCnt, 1);
    // No task switch has been counted: the pend found a unit, took the count from 2 to 1 and
    // returned to the same task.
    EXPECT_EQ(OSCtxSwCtr, 0u);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(SemPend, TimesOutAndLeavesTheWaitList) {
  OS_EVENT *sem = OSSemCreate(0);
  host::CreateTask(10, [&] {
    const INT32U t0 = OSTimeGet();
    INT8U err;
    OSSemPend(sem, 5, &err);
    EXPECT_EQ(err, OS_TIMEOUT);
    // No other task is ready, so time moves on only through ticks from the idle task, and the wait
    // lasts exactly the five ticks asked for.
    EXPECT_EQ(OSTimeGet() - t0, 5u);
    EXPECT_EQ(OSTCBCur->OSTCBStat, OS_STAT_RDY);
    EXPECT_EQ(OSTCBCur->OSTCBEventPtr, nullptr);
    EXPECT_EQ(OSTCBCur->OSTCBPendTO, FALSE);
    EXPECT_EQ(sem->OSEventGrp, 0);
    // Priority 10 sits in table byte 1 (10 >> 3), so this byte and the group byte must both be
    // clear again.
    EXPECT_EQ(sem->OSEventTbl[1], 0);
  });
  EXPECT_EQ(host::Start(20), host::End::kStopped);
}

// The tick has timed the waiter out but it has not run yet: it is ready and still in the
// wait list. A post in that window hands it the unit, and the pend succeeds.
TEST_F(SemPend, PostAfterTimeoutBeforeWaiterRunsIsASuccess) {
  OS_EVENT *sem = OSSemCreate(0);
  SemWaiter(log_, 10, sem, 3);
  // Task 5 outranks task 10, so it starts its delay first; task 10 then pends before any tick has
  // passed. Both waits of 3 therefore end on the same tick.
  host::CreateTask(5, [&] {
    OSTimeDly(3);  // wakes on the same tick that times task 10 out; runs first
    OS_TCB *t = Tcb(10);
    EXPECT_EQ(t->OSTCBPendTO, TRUE);
    EXPECT_EQ(t->OSTCBStat & OS_STAT_SEM, 0);
    EXPECT_NE(OSRdyTbl[1] & t->OSTCBBitX, 0);
    EXPECT_NE(sem->OSEventGrp, 0);  // still listed
    EXPECT_EQ(OSSemPost(sem), OS_NO_ERR);
    EXPECT_EQ(t->OSTCBPendTO, FALSE);
    // Steps aside so that task 10 can run and log its result. The delays of 3 and 1 add up to the
    // 4 idle ticks given to Start.
    OSTimeDly(1);
  });
  EXPECT_EQ(host::Start(4), host::End::kStopped);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_[0], "10:0");
  // The unit went straight to the waiter, so it was never added to the count.
  EXPECT_EQ(sem->OSEventCnt, 0);
}

TEST_F(SemPost, FromInterruptReadiesWaiterWhichRunsAtExit) {
  OS_EVENT *sem = OSSemCreate(0);
  SemWaiter(log_, 5, sem);
  host::CreateTask(10, [&] {
    host::Interrupt([&] {
      EXPECT_EQ(OSSemPost(sem), OS_NO_ERR);
      // Logged after the post, yet ahead of "5:0": the waiter is made ready here but cannot run
      // until the interrupt exits.
      log_.push_back("isr");
    });
    log_.push_back("10");
    EXPECT_EQ(sem->OSEventCnt, 0);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"isr", "5:0", "10"}));
}

// The count is 16 bits wide: 65534 takes one more post to 65535, and the next is refused rather
// than wrapping to 0. Accept returns the count from before it took a unit, so 3 leaves 2, while 0
// means nothing was taken.
TEST_F(SemPost, CountsUpToOverflowAndAcceptTakesOne) {
  OS_EVENT *sem = OSSemCreate(65534);
  EXPECT_EQ(OSSemPost(sem), OS_NO_ERR);
  EXPECT_EQ(sem->OSEventCnt, 65535);
  EXPECT_EQ(OSSemPost(sem), OS_SEM_OVF);
  EXPECT_EQ(sem->OSEventCnt, 65535);

  OS_EVENT *three = OSSemCreate(3);
  EXPECT_EQ(OSSemAccept(three), 3);
  EXPECT_EQ(three->OSEventCnt, 2);
  OS_EVENT *zero = OSSemCreate(0);
  EXPECT_EQ(OSSemAccept(zero), 0);
  EXPECT_EQ(zero->OSEventCnt, 0);
}

// Deletion with waiters: EventDel in core_test.cpp, one table over semaphores, queues and
// flag groups.

TEST_F(SemDel, NoPendWithoutWaitersFreesTheBlock) {
  OS_EVENT *sem = OSSemCreate(7);
  // Read after the create, so this is the head that the deleted block must link to when it goes
  // back on the front of the free list.
  OS_EVENT *next = OSEventFreeList;
  INT8U err;
  EXPECT_EQ(OSSemDel(sem, OS_DEL_NO_PEND, &err), nullptr);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSEventFreeList, sem);
  EXPECT_EQ(sem->OSEventPtr, next);
}

TEST_F(SemSet, AppliesUnlessTasksWait) {
  OS_EVENT *waited = OSSemCreate(0);
  SemWaiter(log_, 9, waited);
  // Runs the waiter until it blocks. The kernel then goes idle and the test body makes its calls
  // with task 9 still in the wait list.
  EXPECT_EQ(host::Start(), host::End::kIdle);
  struct Case {
    OS_EVENT *sem;
    INT16U want;
  };
  OS_EVENT *two = OSSemCreate(2);
  OS_EVENT *zero = OSSemCreate(0);
  for (Case c : {Case{two, 7}, Case{zero, 7}, Case{waited, 0}}) {
    INT8U err = 0xEE;
    OSSemSet(c.sem, 7, &err);
    EXPECT_EQ(err, OS_NO_ERR);  // also when the value was not applied
    EXPECT_EQ(c.sem->OSEventCnt, c.want);
  }
}

TEST_F(SemQuery, CopiesCountAndWaitList) {
  OS_EVENT *sem = OSSemCreate(0);
  SemWaiter(log_, 9, sem);
  SemWaiter(log_, 40, sem);
  EXPECT_EQ(host::Start(), host::End::kIdle);
  OS_SEM_DATA d;
  EXPECT_EQ(OSSemQuery(sem, &d), OS_NO_ERR);
  EXPECT_EQ(d.OSCnt, 0);
  // Priority p sets bit p & 7 of table byte p >> 3, and the group bit for that byte. Priority 9
  // gives byte 1, bit 1 (0x02); priority 40 gives byte 5, bit 0 (0x01); the group is then 0x02 |
  // 0x20.
  EXPECT_EQ(d.OSEventGrp, 0x02 | 0x20);
  EXPECT_EQ(d.OSEventTbl[1], 0x02);
  EXPECT_EQ(d.OSEventTbl[5], 0x01);
}

TEST_F(SemLimits, CreateFailsWhenPoolIsEmptyOrInInterrupt) {
  for (int i = 0; i < OS_MAX_EVENTS; i++) ASSERT_EQ(OSSemCreate(1), &OSEventTbl[i]);
  EXPECT_EQ(OSSemCreate(1), nullptr);

  // Starts again with a full pool; with the empty one, a null result inside the interrupt would
  // prove nothing.
  host::Boot();
  host::CreateTask(10, [&] {
    OS_EVENT *head = OSEventFreeList;
    host::Interrupt([&] { EXPECT_EQ(OSSemCreate(0), nullptr); });
    EXPECT_EQ(OSEventFreeList, head);
  });
  host::Start();
}

TEST_F(SemLimits, PendRefusedInInterruptAndWhenItWouldBlockWithSchedulerLocked) {
  OS_EVENT *sem = OSSemCreate(0);
  host::CreateTask(10, [&] {
    // Preset so that the check passes only if the refused pend really writes its error code.
    INT8U err = 0xEE;
    host::Interrupt([&] { OSSemPend(sem, 0, &err); });
    EXPECT_EQ(err, OS_ERR_PEND_ISR);

    OSSchedLock();
    err = 0xEE;
    OSSemPend(sem, 0, &err);
    EXPECT_EQ(err, OS_ERR_PEND_ISR);
    EXPECT_EQ(sem->OSEventGrp, 0);  // not left in the wait list
    EXPECT_EQ(OSTCBCur->OSTCBStat, OS_STAT_RDY);
    EXPECT_NE(OSRdyTbl[1] & OSTCBCur->OSTCBBitX, 0);
    OSSemPost(sem);
    OSSemPend(sem, 0, &err);  // a unit is there: no need to block, so it is taken
    EXPECT_EQ(err, OS_NO_ERR);
    OSSchedUnlock();
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(SemLimits, EveryServiceRefusesABlockOfAnotherType) {
  OS_EVENT *ev = OSSemCreate(3);
  // Only the type byte changes. The count stays 3, so the last check shows that no refused call
  // touched it.
  ev->OSEventType = OS_EVENT_TYPE_Q;
  host::CreateTask(10, [&] {
    INT8U err = 0;
    OSSemPend(ev, 0, &err);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    EXPECT_EQ(OSSemAccept(ev), 0);
    EXPECT_EQ(OSSemPost(ev), OS_ERR_EVENT_TYPE);
    OS_SEM_DATA d{};
    // A marker that must survive, since a refused query leaves the caller's structure alone.
    d.OSCnt = 99;
    EXPECT_EQ(OSSemQuery(ev, &d), OS_ERR_EVENT_TYPE);
    EXPECT_EQ(d.OSCnt, 99);
    OSSemSet(ev, 9, &err);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    // A refused delete hands the pointer back; a successful one returns null.
    EXPECT_EQ(OSSemDel(ev, OS_DEL_ALWAYS, &err), ev);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    EXPECT_EQ(ev->OSEventCnt, 3);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}
