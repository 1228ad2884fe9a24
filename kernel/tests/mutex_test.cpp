// Mutexes with priority inheritance on the host-port kernel: the inversion they prevent
// (against a counting semaphore in the same scenario), nesting, several waiters, time-outs,
// deletion and priority changes of owners and waiters, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test.h"

namespace {

using MutexInversion = KernelTest;
using MutexNesting = KernelTest;
using MutexWaiters = KernelTest;
using MutexTasks = KernelTest;
using MutexErrors = KernelTest;

constexpr INT8U kPip = 5;

OS_EVENT *NewMutex(INT8U pip = kPip) {
  INT8U err = 0xEE;
  OS_EVENT *m = OSMutexCreate(pip, &err);
  EXPECT_EQ(err, OS_NO_ERR);
  return m;
}

INT8U Pend(OS_EVENT *m, INT16U timeout = 0) {
  INT8U err = 0xEE;
  OSMutexPend(m, timeout, &err);
  return err;
}

// Where the owner runs now, from the query.
INT8U OwnerPrio(OS_EVENT *m) {
  OS_MUTEX_DATA d;
  EXPECT_EQ(OSMutexQuery(m, &d), OS_NO_ERR);
  return d.OSOwnerPrio;
}

// The textbook inversion: low (30) holds the lock, high (10) waits for it, and middle (20)
// becomes ready and would compute for three ticks. With the mutex, low runs at the PIP,
// above middle, ends its critical section and hands the lock to high before middle runs;
// with a counting semaphore in its place, middle's three ticks come first.
TEST_F(MutexInversion, HighGetsTheLockWithinLowsCriticalSectionOnlyWithTheMutex) {
  struct Lock {
    const char *name;
    std::function<OS_EVENT *()> create;
    std::function<void(OS_EVENT *)> pend, post;
    std::vector<std::string> want;
  };
  const std::vector<Lock> locks = {
      {"mutex",
       [] { return NewMutex(); },
       [](OS_EVENT *m) { EXPECT_EQ(Pend(m), OS_NO_ERR); },
       [](OS_EVENT *m) { EXPECT_EQ(OSMutexPost(m), OS_NO_ERR); },
       {"low takes", "high waits", "low at 5", "low releases", "high has it", "mid", "mid", "mid",
        "low done"}},
      {"semaphore",
       [] { return OSSemCreate(1); },
       [](OS_EVENT *s) {
         INT8U err;
         OSSemPend(s, 0, &err);
         EXPECT_EQ(err, OS_NO_ERR);
       },
       [](OS_EVENT *s) { EXPECT_EQ(OSSemPost(s), OS_NO_ERR); },
       {"low takes", "high waits", "mid", "mid", "mid", "low at 30", "low releases", "high has it",
        "low done"}},
  };
  for (const Lock &l : locks) {
    SCOPED_TRACE(l.name);
    host::Boot();
    std::vector<std::string> log;
    OS_EVENT *lock = l.create();
    host::CreateTask(10, [&] {
      OSTaskSuspend(OS_PRIO_SELF);
      log.push_back("high waits");
      l.pend(lock);
      log.push_back("high has it");
      l.post(lock);
      Park();
    });
    host::CreateTask(20, [&] {
      OSTaskSuspend(OS_PRIO_SELF);
      for (int i = 0; i < 3; i++) {
        log.push_back("mid");
        host::Tick();
      }
      Park();
    });
    host::CreateTask(30, [&] {
      l.pend(lock);
      log.push_back("low takes");
      OSTaskResume(10);  // high runs at once and blocks on the lock
      OSTaskResume(20);  // middle is ready from here on
      log.push_back("low at " + std::to_string(OSTCBCur->OSTCBPrio));
      log.push_back("low releases");
      l.post(lock);
      log.push_back("low done");
      EXPECT_EQ(OSTCBCur->OSTCBPrio, 30);
    });
    EXPECT_EQ(host::Start(), host::End::kStopped);
    EXPECT_EQ(log, l.want);
  }
}

// While raised, the owner is found at the PIP and its own priority holds the reserved
// marker; the post moves it back and the PIP is reserved again.
TEST_F(MutexInversion, RaisedOwnerOccupiesThePipAndReturnsOnPost) {
  OS_EVENT *m = NewMutex();
  host::CreateTask(10, [&] {
    OSTaskSuspend(OS_PRIO_SELF);
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    EXPECT_EQ(OwnerPrio(m), 10);  // the waiter got it and is not raised
    EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);
    Park();
  });
  host::CreateTask(30, [&] {
    OS_TCB *self = OSTCBCur;
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    EXPECT_EQ(OSTCBPrioTbl[kPip], OS_TCB_RESERVED);
    OSTaskResume(10);
    EXPECT_EQ(OSTCBPrioTbl[kPip], self);
    EXPECT_EQ(OSTCBPrioTbl[30], OS_TCB_RESERVED);
    EXPECT_EQ(OSPrioCur, kPip);
    EXPECT_TRUE(Ready(kPip));
    EXPECT_FALSE(Ready(30));
    EXPECT_EQ(OwnerPrio(m), kPip);
    EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);  // task 10 runs inside the post
    EXPECT_EQ(OSTCBPrioTbl[30], self);
    EXPECT_EQ(OSTCBPrioTbl[kPip], OS_TCB_RESERVED);
    EXPECT_EQ(OSPrioCur, 30);
    EXPECT_TRUE(Ready(30));
    EXPECT_FALSE(Ready(kPip));
    OS_MUTEX_DATA d;
    OSMutexQuery(m, &d);
    EXPECT_EQ(d.OSValue, TRUE);
    EXPECT_EQ(d.OSOwnerPrio, OS_MUTEX_NO_OWNER);
    EXPECT_EQ(d.OSMutexPIP, kPip);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// Low (30) holds A (PIP 5) and B (PIP 8); 12 waits on A and 15 on B. Whichever it releases
// first, it runs at the PIP it is still entitled to, above the waiter that just got the
// mutex, and drops to its own priority only with the second release.
TEST_F(MutexNesting, OwnerRunsAtTheHighestPipItStillNeeds) {
  struct Order {
    bool a_first;
    INT8U prio_between;
  };
  for (Order o : {Order{true, 8}, Order{false, 5}}) {
    SCOPED_TRACE(o.a_first ? "A then B" : "B then A");
    host::Boot();
    std::vector<std::string> log;
    OS_EVENT *a = NewMutex(5);
    OS_EVENT *b = NewMutex(8);
    for (auto [prio, m] : {std::pair<INT8U, OS_EVENT *>{12, a}, {15, b}}) {
      host::CreateTask(prio, [&log, prio = prio, m = m] {
        OSTaskSuspend(OS_PRIO_SELF);
        EXPECT_EQ(Pend(m), OS_NO_ERR);
        log.push_back(std::to_string(prio));
        EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);
        Park();
      });
    }
    host::CreateTask(30, [&] {
      EXPECT_EQ(Pend(a), OS_NO_ERR);
      EXPECT_EQ(Pend(b), OS_NO_ERR);
      OSTaskResume(12);  // runs and waits on A
      EXPECT_EQ(OSTCBCur->OSTCBPrio, 5);
      OSTaskResume(15);
      OSTimeDly(1);  // 15 is below the raised owner: it waits on B now
      EXPECT_TRUE(Waits(b, 15));
      EXPECT_EQ(OSTCBCur->OSTCBPrio, 5);
      EXPECT_EQ(OSMutexPost(o.a_first ? a : b), OS_NO_ERR);
      EXPECT_EQ(OSTCBCur->OSTCBPrio, o.prio_between);
      log.push_back("between");
      EXPECT_EQ(OSMutexPost(o.a_first ? b : a), OS_NO_ERR);
      EXPECT_EQ(OSTCBCur->OSTCBPrio, 30);
      log.push_back("low");
      for (INT8U p : {INT8U(5), INT8U(8)}) EXPECT_EQ(OSTCBPrioTbl[p], OS_TCB_RESERVED);
    });
    EXPECT_EQ(host::Start(2), host::End::kStopped);
    EXPECT_EQ(log, (std::vector<std::string>{"between", "12", "15", "low"}));
  }
}

// A mutex taken while raised for another records the task's own priority, not the PIP.
TEST_F(MutexNesting, SecondMutexTakenWhileRaisedReturnsToTheOwnPriority) {
  OS_EVENT *a = NewMutex(5);
  OS_EVENT *b = NewMutex(8);
  host::CreateTask(12, [&] {
    OSTaskSuspend(OS_PRIO_SELF);
    EXPECT_EQ(Pend(a), OS_NO_ERR);
    OSMutexPost(a);
    Park();
  });
  host::CreateTask(30, [&] {
    EXPECT_EQ(Pend(a), OS_NO_ERR);
    OSTaskResume(12);
    INT8U err;
    EXPECT_EQ(OSMutexAccept(b, &err), TRUE);  // at 5, above B's PIP, but its own is 30
    EXPECT_EQ(OSMutexPost(a), OS_NO_ERR);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 30);
    EXPECT_EQ(OSMutexPost(b), OS_NO_ERR);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 30);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// Waiters of 20, 10 and 15 (in that order of arrival) get the mutex by priority, each
// passing it on with its post; the owner drops back before any of them runs.
TEST_F(MutexWaiters, ServedByPriorityEachOwningItInTurn) {
  OS_EVENT *m = NewMutex();
  host::CreateTask(30, [&] {
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    for (INT8U p : {20, 10, 15}) {
      host::CreateTask(p, [&, p] {
        EXPECT_EQ(Pend(m), OS_NO_ERR);
        EXPECT_EQ(OwnerPrio(m), p);
        log_.push_back(std::to_string(p));
        EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);
        Park();
      });
    }
    OSTimeDly(1);  // 10 and 15 are below the raised owner: they pend now
    OS_MUTEX_DATA d;
    OSMutexQuery(m, &d);
    EXPECT_EQ(d.OSValue, FALSE);
    EXPECT_EQ(d.OSOwnerPrio, kPip);
    EXPECT_EQ(d.OSEventGrp, 0x02 | 0x04);
    EXPECT_EQ(d.OSEventTbl[1], 0x04 | 0x80);
    EXPECT_EQ(d.OSEventTbl[2], 0x10);
    EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);
    log_.push_back("30");
    EXPECT_EQ(OwnerPrio(m), OS_MUTEX_NO_OWNER);
  });
  EXPECT_EQ(host::Start(2), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"10", "15", "20", "30"}));
}

// High (10) gives up after 3 ticks while the raised owner is delayed inside its critical
// section: the time-out leaves the wait list, and the owner stays at the PIP until its post.
TEST_F(MutexWaiters, TimeOutWhileTheOwnerIsRaised) {
  OS_EVENT *m = NewMutex();
  host::CreateTask(10, [&] {
    OSTaskSuspend(OS_PRIO_SELF);
    EXPECT_EQ(Pend(m, 3), OS_TIMEOUT);
    EXPECT_EQ(m->OSEventGrp, 0);
    EXPECT_EQ(OSTCBCur->OSTCBStat, OS_STAT_RDY);
    EXPECT_EQ(OwnerPrio(m), kPip);
    log_.push_back("timed out");
    Park();
  });
  host::CreateTask(30, [&] {
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    OSTaskResume(10);
    OSTimeDly(10);
    log_.push_back("low");
    EXPECT_EQ(OSTCBCur->OSTCBPrio, kPip);
    EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 30);
    EXPECT_EQ(OwnerPrio(m), OS_MUTEX_NO_OWNER);
  });
  EXPECT_EQ(host::Start(20), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"timed out", "low"}));
}

// The owner cannot be deleted or moved, raised or not; a deleted waiter leaves the wait list
// and the owner stays raised until its post, which then finds no waiter.
TEST_F(MutexTasks, OwnerIsNeitherDeletedNorMovedAndAWaiterIsDeleted) {
  OS_EVENT *m = NewMutex();
  host::CreateTask(10, [&] {
    OSTaskSuspend(OS_PRIO_SELF);
    Pend(m);
    ADD_FAILURE() << "the deleted waiter ran";
  });
  host::CreateTask(30, [&] {
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    EXPECT_EQ(OSTaskDel(30), OS_ERR_TASK_OWNS_MUTEX);
    EXPECT_EQ(OSTaskChangePrio(30, 40), OS_ERR_TASK_OWNS_MUTEX);
    OSTaskResume(10);  // now raised
    EXPECT_EQ(OSTaskDel(OS_PRIO_SELF), OS_ERR_TASK_OWNS_MUTEX);
    EXPECT_EQ(OSTaskDel(kPip), OS_ERR_TASK_OWNS_MUTEX);
    EXPECT_EQ(OSTaskDel(30), OS_TASK_NOT_EXIST);  // its own priority is reserved meanwhile
    EXPECT_EQ(OSTaskChangePrio(OS_PRIO_SELF, 40), OS_ERR_TASK_OWNS_MUTEX);
    EXPECT_EQ(OSTaskCreate([](void *) {}, nullptr, nullptr, 30), OS_PRIO_EXIST);
    EXPECT_EQ(OSTaskDel(10), OS_NO_ERR);
    EXPECT_EQ(m->OSEventGrp, 0);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, kPip);
    EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 30);
    EXPECT_EQ(OwnerPrio(m), OS_MUTEX_NO_OWNER);
    EXPECT_EQ(OSTaskChangePrio(30, 40), OS_NO_ERR);  // holds nothing now
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// A waiter moved above the owner's priority raises the owner as if it had begun to wait
// there; one moved to or above the PIP is refused.
TEST_F(MutexTasks, WaiterMovedAboveTheOwnerRaisesIt) {
  OS_EVENT *m = NewMutex();
  host::CreateTask(25, [&] {
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 12);
    OSMutexPost(m);
    Park();
  });
  host::CreateTask(20, [&] {
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    OSTimeDly(1);  // 25 waits, below the owner: no raise
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 20);
    EXPECT_EQ(OSTaskChangePrio(25, 3), OS_PRIO_INVALID);
    EXPECT_TRUE(Waits(m, 25));
    EXPECT_EQ(OSTaskChangePrio(25, 12), OS_NO_ERR);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, kPip);
    EXPECT_TRUE(Waits(m, 12));
    EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);  // the moved waiter runs inside the post
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 20);
  });
  EXPECT_EQ(host::Start(2), host::End::kStopped);
}

TEST_F(MutexErrors, CreateRefusals) {
  host::CreateTask(20, [] {
    INT8U err = 0xEE;
    host::Interrupt([&] { EXPECT_EQ(OSMutexCreate(kPip, &err), nullptr); });
    EXPECT_EQ(err, OS_ERR_CREATE_ISR);
    struct Row {
      INT8U pip, code;
    };
    OS_EVENT *first = NewMutex(kPip);
    for (Row r : {Row{64, OS_PRIO_INVALID}, Row{20, OS_PRIO_EXIST}, Row{kPip, OS_PRIO_EXIST},
                  Row{OS_IDLE_PRIO, OS_PRIO_EXIST}}) {
      OS_EVENT *head = OSEventFreeList;
      EXPECT_EQ(OSMutexCreate(r.pip, &err), nullptr) << int(r.pip);
      EXPECT_EQ(err, r.code) << int(r.pip);
      EXPECT_EQ(OSEventFreeList, head);
    }
    EXPECT_EQ(OSTCBPrioTbl[kPip], OS_TCB_RESERVED);
    EXPECT_EQ(OSTaskCreate([](void *) {}, nullptr, nullptr, kPip), OS_PRIO_EXIST);
    EXPECT_EQ(OSTaskChangePrio(20, kPip), OS_PRIO_EXIST);
    while (OSEventFreeList != nullptr) OSSemCreate(0);
    EXPECT_EQ(OSMutexCreate(6, &err), nullptr);
    EXPECT_EQ(err, OS_ERR_PEVENT_NULL);
    EXPECT_EQ(OSTCBPrioTbl[6], nullptr);  // the PIP is given back
    EXPECT_EQ(first->OSEventType, OS_EVENT_TYPE_MUTEX);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(MutexErrors, PendAcceptAndPostRefusals) {
  OS_EVENT *m = NewMutex(kPip);
  OS_EVENT *sem = OSSemCreate(1);
  host::CreateTask(3, [&] {  // above the PIP: may not use the mutex
    INT8U err;
    EXPECT_EQ(Pend(m), OS_PRIO_INVALID);
    EXPECT_EQ(OSMutexAccept(m, &err), FALSE);
    EXPECT_EQ(err, OS_PRIO_INVALID);
    OSTaskSuspend(OS_PRIO_SELF);
  });
  host::CreateTask(20, [&] {
    INT8U err = 0xEE;
    host::Interrupt([&] {
      OSMutexPend(m, 0, &err);
      EXPECT_EQ(err, OS_ERR_PEND_ISR);
      EXPECT_EQ(OSMutexAccept(m, &err), FALSE);
      EXPECT_EQ(err, OS_ERR_PEND_ISR);
      EXPECT_EQ(OSMutexPost(m), OS_ERR_POST_ISR);
    });
    EXPECT_EQ(OwnerPrio(m), OS_MUTEX_NO_OWNER);
    EXPECT_EQ(OSMutexPost(m), OS_ERR_NOT_MUTEX_OWNER);  // free: nobody owns it
    EXPECT_EQ(OSMutexAccept(m, &err), TRUE);
    EXPECT_EQ(err, OS_NO_ERR);
    EXPECT_EQ(Pend(m), OS_ERR_TASK_OWNS_MUTEX);  // it would wait for itself
    EXPECT_EQ(OSMutexAccept(m, &err), FALSE);
    EXPECT_EQ(err, OS_ERR_TASK_OWNS_MUTEX);
    OSTaskResume(30);
    OSTimeDly(1);                 // 30 runs
    EXPECT_EQ(m->OSEventGrp, 0);  // 30 was refused
    EXPECT_EQ(OSMutexPost(m), OS_NO_ERR);

    // Each kind's services refuse the other's block.
    EXPECT_EQ(Pend(sem), OS_ERR_EVENT_TYPE);
    EXPECT_EQ(OSMutexAccept(sem, &err), FALSE);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    EXPECT_EQ(OSMutexPost(sem), OS_ERR_EVENT_TYPE);
    OS_MUTEX_DATA d{};
    d.OSMutexPIP = 99;
    EXPECT_EQ(OSMutexQuery(sem, &d), OS_ERR_EVENT_TYPE);
    EXPECT_EQ(d.OSMutexPIP, 99);
    EXPECT_EQ(OSMutexDel(sem, OS_DEL_ALWAYS, &err), sem);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    OSSemPend(m, 0, &err);
    EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
    EXPECT_EQ(OSSemPost(m), OS_ERR_EVENT_TYPE);
    EXPECT_EQ(sem->OSEventCnt, 1);
  });
  host::CreateTask(30, [&] {
    OSTaskSuspend(OS_PRIO_SELF);
    OSSchedLock();
    EXPECT_EQ(Pend(m), OS_ERR_PEND_ISR);  // would have to wait with the scheduler locked
    OSSchedUnlock();
    Park();
  });
  EXPECT_EQ(host::Start(2), host::End::kStopped);
}

// Deletion takes the semaphore's options and codes; waiters readied by OS_DEL_ALWAYS do not
// get the mutex, the owner drops back and may then be deleted, and the PIP is free again.
TEST_F(MutexErrors, DeleteWithBothOptions) {
  OS_EVENT *m = NewMutex();
  for (INT8U p : {10, 12}) {
    host::CreateTask(p, [&, p] {
      OSTaskSuspend(OS_PRIO_SELF);
      log_.push_back(std::to_string(p) + ":" + std::to_string(Pend(m)));
      Park();
    });
  }
  host::CreateTask(30, [&] {
    INT8U err;
    EXPECT_EQ(Pend(m), OS_NO_ERR);
    OSTaskResume(10);  // runs and waits: the owner is raised
    OSTaskResume(12);
    OSTimeDly(1);  // 12 is below the raised owner: it waits now
    EXPECT_EQ(OSMutexDel(m, OS_DEL_NO_PEND, &err), m);
    EXPECT_EQ(err, OS_ERR_TASK_WAITING);
    EXPECT_EQ(OSMutexDel(m, 2, &err), m);
    EXPECT_EQ(err, OS_ERR_INVALID_OPT);
    host::Interrupt([&] {
      EXPECT_EQ(OSMutexDel(m, OS_DEL_ALWAYS, &err), m);
      EXPECT_EQ(err, OS_ERR_DEL_ISR);
    });
    EXPECT_EQ(m->OSEventType, OS_EVENT_TYPE_MUTEX);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, kPip);
    OSEventNameSet(m, (char *)"uart", &err);
    EXPECT_EQ(OSMutexDel(m, OS_DEL_ALWAYS, &err), nullptr);  // both waiters run first
    EXPECT_EQ(err, OS_NO_ERR);
    log_.push_back("deleted");
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 30);
    EXPECT_EQ(OSTCBPrioTbl[kPip], nullptr);
    EXPECT_EQ(OSEventFreeList, m);
    EXPECT_EQ(m->OSEventType, OS_EVENT_TYPE_UNUSED);
    EXPECT_STREQ(m->OSEventName, "?");
    EXPECT_EQ(OSMutexPost(m), OS_ERR_EVENT_TYPE);
    EXPECT_EQ(NewMutex(), m);
    EXPECT_EQ(OSMutexDel(m, OS_DEL_NO_PEND, &err), nullptr);  // free and unwaited
    EXPECT_EQ(err, OS_NO_ERR);
    EXPECT_EQ(OSTaskChangePrio(30, 31), OS_NO_ERR);  // owns nothing any more
  });
  EXPECT_EQ(host::Start(2), host::End::kStopped);
  EXPECT_EQ(log_, (std::vector<std::string>{"10:1", "12:1", "deleted"}));
}

TEST_F(MutexErrors, EventNamesAcceptTheMutexType) {
  OS_EVENT *m = NewMutex();
  char buf[OS_EVENT_NAME_SIZE];
  INT8U err;
  EXPECT_EQ(OSEventNameGet(m, buf, &err), 1);
  EXPECT_STREQ(buf, "?");
  OSEventNameSet(m, (char *)"uart", &err);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSEventNameGet(m, buf, &err), 4);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_STREQ(buf, "uart");
  const std::string n32(32, 'm');
  OSEventNameSet(m, (char *)n32.c_str(), &err);
  EXPECT_EQ(err, OS_ERR_EVENT_NAME_TOO_LONG);
}

}  // namespace
