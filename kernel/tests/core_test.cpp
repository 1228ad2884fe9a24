// Start-up, ready list, scheduler, interrupt bookkeeping, critical sections, the event
// blocks' wait lists and names, deletion with waiters for every kind of object a task waits
// on, and the byte routines.
#include <cstring>

#include "case_name.h"
#include "kernel_test.h"
#include "os_rdy.h"

using ReadyList = KernelTest;
using Init = KernelTest;
using Sched = KernelTest;
using SchedLock = KernelTest;
using Interrupt = KernelTest;
using Start = KernelTest;
using CriticalSection = KernelTest;
using IdleTask = KernelTest;
using EventWaitList = KernelTest;
using EventName = KernelTest;

// Drives the kernel core on the host port and checks its tables, counters and switching. Some
// tests inspect kernel globals straight after the fixture's boot; others create tasks whose bodies
// hold the expectations, then call host::Start, which runs the scenario and returns how it ended.
// A lower number is a higher priority, so readying task 5 from task 10 switches at once unless a
// lock or an interrupt holds it back. A body that returns or calls host::Stop ends the scenario,
// and locals captured by reference must last until Start returns.
TEST(UnMapTbl, GivesLowestSetBitOfEveryByte) {
  EXPECT_EQ(OSUnMapTbl[0], 0);
  // Zero has no set bit and __builtin_ctz(0) is undefined, so entry 0 is checked apart and the
  // loop starts at 1. Entry 12 (binary 1100), for example, must be 2.
  for (int i = 1; i < 256; i++) {
    EXPECT_EQ(OSUnMapTbl[i], __builtin_ctz(i)) << "entry " << i;
  }
  for (int i = 0; i < 8; i++) EXPECT_EQ(OSMapTbl[i], 1 << i);
}

TEST_F(ReadyList, TracksGroupsAndHighestPriority) {
  EXPECT_EQ(OS_PrioHighest(OSRdyGrp, OSRdyTbl), OS_IDLE_PRIO);  // only idle is ready
  static TestStack s2, s3;
  ASSERT_EQ(OSTaskCreate([](void *) {}, nullptr, s2.top(), 2), OS_NO_ERR);
  ASSERT_EQ(OSTaskCreate([](void *) {}, nullptr, s3.top(), 3), OS_NO_ERR);
  EXPECT_EQ(OS_PrioHighest(OSRdyGrp, OSRdyTbl), 2);
  OS_RdyRemove(Tcb(2));
  EXPECT_EQ(OS_PrioHighest(OSRdyGrp, OSRdyTbl), 3);
  EXPECT_EQ(OSRdyGrp & 0x01, 0x01);  // 3 still ready in group 0
  OS_RdyRemove(Tcb(3));
  EXPECT_EQ(OSRdyGrp & 0x01, 0x00);  // group emptied
  EXPECT_EQ(OSRdyGrp, 0x80);
}

TEST_F(Init, LeavesFreeListsInTableOrderAndIdleInBlockZero) {
  EXPECT_EQ(OSRunning, FALSE);
  EXPECT_EQ(OSTaskCtr, 1);
  EXPECT_EQ(OSTCBCur, nullptr);
  EXPECT_EQ(OSVersion(), 276);
  EXPECT_EQ(Tcb(OS_IDLE_PRIO), &OSTCBTbl[0]);
  EXPECT_EQ(OSTCBList, &OSTCBTbl[0]);
  EXPECT_EQ(OSTCBTbl[0].OSTCBId, OS_TASK_IDLE_ID);
  EXPECT_EQ(OSTCBTbl[0].OSTCBNext, nullptr);
  for (int p = 0; p < OS_IDLE_PRIO; p++) EXPECT_EQ(OSTCBPrioTbl[p], nullptr);

  int n = 0;
  for (OS_TCB *t = OSTCBFreeList; t != nullptr; t = t->OSTCBNext, n++) {
    EXPECT_EQ(t, &OSTCBTbl[n + 1]);
    EXPECT_STREQ(t->OSTCBTaskName, "?");
  }
  EXPECT_EQ(n, 60);
  n = 0;
  for (OS_EVENT *e = OSEventFreeList; e != nullptr; e = (OS_EVENT *)e->OSEventPtr, n++) {
    EXPECT_EQ(e, &OSEventTbl[n]);
    EXPECT_EQ(e->OSEventType, OS_EVENT_TYPE_UNUSED);
    EXPECT_STREQ(e->OSEventName, "?");
  }
  EXPECT_EQ(n, 100);

  // The idle stack was cleared, then the frame written just below its top word: 494 zero
  // words from the bottom (1976 bytes free, 72 used as a stack check counts them).
  int zeros = 0;
  while (OSTaskIdleStk[zeros] == 0) zeros++;
  EXPECT_EQ(zeros, 494);
  EXPECT_EQ(OSTCBTbl[0].OSTCBStkPtr, &OSTaskIdleStk[494]);
  EXPECT_EQ(OSTaskIdleStk[511], 0u);
}

TEST_F(Init, ResetsStateLeftByAnEarlierRun) {
  OSTime = 77;
  OSCtxSwCtr = 5;
  OSEventTbl[3].OSEventType = OS_EVENT_TYPE_SEM;
  std::strcpy(OSTCBTbl[7].OSTCBTaskName, "old");
  host::Boot();
  EXPECT_EQ(OSTime, 0u);
  EXPECT_EQ(OSCtxSwCtr, 0u);
  EXPECT_EQ(OSEventTbl[3].OSEventType, OS_EVENT_TYPE_UNUSED);
  EXPECT_STREQ(OSTCBTbl[7].OSTCBTaskName, "?");
}

TEST_F(SchedLock, SchedDoesNothingWhileLocked) {
  host::CreateTask(10, [&] {
    static TestStack s;
    OSSchedLock();
    ASSERT_EQ(OSTaskCreate([](void *) { host::Stop(); }, nullptr, s.top(), 5), OS_NO_ERR);
    OSPrioHighRdy = 99;
    OS_Sched();
    EXPECT_EQ(OSPrioHighRdy, 99);  // not even recomputed
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 10);
    OSSchedUnlock();  // the count reaches 0: task 5 runs now and stops the scenario
    ADD_FAILURE() << "task 5 should not have returned control";
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(OSTCBCur->OSTCBPrio, 5);
  EXPECT_EQ(OSLockNesting, 0);
}

TEST_F(SchedLock, NestedLocksNeedAsManyUnlocksAndSaturateAt255) {
  host::CreateTask(10, [&] {
    static TestStack s;
    OSSchedLock();
    OSSchedLock();
    OSTaskCreate([](void *) { host::Stop(); }, nullptr, s.top(), 5);
    OSSchedUnlock();
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 10);  // still locked once
    for (int i = 0; i < 256; i++) OSSchedLock();
    EXPECT_EQ(OSLockNesting, 255);
    for (int i = 0; i < 254; i++) OSSchedUnlock();
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 10);
    EXPECT_EQ(OSLockNesting, 1);
    OSSchedUnlock();
    ADD_FAILURE() << "the last unlock should have switched";
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(OSTCBCur->OSTCBPrio, 5);
}

TEST_F(Sched, WithCurrentHighestCountsNothing) {
  host::CreateTask(10, [&] {
    const INT32U ctx = OSCtxSwCtr;
    OSPrioHighRdy = 0;
    OS_Sched();
    EXPECT_EQ(OSPrioHighRdy, 10);
    EXPECT_EQ(OSCtxSwCtr, ctx);
  });
  host::Start();
}

TEST_F(Sched, EachSwitchCountsOnceAndStartCountsNone) {
  OS_EVENT *sem = OSSemCreate(0);
  host::CreateTask(5, [&] {
    EXPECT_EQ(OSCtxSwCtr, 0u);  // OSStart counts nothing
    EXPECT_EQ(OSTCBCur->OSTCBCtxSwCtr, 0u);
    INT8U err;
    OSSemPend(sem, 0, &err);  // switch to 10: +1
    // back via the post from the interrupt in task 10: +1 for this task
    EXPECT_EQ(OSCtxSwCtr, 2u);
    EXPECT_EQ(OSTCBCur->OSTCBCtxSwCtr, 1u);
    EXPECT_EQ(Tcb(10)->OSTCBCtxSwCtr, 1u);
  });
  host::CreateTask(10, [&] { host::Interrupt([&] { OSSemPost(sem); }); });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(Interrupt, ReadiesHigherTaskAndSwitchesOnlyAtOutermostExit) {
  OS_EVENT *sem = OSSemCreate(0);
  host::CreateTask(5, [&] {
    INT8U err;
    OSSemPend(sem, 0, &err);
    EXPECT_EQ(err, OS_NO_ERR);
    log_.push_back("5 runs");
    for (;;) OSSemPend(sem, 0, &err);
  });
  host::CreateTask(10, [&] {
    host::Interrupt([&] {
      host::Interrupt([&] {
        EXPECT_EQ(OSIntNesting, 2);
        OSSemPost(sem);
        OSPrioHighRdy = 99;
        OS_Sched();  // inside an interrupt: not even recomputed
        EXPECT_EQ(OSPrioHighRdy, 99);
        log_.push_back("posted");
      });
      EXPECT_EQ(OSIntNesting, 1);  // inner exit switched nothing
      EXPECT_EQ(OSTCBCur->OSTCBPrio, 10);
      log_.push_back("outer isr ends");
    });
    log_.push_back("10 resumes");
    EXPECT_TRUE(host::IrqEnabled());
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"posted", "outer isr ends", "5 runs", "10 resumes"}));
}

TEST_F(Interrupt, NestingSaturatesAndNeverGoesNegative) {
  host::CreateTask(10, [&] {
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    for (int i = 0; i < 256; i++) OSIntEnter();
    EXPECT_EQ(OSIntNesting, 255);
    for (int i = 0; i < 256; i++) OSIntExit();
    EXPECT_EQ(OSIntNesting, 0);
    OS_EXIT_CRITICAL();
  });
  host::Start();
}

// An exit with no interrupt counted still looks for a switch.
TEST_F(Interrupt, ExitAtNestingZeroStillSwitches) {
  host::CreateTask(10, [&] {
    static TestStack s;
    OSSchedLock();
    ASSERT_EQ(OSTaskCreate([](void *) { host::Stop(); }, nullptr, s.top(), 5), OS_NO_ERR);
    OSLockNesting = 0;  // released without the unlock's own scheduling point
    (void)INTS_OFF();   // IRQ off, as in an interrupt
    OSIntExit();
    ADD_FAILURE() << "OSIntExit should have switched to task 5";
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(OSTCBCur->OSTCBPrio, 5);
  EXPECT_EQ(OSIntNesting, 0);
  EXPECT_EQ(OSCtxSwCtr, 1u);
}

TEST_F(Start, TickBeforeStartOnlyCounts) {
  static TestStack s;
  OSTaskCreate([](void *) {}, nullptr, s.top(), 5);
  Tcb(5)->OSTCBDly = 3;
  host::Tick();
  EXPECT_EQ(OSIntNesting, 0);
  EXPECT_EQ(OSTime, 1u);
  EXPECT_EQ(Tcb(5)->OSTCBDly, 3);
  OSSchedLock();  // no effect before start
  EXPECT_EQ(OSLockNesting, 0);
}

TEST_F(Start, SecondStartHasNoEffect) {
  host::CreateTask(10, [&] {
    const INT8U cur = OSPrioCur;
    OSStart();
    EXPECT_EQ(OSPrioCur, cur);
    EXPECT_EQ(OSTCBCur, Tcb(10));
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(CriticalSection, NestsAndServicesKeepInterruptsOff) {
  EXPECT_FALSE(host::IrqEnabled());  // before OSStart, as after reset
  OSTimeGet();
  EXPECT_FALSE(host::IrqEnabled());
  host::CreateTask(10, [&] {
    EXPECT_TRUE(host::IrqEnabled());  // the first frame enabled them
    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    EXPECT_EQ(cpu_sr, 0u);
    OSTimeGet();  // inner section records 0x80 and leaves IRQ off
    EXPECT_FALSE(host::IrqEnabled());
    OS_EXIT_CRITICAL();
    EXPECT_TRUE(host::IrqEnabled());
    host::Interrupt([] {
      OSTimeGet();
      EXPECT_FALSE(host::IrqEnabled());
    });
    EXPECT_TRUE(host::IrqEnabled());
  });
  host::Start();
}

TEST_F(IdleTask, RunsWhenNothingElseCan) {
  EXPECT_EQ(host::Start(), host::End::kIdle);
  EXPECT_EQ(OSTCBCur, Tcb(OS_IDLE_PRIO));
  EXPECT_GE(OSIdleCtr, 1u);
}

TEST_F(EventWaitList, WaitersAreServedByPriorityNotArrival) {
  OS_EVENT *sem = OSSemCreate(0);
  host::CreateTask(2, [&] {
    // Start them lowest priority first so arrival order is the reverse of priority.
    for (INT8U p : {40, 10, 3}) SemWaiter(log_, p, sem);
    OSTimeDly(1);  // let all three pend
    EXPECT_EQ(sem->OSEventGrp, 0x01 | 0x02 | 0x20);
    for (int i = 0; i < 3; i++) OSSemPost(sem);
    EXPECT_EQ(sem->OSEventGrp, 0);
    OSTimeDly(1);
  });
  EXPECT_EQ(host::Start(5), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"3:0", "10:0", "40:0"}));
}

TEST_F(EventWaitList, GroupBitStaysWhileAnotherWaiterOfTheGroupRemains) {
  OS_EVENT *sem = OSSemCreate(0);
  SemWaiter(log_, 9, sem);
  SemWaiter(log_, 12, sem);
  EXPECT_EQ(host::Start(), host::End::kIdle);
  EXPECT_EQ(sem->OSEventGrp, 0x02);
  EXPECT_EQ(sem->OSEventTbl[1], 0x02 | 0x10);
  OS_EventTaskRdy(sem, nullptr, OS_STAT_SEM);
  EXPECT_EQ(sem->OSEventGrp, 0x02);
  EXPECT_EQ(sem->OSEventTbl[1], 0x10);
  OS_EventTaskRdy(sem, nullptr, OS_STAT_SEM);
  EXPECT_EQ(sem->OSEventGrp, 0);
}

TEST_F(EventWaitList, TaskRdyOnSuspendedWaiterLeavesItOffReadyList) {
  OS_EVENT *sem = OSSemCreate(0);
  SemWaiter(log_, 9, sem, 50);
  EXPECT_EQ(host::Start(), host::End::kIdle);
  OS_TCB *t = Tcb(9);
  t->OSTCBStat |= OS_STAT_SUSPEND;
  int msg;
  EXPECT_EQ(OS_EventTaskRdy(sem, &msg, OS_STAT_SEM), 9);
  EXPECT_EQ(t->OSTCBStat, OS_STAT_SUSPEND);
  EXPECT_EQ(t->OSTCBDly, 0);
  EXPECT_EQ(t->OSTCBMsg, &msg);
  EXPECT_EQ(t->OSTCBEventPtr, nullptr);
  EXPECT_EQ(sem->OSEventGrp, 0);
  EXPECT_EQ(OSRdyTbl[1] & t->OSTCBBitX, 0);
  EXPECT_EQ(sem->OSEventCnt, 0);
}

// A timed-out waiter takes only its own bit off the list; the group bit goes with the last
// waiter of the group. Each task below pends once, then checks the list it left behind.
TEST_F(EventWaitList, TimedOutWaiterLeavesOtherWaitersListed) {
  OS_EVENT *sem = OSSemCreate(0);
  struct Case {
    INT8U prio;
    INT16U timeout;
    INT8U grp, tbl1, tbl2;  // the wait list once this waiter has timed out
  };
  static const Case cases[] = {
      {9, 2, 0x02 | 0x04, 0x10, 0x10},  // 12 still waits in group 1
      {12, 4, 0x04, 0x00, 0x10},        // last of group 1; 20 waits in group 2
  };
  for (const Case &c : cases) {
    host::CreateTask(c.prio, [&] {
      INT8U err;
      OSSemPend(sem, c.timeout, &err);
      EXPECT_EQ(err, OS_TIMEOUT);
      EXPECT_EQ(sem->OSEventGrp, c.grp) << int(c.prio);
      EXPECT_EQ(sem->OSEventTbl[1], c.tbl1) << int(c.prio);
      EXPECT_EQ(sem->OSEventTbl[2], c.tbl2) << int(c.prio);
      log_.push_back(std::to_string(c.prio) + ":" + std::to_string(err));
      Park();
    });
  }
  SemWaiter(log_, 20, sem);
  EXPECT_EQ(host::Start(4), host::End::kIdle);
  EXPECT_EQ(log_, (std::vector<std::string>{"9:10", "12:10"}));
}

TEST_F(EventName, HoldsAtMost31Characters) {
  OS_EVENT *sem = OSSemCreate(0);
  char buf[OS_EVENT_NAME_SIZE];
  INT8U err;
  EXPECT_EQ(OSEventNameGet(sem, buf, &err), 1);
  EXPECT_STREQ(buf, "?");

  const std::string n31(31, 'a'), n32(32, 'b'), n300(300, 'c');
  OSEventNameSet(sem, (char *)n31.c_str(), &err);
  EXPECT_EQ(err, OS_NO_ERR);
  for (const std::string *bad : {&n32, &n300}) {
    OSEventNameSet(sem, (char *)bad->c_str(), &err);
    EXPECT_EQ(err, OS_ERR_EVENT_NAME_TOO_LONG);
  }
  EXPECT_EQ(OSEventNameGet(sem, buf, &err), 31);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(buf, n31);

  for (INT8U type : {OS_EVENT_TYPE_UNUSED, OS_EVENT_TYPE_FLAG}) {
    OSEventTbl[50].OSEventType = type;
    std::strcpy(buf, "keep");
    EXPECT_EQ(OSEventNameGet(&OSEventTbl[50], buf, &err), 0);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    EXPECT_STREQ(buf, "keep");
    OSEventNameSet(&OSEventTbl[50], (char *)"x", &err);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    EXPECT_STREQ(OSEventTbl[50].OSEventName, "?");
  }
}

// ---- Deletion with waiters -------------------------------------------------------------

namespace {

// A kind of object that tasks wait on, as the deletion scenario below drives it; `void *`
// stands for its control block.
struct WaitKind {
  const char *name;
  INT8U type;         // the live block's type
  void *(*create)();  // with nothing available, so that a pend waits
  // Waits for ever and checks what the pend returned besides its code: nothing (no message,
  // no flags) after a deletion. Returns the code.
  INT8U (*pend)(void *obj);
  bool pend_checks_type;  // OSQPend trusts its caller (QueueLimits): a queue is not pended again
  void *(*del)(void *obj, INT8U opt, INT8U *err);
  void (*name_set)(void *obj, char *name, INT8U *err);
  const char *(*name_of)(const void *obj);
  INT8U (*type_of)(const void *obj);
  INT32U (*value)(const void *obj);  // the count, or the flags
  void *(*free_head)();              // the free list the block goes back to
  void *(*store)(void *obj);         // a second block freed with it (a queue's OS_Q), or null
  void *(*store_free_head)();
};

OS_EVENT *Ev(void *obj) { return static_cast<OS_EVENT *>(obj); }
const OS_EVENT *Ev(const void *obj) { return static_cast<const OS_EVENT *>(obj); }
OS_FLAG_GRP *Grp(void *obj) { return static_cast<OS_FLAG_GRP *>(obj); }
const OS_FLAG_GRP *Grp(const void *obj) { return static_cast<const OS_FLAG_GRP *>(obj); }

// What semaphores and queues share: both are event blocks.
void EvNameSet(void *obj, char *name, INT8U *err) { OSEventNameSet(Ev(obj), name, err); }
const char *EvName(const void *obj) { return Ev(obj)->OSEventName; }
INT8U EvType(const void *obj) { return Ev(obj)->OSEventType; }
INT32U EvCnt(const void *obj) { return Ev(obj)->OSEventCnt; }
void *EvFreeHead() { return OSEventFreeList; }

const WaitKind kWaitKinds[] = {
    {"Sem", OS_EVENT_TYPE_SEM, [] { return (void *)OSSemCreate(0); },
     [](void *o) {
       INT8U err;
       OSSemPend(Ev(o), 0, &err);
       return err;
     },
     true, [](void *o, INT8U opt, INT8U *err) { return (void *)OSSemDel(Ev(o), opt, err); },
     EvNameSet, EvName, EvType, EvCnt, EvFreeHead, nullptr, nullptr},
    {"Q", OS_EVENT_TYPE_Q,
     [] {
       static void *slots[2];
       return (void *)OSQCreate(slots, 2);
     },
     [](void *o) {
       INT8U err = 0xEE;
       EXPECT_EQ(OSQPend(Ev(o), 0, &err), nullptr);
       return err;
     },
     false, [](void *o, INT8U opt, INT8U *err) { return (void *)OSQDel(Ev(o), opt, err); },
     EvNameSet, EvName, EvType, EvCnt, EvFreeHead, [](void *o) { return Ev(o)->OSEventPtr; },
     [] { return (void *)OSQFreeList; }},
    {"Flag", OS_EVENT_TYPE_FLAG,
     [] {
       INT8U err;
       return (void *)OSFlagCreate(0x0000, &err);
     },
     [](void *o) {
       INT8U err = 0xEE;
       EXPECT_EQ(OSFlagPend(Grp(o), 0x0001, OS_FLAG_WAIT_SET_ALL | OS_FLAG_CONSUME, 0, &err), 0);
       EXPECT_EQ(OSFlagPendGetFlagsRdy(), 0);
       return err;
     },
     true, [](void *o, INT8U opt, INT8U *err) { return (void *)OSFlagDel(Grp(o), opt, err); },
     [](void *o, char *n, INT8U *err) { OSFlagNameSet(Grp(o), n, err); },
     [](const void *o) { return (const char *)Grp(o)->OSFlagName; },
     [](const void *o) { return Grp(o)->OSFlagType; },
     [](const void *o) { return (INT32U)Grp(o)->OSFlagFlags; },
     [] { return (void *)OSFlagFreeList; }, nullptr, nullptr},
};

void PrintTo(const WaitKind &k, std::ostream *os) { *os << k.name; }

class EventDel : public KernelTest, public ::testing::WithParamInterface<WaitKind> {};

// Two waiters, both above the deleter. OS_DEL_NO_PEND, a bad option and an interrupt are
// refused and change nothing; OS_DEL_ALWAYS readies both, which run with OS_NO_ERR and
// nothing before the deletion returns (pending again on the freed block is refused), and
// frees the block, its name reset, as the next one a creation hands out.
TEST_P(EventDel, AlwaysReadiesEveryWaiterEmptyHandedAndFreesTheBlock) {
  const WaitKind &k = GetParam();
  void *obj = k.create();
  ASSERT_NE(obj, nullptr);
  std::vector<std::string> want;
  for (INT8U prio : {5, 9}) {
    const std::string p = std::to_string(prio) + ":";
    want.push_back(p + std::to_string(OS_NO_ERR));
    if (k.pend_checks_type) want.push_back(p + std::to_string(OS_ERR_EVENT_TYPE));
    host::CreateTask(prio, [&, p] {
      log_.push_back(p + std::to_string(k.pend(obj)));
      if (k.pend_checks_type) log_.push_back(p + std::to_string(k.pend(obj)));
      Park();
    });
  }
  want.push_back("deleted");
  host::CreateTask(20, [&] {
    INT8U err;
    EXPECT_EQ(k.del(obj, OS_DEL_NO_PEND, &err), obj);
    EXPECT_EQ(err, OS_ERR_TASK_WAITING);
    EXPECT_EQ(k.type_of(obj), k.type);
    EXPECT_EQ(k.del(obj, 2, &err), obj);
    EXPECT_EQ(err, OS_ERR_INVALID_OPT);
    host::Interrupt([&] {
      EXPECT_EQ(k.del(obj, OS_DEL_ALWAYS, &err), obj);
      EXPECT_EQ(err, OS_ERR_DEL_ISR);
    });
    EXPECT_EQ(k.type_of(obj), k.type);
    char name[] = "named";
    k.name_set(obj, name, &err);
    EXPECT_EQ(err, OS_NO_ERR);
    void *store = k.store ? k.store(obj) : nullptr;

    EXPECT_EQ(k.del(obj, OS_DEL_ALWAYS, &err), nullptr);
    EXPECT_EQ(err, OS_NO_ERR);
    log_.push_back("deleted");
    EXPECT_EQ(k.free_head(), obj);
    if (k.store) {
      EXPECT_EQ(k.store_free_head(), store);
    }
    EXPECT_EQ(k.type_of(obj), OS_EVENT_TYPE_UNUSED);
    EXPECT_STREQ(k.name_of(obj), "?");
    EXPECT_EQ(k.value(obj), 0u);
    EXPECT_EQ(k.create(), obj);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log_, want);
}

INSTANTIATE_TEST_SUITE_P(, EventDel, ::testing::ValuesIn(kWaitKinds),
                         test_support::CaseNameOfParam{});

}  // namespace

TEST(ByteRoutines, CopyClearAndMeasure) {
  // One byte more than the largest 16-bit count, so that the last byte can reveal an overrun: a
  // copy reaching it would replace 0xEE with 0xFA.
  static INT8U src[65536], dst[65536];
  for (size_t i = 0; i < sizeof(src); i++) src[i] = (INT8U)(i * 7 + 1);
  std::memset(dst, 0xEE, sizeof(dst));
  OS_MemCopy(dst, src, 0);
  EXPECT_EQ(dst[0], 0xEE);
  OS_MemCopy(dst, src, 65535);
  EXPECT_EQ(std::memcmp(dst, src, 65535), 0);
  EXPECT_EQ(dst[65535], 0xEE);
  OS_MemClr(dst, 0);
  EXPECT_EQ(dst[0], src[0]);
  // Clears bytes 1 to 3 from an odd address; bytes 0 and 4 are the neighbours that must keep their
  // copied values, 1 and 29.
  OS_MemClr(dst + 1, 3);
  EXPECT_EQ(dst[0], src[0]);
  EXPECT_EQ(dst[3], 0);
  EXPECT_EQ(dst[4], src[4]);

  std::string s300(300, 'x');
  EXPECT_EQ(OS_StrLen(s300.data()), 255);  // saturates instead of wrapping to 44
  EXPECT_EQ(OS_StrLen((char *)""), 0);
  char buf[8];
  EXPECT_EQ(OS_StrCopy(buf, (char *)"abc"), 3);
  EXPECT_STREQ(buf, "abc");
}
