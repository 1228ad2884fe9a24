// Task creation and the task services: deletion and deletion requests, suspension, priority
// change, query, stack check and names, with real blocked tasks.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test.h"

namespace {

// The tests that pass it either leave the scheduler unstarted or expect the creation to be
// refused, so the body does not run and only its address counts.
void Nop(void *) {}

using TaskCreate = KernelTest;
using TaskEntry = KernelTest;
using TaskCodes = KernelTest;
using TaskDel = KernelTest;
using TaskSuspend = KernelTest;
using TaskChangePrio = KernelTest;
using TaskQuery = KernelTest;
using TaskStkChk = KernelTest;
using TaskName = KernelTest;

// ---- Creation --------------------------------------------------------------------------

TEST_F(TaskCreate, FillsBlockAndFrameAndLinksNewestFirst) {
  // Static, because the kernel keeps pointers into a task's stack after the creating call has
  // returned.
  static TestStack a, b;
  int arg = 0;
  // Entry 1 is the block the first creation below takes. The value is read back at the end of the
  // block checks to show that creation leaves this field alone.
  OSTCBTbl[1].OSTCBFlagsRdy = 0x1234;  // left by an earlier task: only flag services write it
  ASSERT_EQ(OSTaskCreate(Nop, &arg, a.top(), 7), OS_NO_ERR);
  ASSERT_EQ(OSTaskCreate(Nop, nullptr, b.top(), 9), OS_NO_ERR);
  // The two new tasks and the idle task that booting has already created.
  EXPECT_EQ(OSTaskCtr, 3);
  EXPECT_EQ(OSTCBList, Tcb(9));
  EXPECT_EQ(Tcb(9)->OSTCBNext, Tcb(7));
  EXPECT_EQ(Tcb(7)->OSTCBPrev, Tcb(9));
  EXPECT_EQ(Tcb(7)->OSTCBNext, Tcb(OS_IDLE_PRIO));
  EXPECT_EQ(Tcb(9)->OSTCBPrev, nullptr);

  OS_TCB *t = Tcb(7);
  EXPECT_EQ(t, &OSTCBTbl[1]);
  EXPECT_EQ(t->OSTCBStkBottom, nullptr);
  EXPECT_EQ(t->OSTCBStkSize, 0u);
  EXPECT_EQ(t->OSTCBOpt, 0);
  EXPECT_EQ(t->OSTCBId, 0);
  EXPECT_EQ(t->OSTCBExtPtr, nullptr);
  EXPECT_STREQ(t->OSTCBTaskName, "?");
  EXPECT_EQ(t->OSTCBY, 0);
  // Priority 7 splits into row 7 >> 3 = 0 and bit 7 & 7 = 7, so the masks are 1 << 7 = 0x80 within
  // the row and 1 << 0 = 0x01 for the row itself.
  EXPECT_EQ(t->OSTCBX, 7);
  EXPECT_EQ(t->OSTCBBitX, 0x80);
  EXPECT_EQ(t->OSTCBBitY, 0x01);
  EXPECT_EQ(t->OSTCBFlagsRdy, 0x1234);

  // The frame: 17 words just below the untouched top word.
  const OS_STK N = TestStack::kWords;
  // With the top word at N - 1 skipped, 17 words fill N - 18 to N - 2, and the saved stack pointer
  // is the lowest of them.
  EXPECT_EQ(t->OSTCBStkPtr, &a.w[N - 18]);
  EXPECT_EQ(a.w[N - 1], TestStack::kFill);
  EXPECT_EQ(a.w[N - 18], (OS_STK)SUPMODE);  // SPSR
  EXPECT_EQ(a.w[N - 17], (OS_STK)SUPMODE);  // CPSR
  // Registers 1 to 12 start out holding their own numbers, at N - 14 to N - 3. The word at N - 15,
  // where r would be 0, is left out of the check.
  for (OS_STK r = 1; r <= 12; r++) EXPECT_EQ(a.w[N - 15 + r], r);
  EXPECT_EQ(a.w[N - 16], a.w[N - 2]);  // LR and PC: the entry
  // The word under the frame keeps its fill: OSTaskCreate takes no options and clears nothing.
  EXPECT_EQ(a.w[N - 19], TestStack::kFill);
}

TEST_F(TaskCreate, RefusalsWriteNothing) {
  static TestStack s;
  struct Case {
    INT8U prio;
    INT8U want;
  };
  // The idle task holds 63; a priority above 63 has no slot in OSTCBPrioTbl.
  OSTCBPrioTbl[20] = OS_TCB_RESERVED;
  // Both services must give the same code for each case: 63 and 20 lie in the table but are
  // occupied, while 64 and OS_PRIO_SELF lie outside it.
  for (Case c : {Case{OS_LOWEST_PRIO, OS_PRIO_EXIST}, Case{20, OS_PRIO_EXIST},
                 Case{64, OS_PRIO_INVALID}, Case{OS_PRIO_SELF, OS_PRIO_INVALID}}) {
    EXPECT_EQ(OSTaskCreate(Nop, nullptr, s.top(), c.prio), c.want) << int(c.prio);
    // Both stack options are set on purpose. Were the priority checked after the clearing, the
    // fill pattern tested below would already be gone.
    EXPECT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), c.prio, 1, s.w, TestStack::kWords, nullptr,
                              OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR),
              c.want)
        << int(c.prio);
    for (OS_STK w : s.w) ASSERT_EQ(w, TestStack::kFill);
  }
  EXPECT_EQ(OSTaskCtr, 1);
  // A refused creation must not release a slot that another creation has reserved. The marker was
  // put there by hand, so the test also takes it out by hand.
  EXPECT_EQ(OSTCBPrioTbl[20], OS_TCB_RESERVED);
  OSTCBPrioTbl[20] = nullptr;
}

// The interrupt test comes first, whatever the priority: free, taken or out of range.
TEST_F(TaskCreate, FromInterruptIsRefused) {
  host::CreateTask(10, [&] {
    static TestStack s;
    host::Interrupt([&] {
      // Priority 10 belongs to the interrupted task itself. Called from a task, the last three
      // values would get OS_PRIO_EXIST or OS_PRIO_INVALID; here the interrupt code must win.
      for (INT8U prio : {5, 10, 64, OS_PRIO_SELF}) {
        EXPECT_EQ(OSTaskCreate(Nop, nullptr, s.top(), prio), OS_ERR_TASK_CREATE_ISR) << int(prio);
        EXPECT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), prio, 0, s.w, TestStack::kWords, nullptr,
                                  OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR),
                  OS_ERR_TASK_CREATE_ISR)
            << int(prio);
      }
    });
    EXPECT_EQ(Tcb(5), nullptr);
    for (OS_STK w : s.w) EXPECT_EQ(w, TestStack::kFill);
  });
  host::Start();
}

// The frame is built before a block is taken from the free list. When the list is empty the
// reserved priority slot is given back, but the stack has already been cleared and written.
TEST_F(TaskCreate, NoMoreTcbLeavesSlotFreeButFrameWritten) {
  // Sixty stacks for the tasks that use up the blocks and one for the creation that fails.
  static TestStack stacks[61];
  for (INT8U p = 0; p < 60; p++) {
    ASSERT_EQ(OSTaskCreate(Nop, nullptr, stacks[p].top(), p), OS_NO_ERR);
  }
  EXPECT_EQ(OSTCBFreeList, nullptr);
  TestStack &s = stacks[60];
  EXPECT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), 60, 0, s.w, TestStack::kWords, nullptr,
                            OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR),
            OS_NO_MORE_TCB);
  EXPECT_EQ(Tcb(60), nullptr);
  // 60 tasks plus the idle task; the failed creation is not counted.
  EXPECT_EQ(OSTaskCtr, 61);
  EXPECT_EQ(s.w[0], 0u);  // cleared first
  EXPECT_EQ(s.w[TestStack::kWords - 18], (OS_STK)SUPMODE);
  // Register 12 of the frame, which shows that the whole frame was written and not just its lowest
  // word.
  EXPECT_EQ(s.w[TestStack::kWords - 3], 12u);
  EXPECT_EQ(s.w[TestStack::kWords - 1], 0u);
  // Priority 62 stays free for applications; OS_STAT_PRIO is only a name.
  EXPECT_EQ(OSTaskCreate(Nop, nullptr, s.top(), OS_STAT_PRIO), OS_NO_MORE_TCB);
}

TEST_F(TaskCreate, StackClearingNeedsBothOptions) {
  struct Case {
    INT16U opt;
    bool cleared;
  };
  for (Case c : {Case{OS_TASK_OPT_STK_CLR, false}, Case{OS_TASK_OPT_STK_CHK, false},
                 Case{OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR, true}}) {
    // Booting again frees priority 8 and its block, so each option set meets the same starting
    // state.
    host::Boot();
    static TestStack s;
    // A static object is constructed once, so the fill pattern has to be put back by hand for each
    // case.
    s = TestStack();
    ASSERT_EQ(OSTaskCreateExt(Nop, nullptr, s.top(), 8, 42, s.w, TestStack::kWords, &s, c.opt),
              OS_NO_ERR);
    // The loop stops below the 18 topmost words, which are the 17-word frame and the word above
    // it.
    for (INT32U i = 0; i < TestStack::kWords - 18; i++) {
      ASSERT_EQ(s.w[i], c.cleared ? 0u : TestStack::kFill) << "opt " << c.opt << " word " << i;
    }
    // Clearing covers the full stack size, so it reaches the top word too, although the frame
    // never uses it.
    EXPECT_EQ(s.w[TestStack::kWords - 1], c.cleared ? 0u : TestStack::kFill);
    // The block records the options as given, even where a single one had no effect on the stack.
    EXPECT_EQ(Tcb(8)->OSTCBOpt, c.opt);
    EXPECT_EQ(Tcb(8)->OSTCBId, 42);
    EXPECT_EQ(Tcb(8)->OSTCBExtPtr, &s);
    EXPECT_EQ(Tcb(8)->OSTCBStkBottom, s.w);
    EXPECT_EQ(Tcb(8)->OSTCBStkSize, TestStack::kWords);
  }
}

TEST_F(TaskCreate, HigherPriorityTaskRunsFirstLowerReturnsAtOnce) {
  host::CreateTask(10, [&] {
    static TestStack hi, lo;
    // OSTaskCreate takes a plain function pointer, so the lambdas below cannot capture anything.
    // They reach the fixture's log through this static pointer instead.
    static std::vector<std::string> *log;
    log = &log_;
    OSTaskCreate(
        [](void *) {
          log->push_back("hi runs");
          // Parking keeps the entry function from returning; a returning entry would start again
          // from the top and log a second time.
          Park();
        },
        nullptr, hi.top(), 5);
    log_.push_back("create hi returned");
    // Priority 20 is below the running 10, so the new task is just made ready. It gets no turn,
    // because the run stops when the creating task's body ends.
    OSTaskCreate(
        [](void *) {
          log->push_back("lo runs");
          Park();
        },
        nullptr, lo.top(), 20);
    log_.push_back("create lo returned");
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"hi runs", "create hi returned", "create lo returned"}));
}

// The initial frame holds the entry address as LR as well as PC, so a return from the entry
// function lands at its beginning. The third pass stops the run, which would otherwise go round
// for ever.
TEST_F(TaskEntry, ThatReturnsStartsAgain) {
  static int runs;
  runs = 0;
  static TestStack s;
  OSTaskCreate(
      [](void *) {
        if (++runs == 3) host::Stop();
      },
      nullptr, s.top(), 5);
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(runs, 3);
}

// ---- Codes for missing tasks -----------------------------------------------------------

// Each service names an empty slot and a reserved one (a creation in progress) with codes
// of its own; priorities without a table entry, and the idle task where it would break the
// scheduler, are refused before anything is touched.
TEST_F(TaskCodes, EmptyReservedOutOfRangeAndIdle) {
  constexpr INT8U kEmpty = 20, kReserved = 21;
  host::CreateTask(5, [] {
    OSTCBPrioTbl[kReserved] = OS_TCB_RESERVED;
    OS_TCB buf;
    OS_STK_DATA stk;
    char name[OS_TASK_NAME_SIZE];
    INT8U err;
    struct Row {
      const char *service;
      // Expected codes for an empty slot, a reserved slot, a priority above the table (64 and 200
      // are tried) and OS_PRIO_SELF.
      INT8U empty, reserved, high, self_code;
      // A std::function, since some rows name the service directly and others need a lambda that
      // supplies the extra arguments and captures the buffers.
      std::function<INT8U(INT8U)> call;
    };
    // Used for deletion, suspension and priority change: with OS_PRIO_SELF these would remove,
    // stop or move the very task that runs the table.
    const INT8U kAny = 0xEE;  // OS_PRIO_SELF not checked in this row
    // The codes do not line up between services. OSTaskDel, for instance, answers OS_TASK_DEL_ERR
    // for an empty slot and OS_TASK_NOT_EXIST for a reserved one, while OSTaskDelReq has the two
    // the other way round.
    const std::vector<Row> rows = {
        {"OSTaskDel", OS_TASK_DEL_ERR, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, kAny, OSTaskDel},
        {"OSTaskDelReq", OS_TASK_NOT_EXIST, OS_TASK_DEL_ERR, OS_PRIO_INVALID, OS_NO_ERR,
         OSTaskDelReq},
        {"OSTaskSuspend", OS_TASK_SUSPEND_PRIO, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, kAny,
         OSTaskSuspend},
        {"OSTaskResume", OS_TASK_RESUME_PRIO, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, OS_PRIO_INVALID,
         OSTaskResume},
        {"OSTaskChangePrio", OS_PRIO_ERR, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, kAny,
         [](INT8U p) { return OSTaskChangePrio(p, 30); }},
        {"OSTaskQuery", OS_PRIO_ERR, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, OS_NO_ERR,
         [&](INT8U p) { return OSTaskQuery(p, &buf); }},
        {"OSTaskStkChk", OS_TASK_NOT_EXIST, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, OS_NO_ERR,
         [&](INT8U p) { return OSTaskStkChk(p, &stk); }},
        {"OSTaskNameGet", OS_TASK_NOT_EXIST, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, OS_NO_ERR,
         [&](INT8U p) {
           // A known text in the buffer shows whether a failing call wrote to it. On success the
           // length is 1, for the default name "?".
           std::strcpy(name, "keep");
           const INT8U len = OSTaskNameGet(p, name, &err);
           EXPECT_EQ(len, err == OS_NO_ERR ? 1 : 0);
           if (err != OS_NO_ERR) {
             EXPECT_STREQ(name, "keep");
           }
           return err;
         }},
        {"OSTaskNameSet", OS_TASK_NOT_EXIST, OS_TASK_NOT_EXIST, OS_PRIO_INVALID, OS_NO_ERR,
         [&](INT8U p) {
           char n[] = "?";
           OSTaskNameSet(p, n, &err);
           return err;
         }},
    };
    for (const Row &r : rows) {
      EXPECT_EQ(r.call(kEmpty), r.empty) << r.service;
      EXPECT_EQ(r.call(kReserved), r.reserved) << r.service;
      EXPECT_EQ(r.call(64), r.high) << r.service;
      EXPECT_EQ(r.call(200), r.high) << r.service;
      if (r.self_code != kAny) {
        EXPECT_EQ(r.call(OS_PRIO_SELF), r.self_code) << r.service;
      }
    }
    // The new priority is validated as well: OS_PRIO_SELF has no meaning there, 64 is out of
    // range, and a slot that is reserved counts as taken. So does the caller's own priority.
    EXPECT_EQ(OSTaskChangePrio(OS_PRIO_SELF, OS_PRIO_SELF), OS_PRIO_INVALID);
    EXPECT_EQ(OSTaskChangePrio(OS_PRIO_SELF, 64), OS_PRIO_INVALID);
    EXPECT_EQ(OSTaskChangePrio(OS_PRIO_SELF, kReserved), OS_PRIO_EXIST);
    EXPECT_EQ(OSTaskChangePrio(5, 5), OS_PRIO_EXIST);
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 5);

    // The idle task closes the task list and keeps the ready list non-empty: it is not
    // deleted, suspended or moved. A deletion request only marks it, as for any task.
    EXPECT_EQ(OSTaskDel(OS_IDLE_PRIO), OS_TASK_DEL_IDLE);
    EXPECT_EQ(OSTaskSuspend(OS_IDLE_PRIO), OS_TASK_SUSPEND_IDLE);
    EXPECT_EQ(OSTaskChangePrio(OS_IDLE_PRIO, 40), OS_PRIO_INVALID);
    EXPECT_EQ(OSTaskResume(OS_IDLE_PRIO), OS_TASK_NOT_SUSPENDED);
    EXPECT_EQ(OSTaskDelReq(OS_IDLE_PRIO), OS_NO_ERR);
    EXPECT_EQ(OSTCBPrioTbl[OS_IDLE_PRIO]->OSTCBDelReq, OS_TASK_DEL_REQ);
    EXPECT_TRUE(Ready(OS_IDLE_PRIO));
    // The refused move must not leave its target slot reserved or filled.
    EXPECT_EQ(OSTCBPrioTbl[40], nullptr);
    EXPECT_EQ(OSTaskCtr, 2);
    OSTCBPrioTbl[kReserved] = nullptr;
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// ---- Deletion --------------------------------------------------------------------------

TEST_F(TaskDel, WaiterOnASemaphoreLeavesItsWaitList) {
  OS_EVENT *sem = OSSemCreate(0);
  int woken = 0;
  // Priorities 10 and 12 both have 1 as prio >> 3, so they share one group bit. That bit may go
  // only when the second of them leaves.
  for (INT8U prio : {10, 12}) {  // one wait-list row
    host::CreateTask(prio, [&] {
      INT8U err;
      OSSemPend(sem, 0, &err);
      woken++;
      Park();
    });
  }
  // Priority 20 is the lowest of the three, so both waiters are already blocked when this body
  // starts.
  host::CreateTask(20, [&] {
    EXPECT_EQ(OSTaskDel(10), OS_NO_ERR);
    EXPECT_FALSE(Waits(sem, 10));
    EXPECT_EQ(sem->OSEventGrp, 0x02);  // 12 still waits in row 1
    EXPECT_EQ(OSTaskDel(12), OS_NO_ERR);
    EXPECT_EQ(sem->OSEventGrp, 0);
    EXPECT_EQ(OSSemPost(sem), OS_NO_ERR);
    // Had a deleted task's bit stayed behind, the post would have tried to wake it instead of
    // counting the unit.
    EXPECT_EQ(sem->OSEventCnt, 1);  // nobody left to hand it to
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  // Neither waiter may get past its pend.
  EXPECT_EQ(woken, 0);
}

TEST_F(TaskDel, WaiterOnAFlagGroupLeavesItsWaitList) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0, &err);
  bool deleted_ran = false;
  bool other_ran = false;
  host::CreateTask(6, [&] {
    INT8U e;
    OSFlagPend(grp, 0x0001, OS_FLAG_WAIT_SET_ANY, 0, &e);
    other_ran = true;
    Park();
  });
  // Task 6 runs and pends first, and new nodes go to the front, so 8's node ends up as head with
  // 6's behind it.
  host::CreateTask(8, [&] {
    INT8U e;
    OSFlagPend(grp, 0x0001, OS_FLAG_WAIT_SET_ANY, 0, &e);
    deleted_ran = true;
    Park();
  });
  host::CreateTask(20, [&] {
    EXPECT_EQ(OSTaskDel(8), OS_NO_ERR);  // 8's node is the head of the list
    OS_FLAG_NODE *head = (OS_FLAG_NODE *)grp->OSFlagWaitList;
    ASSERT_NE(head, nullptr);
    // With the head gone, 6's node must take its place with both links null; a stale link would
    // lead to the node of a deleted task.
    EXPECT_EQ(head->OSFlagNodeTCB, OSTCBPrioTbl[6]);
    EXPECT_EQ(head->OSFlagNodePrev, nullptr);
    EXPECT_EQ(head->OSFlagNodeNext, nullptr);
    INT8U e;
    // The flag readies task 6, which outranks 20 and runs before the post returns. The node it
    // waited on has left the list by then.
    OSFlagPost(grp, 0x0001, OS_FLAG_SET, &e);
    EXPECT_EQ(grp->OSFlagWaitList, nullptr);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_TRUE(other_ran);
  EXPECT_FALSE(deleted_ran);
}

TEST_F(TaskDel, BlockGoesBackToTheFreeListAndIsReusedWithAFreshName) {
  // Task 5 outranks this one and deletes it before it has had a turn, so what is deleted here is a
  // ready task and not a waiting one.
  host::CreateTask(9, [] { Park(); });
  host::CreateTask(5, [] {
    OS_TCB *victim = OSTCBPrioTbl[9];
    char name[] = "victim";
    INT8U err;
    OSTaskNameSet(9, name, &err);
    const INT8U tasks = OSTaskCtr;
    EXPECT_EQ(OSTaskDel(9), OS_NO_ERR);
    EXPECT_EQ(OSTaskCtr, tasks - 1);
    EXPECT_EQ(OSTCBPrioTbl[9], nullptr);
    // The freed block becomes the head of the free list, which is why the creation further down
    // receives the same block.
    EXPECT_EQ(OSTCBFreeList, victim);
    EXPECT_FALSE(Ready(9));
    // Walks the whole task list, as a block that was freed but still linked would be both in use
    // and free.
    for (const OS_TCB *t = OSTCBList; t != nullptr; t = t->OSTCBNext) EXPECT_NE(t, victim);
    EXPECT_EQ(OSTaskDel(9), OS_TASK_DEL_ERR);

    EXPECT_EQ(host::CreateTask(30, [] { Park(); }), OS_NO_ERR);
    EXPECT_EQ(OSTCBPrioTbl[30], victim);
    char got[OS_TASK_NAME_SIZE];
    // One character, the default name. "victim" must not show through from the block's earlier
    // use.
    EXPECT_EQ(OSTaskNameGet(30, got, &err), 1);
    EXPECT_STREQ(got, "?");
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(TaskDel, SelfDeletionNeverReturnsAndInterruptsAreRefused) {
  std::vector<std::string> log;
  host::CreateTask(5, [&] {
    // OS_PRIO_SELF in an interrupt would mean the interrupted task; the call is refused and the
    // task still has its slot afterwards.
    host::Interrupt([&] { EXPECT_EQ(OSTaskDel(OS_PRIO_SELF), OS_TASK_DEL_ISR); });
    EXPECT_NE(OSTCBPrioTbl[5], nullptr);
    log.push_back("deleting");
    OSTaskDel(OS_PRIO_SELF);
    // Logged only if the deletion came back, in which case the comparison at the end fails.
    log.push_back("came back");
  });
  host::CreateTask(9, [&] {
    log.push_back("next");
    EXPECT_EQ(OSTCBPrioTbl[5], nullptr);
    // The deleted task never got to finish its call, so the next one must not inherit a scheduler
    // lock from it.
    EXPECT_EQ(OSLockNesting, 0);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"deleting", "next"}));
}

TEST_F(TaskDel, DeletionRequestIsSeenByTheTargetUntilItDeletesItself) {
  std::vector<std::string> log;
  host::CreateTask(5, [&] {
    while (OSTaskDelReq(OS_PRIO_SELF) == OS_NO_ERR) OSTimeDly(1);
    // Asking with OS_PRIO_SELF reads the request without clearing it, so a second look gives the
    // same answer.
    EXPECT_EQ(OSTaskDelReq(OS_PRIO_SELF), OS_TASK_DEL_REQ);  // it stays
    log.push_back("honoured");
    OSTaskDel(OS_PRIO_SELF);
  });
  host::CreateTask(9, [&] {
    // With another task's priority the call makes the request. Repeating it is no error, and once
    // the target has gone the same call reports OS_TASK_NOT_EXIST, which ends the wait below.
    EXPECT_EQ(OSTaskDelReq(5), OS_NO_ERR);
    EXPECT_EQ(OSTaskDelReq(5), OS_NO_ERR);
    while (OSTaskDelReq(5) != OS_TASK_NOT_EXIST) OSTimeDly(1);
    log.push_back("gone");
  });
  // Both tasks sleep between their polls, so the run needs a few idle ticks to move on.
  EXPECT_EQ(host::Start(5), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"honoured", "gone"}));
}

// ---- Suspension ------------------------------------------------------------------------

TEST_F(TaskSuspend, SelfSuspensionSwitchesAtOnceAndResumeBringsItBack) {
  std::vector<std::string> log;
  host::CreateTask(5, [&] {
    log.push_back("5 suspends");
    EXPECT_EQ(OSTaskSuspend(OS_PRIO_SELF), OS_NO_ERR);
    log.push_back("5 resumed");
    Park();
  });
  host::CreateTask(9, [&] {
    log.push_back("9 runs");
    EXPECT_EQ(OSTaskSuspend(5), OS_NO_ERR);  // again: no change
    EXPECT_EQ(OSTCBPrioTbl[5]->OSTCBStat, OS_STAT_SUSPEND);
    EXPECT_EQ(OSTaskSuspend(12), OS_NO_ERR);  // another task: no reschedule
    log.push_back("9 suspended 12");
    // Task 5 outranks 9, so it runs inside this call and logs before the call returns.
    EXPECT_EQ(OSTaskResume(5), OS_NO_ERR);
    log.push_back("9 resumed 5");
    EXPECT_EQ(OSTaskResume(5), OS_TASK_NOT_SUSPENDED);
  });
  host::CreateTask(12, [&] { log.push_back("12 runs"); });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"5 suspends", "9 runs", "9 suspended 12", "5 resumed",
                                           "9 resumed 5"}));
}

// A task in a 10-tick delay, suspended at once and resumed after `resume_at` ticks, becomes
// ready at the tick its delay ends or, if that passed already, at the resumption.
TEST_F(TaskSuspend, DelayRunsOnWhileSuspended) {
  struct Case {
    int resume_at;
    int ready_at;
  };
  for (const Case c : {Case{4, 10}, Case{20, 20}}) {
    host::Boot();
    // Stays at -1 if the delayed task never gets to run.
    int ran_at = -1;
    int ticks = 0;
    host::CreateTask(5, [&] {
      OSTimeDly(10);
      // The shared loop counter still holds the current tick here, because this task preempts the
      // loop from within Tick or OSTaskResume. Resumed at 4, it runs at tick 10 when its delay
      // ends; resumed at 20, it runs at 20.
      ran_at = ticks;
      Park();
    });
    host::CreateTask(9, [&] {
      EXPECT_EQ(OSTaskSuspend(5), OS_NO_ERR);
      for (ticks = 1; ticks <= 30; ticks++) {
        host::Tick();
        if (ticks == c.resume_at) {
          EXPECT_EQ(OSTaskResume(5), OS_NO_ERR);
        }
      }
    });
    EXPECT_EQ(host::Start(), host::End::kStopped);
    EXPECT_EQ(ran_at, c.ready_at) << "resumed after " << c.resume_at;
  }
}

// A suspended waiter readied by a post leaves the wait list with its unit or flags but
// stays out of the ready list until resumed.
TEST_F(TaskSuspend, SuspendedWaitersAreServedButStaySuspended) {
  OS_EVENT *sem = OSSemCreate(0);
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0, &err);
  std::vector<std::string> log;
  host::CreateTask(4, [&] {
    INT8U e;
    OSSemPend(sem, 0, &e);
    log.push_back(e == OS_NO_ERR ? "sem ok" : "sem err");
    Park();
  });
  host::CreateTask(6, [&] {
    INT8U e;
    // The pend returns the flags that ended the wait: of the awaited 0x0003 the post sets 0x0002,
    // hence "flags 2".
    log.push_back("flags " + std::to_string(OSFlagPend(grp, 0x0003, OS_FLAG_WAIT_SET_ANY, 0, &e)));
    Park();
  });
  host::CreateTask(9, [&] {
    // Both tasks are already blocked at this point, so the suspension comes on top of their waits.
    OSTaskSuspend(4);
    OSTaskSuspend(6);
    EXPECT_EQ(OSSemPost(sem), OS_NO_ERR);
    INT8U e;
    OSFlagPost(grp, 0x0002, OS_FLAG_SET, &e);
    // The unit went straight to the suspended waiter; a count of 1 would mean it was still
    // available to others.
    EXPECT_EQ(sem->OSEventCnt, 0);
    EXPECT_EQ(sem->OSEventGrp, 0);
    EXPECT_EQ(grp->OSFlagWaitList, nullptr);
    EXPECT_FALSE(Ready(4));
    EXPECT_FALSE(Ready(6));
    log.push_back("posted");
    // Each resumption switches at once to the higher task, so the order of these two calls fixes
    // the order of the log. The results are those of the earlier posts.
    OSTaskResume(6);
    OSTaskResume(4);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"posted", "flags 2", "sem ok"}));
}

// ---- Priority change -------------------------------------------------------------------

TEST_F(TaskChangePrio, RaisingAReadyTaskAboveTheCallerRunsIt) {
  std::vector<std::string> log;
  host::CreateTask(20, [&] {
    log.push_back("raised runs");
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
    Park();
  });
  host::CreateTask(10, [&] {
    OS_TCB *t = OSTCBPrioTbl[20];
    const OS_TCB *next = t->OSTCBNext;
    // Priority 3 outranks the calling 10, so the moved task has its first turn before this call
    // returns.
    EXPECT_EQ(OSTaskChangePrio(20, 3), OS_NO_ERR);
    log.push_back("returned");
    EXPECT_EQ(OSTCBPrioTbl[3], t);
    EXPECT_EQ(OSTCBPrioTbl[20], nullptr);
    // Priority 3 is row 0, bit 3, which gives the masks 0x01 and 0x08. Stale values from 20 would
    // send later ready and wait operations to row 2.
    EXPECT_EQ(t->OSTCBY, 0);
    EXPECT_EQ(t->OSTCBX, 3);
    EXPECT_EQ(t->OSTCBBitY, 0x01);
    EXPECT_EQ(t->OSTCBBitX, 0x08);
    EXPECT_EQ(t->OSTCBNext, next);  // keeps its place in the task list
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"raised runs", "returned"}));
}

TEST_F(TaskChangePrio, ARaisedSemaphoreWaiterIsTheOneAPostWakes) {
  OS_EVENT *sem = OSSemCreate(0);
  std::vector<int> woken;
  for (INT8U prio : {7, 30}) {
    // The priority is captured by value, so the log names a task by the number it was created
    // with: 30, even after it has moved to 2.
    host::CreateTask(prio, [&, prio] {
      INT8U err;
      OSSemPend(sem, 0, &err);
      woken.push_back(prio);
      Park();
    });
  }
  host::CreateTask(40, [&] {
    EXPECT_EQ(OSTaskChangePrio(30, 2), OS_NO_ERR);
    EXPECT_TRUE(Waits(sem, 2));
    EXPECT_FALSE(Waits(sem, 30));
    EXPECT_EQ(sem->OSEventGrp, 0x01);  // row 3 emptied, row 0 holds 2 and 7
    EXPECT_FALSE(Ready(2));
    OSSemPost(sem);
    // Can be checked right here, because the woken task outranks 40 and has run before the post
    // returned.
    EXPECT_EQ(woken, std::vector<int>{30});
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(TaskChangePrio, FlagWaiterKeepsItsNode) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0, &err);
  int woken_at = -1;
  host::CreateTask(30, [&] {
    INT8U e;
    OSFlagPend(grp, 0x0001, OS_FLAG_WAIT_SET_ALL, 0, &e);
    woken_at = OSTCBCur->OSTCBPrio;
    Park();
  });
  host::CreateTask(40, [&] {
    // A flag node points to the task's block and not to a priority, so the move has no bit in the
    // group to shift. The post then finds the task through its block and readies it at 4.
    EXPECT_EQ(OSTaskChangePrio(30, 4), OS_NO_ERR);
    EXPECT_FALSE(Ready(4));
    INT8U e;
    OSFlagPost(grp, 0x0001, OS_FLAG_SET, &e);
    EXPECT_EQ(woken_at, 4);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// A delayed or suspended task is in no list that holds priorities: nothing moves, and
// whatever readies it later does so at the new priority.
TEST_F(TaskChangePrio, DelayedOrSuspendedTaskIsReadiedAtItsNewPriority) {
  for (const bool suspend : {false, true}) {
    host::Boot();
    std::vector<std::string> log;
    host::CreateTask(5, [&] {  // runs first and leaves the ready list
      if (suspend) {
        OSTaskSuspend(OS_PRIO_SELF);
      } else {
        OSTimeDly(2);
      }
      log.push_back("moved runs at " + std::to_string(OSTCBCur->OSTCBPrio));
      Park();
    });
    host::CreateTask(10, [&] {
      EXPECT_EQ(OSTaskChangePrio(5, 3), OS_NO_ERR);
      // 0x28 is bit 3 (0x08) plus bit 5 (0x20) of row 0.
      EXPECT_EQ(OSRdyTbl[0] & 0x28, 0);  // neither 3 nor 5 made ready
      EXPECT_EQ(OSTCBPrioTbl[3]->OSTCBDly, suspend ? 0 : 2);
      log.push_back("changed");
      if (suspend) {
        // The old slot is empty after the move, so the task answers only to its new number.
        EXPECT_EQ(OSTaskResume(5), OS_TASK_RESUME_PRIO);
        EXPECT_EQ(OSTaskResume(3), OS_NO_ERR);
      } else {
        host::Tick();
        // The second tick ends the 2-tick delay, and the moved task runs inside it, before "back"
        // is logged.
        host::Tick();
      }
      log.push_back("back");
    });
    EXPECT_EQ(host::Start(), host::End::kStopped);
    EXPECT_EQ(log, (std::vector<std::string>{"changed", "moved runs at 3", "back"}))
        << (suspend ? "suspended" : "delayed");
  }
}

// A waiter that the tick timed out but that has not run yet is ready and still has its
// bit in the wait list; the bit moves with it, so its own clean-up finds it.
TEST_F(TaskChangePrio, TimedOutWaiterTakesItsWaitBitAlong) {
  OS_EVENT *sem = OSSemCreate(0);
  INT8U got = 0xEE;
  host::CreateTask(20, [&] {
    OSSemPend(sem, 1, &got);
    Park();
  });
  host::CreateTask(5, [&] {
    // Task 5 sleeps first, then 20 pends for one tick, so the same tick readies both. Task 5
    // outranks 20 and looks at it before it has run its clean-up.
    OSTimeDly(1);  // one idle tick ends this delay and the waiter's time-out
    EXPECT_TRUE(OSTCBPrioTbl[20]->OSTCBPendTO);
    EXPECT_TRUE(Waits(sem, 20));
    // The wait bit goes from row 2, bit 4 to row 4, bit 1.
    EXPECT_EQ(OSTaskChangePrio(20, 33), OS_NO_ERR);
    EXPECT_FALSE(Waits(sem, 20));
    EXPECT_TRUE(Waits(sem, 33));
    EXPECT_TRUE(Ready(33));
    // Sleeping again lets the waiter run at 33 and finish its pend; afterwards the group and all
    // rows must be empty.
    OSTimeDly(1);
    EXPECT_EQ(got, OS_TIMEOUT);
    EXPECT_EQ(sem->OSEventGrp, 0);
    for (INT8U b : sem->OSEventTbl) EXPECT_EQ(b, 0);
    host::Stop();
  });
  // Two idle ticks, one for each delay of task 5.
  EXPECT_EQ(host::Start(2), host::End::kStopped);
}

// The running task that moves itself under the scheduler lock must be scheduled at its
// new priority: a task created meanwhile at its old priority runs at the unlock.
TEST_F(TaskChangePrio, RunningTaskIsScheduledAtItsNewPriority) {
  std::vector<std::string> log;
  host::CreateTask(10, [&] {
    OSSchedLock();
    EXPECT_EQ(OSTaskChangePrio(OS_PRIO_SELF, 20), OS_NO_ERR);
    // If this still said 10, the scheduler would take the new task at 10 for the running one and
    // make no switch.
    EXPECT_EQ(OSPrioCur, 20);
    host::CreateTask(10, [&] { log.push_back("new 10"); });
    log.push_back("unlocking");
    // The lock held back the switch to the new task; the unlock makes it, since 10 outranks 20.
    // That task's body then ends the run, so "mover again" is not logged.
    OSSchedUnlock();
    log.push_back("mover again");
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"unlocking", "new 10"}));
}

// ---- Inspection ------------------------------------------------------------------------

TEST_F(TaskQuery, CopiesTheWholeBlock) {
  host::CreateTask(7, [] {
    char name[] = "querier";
    INT8U err;
    OSTaskNameSet(OS_PRIO_SELF, name, &err);
    OS_TCB copy;
    ASSERT_EQ(OSTaskQuery(OS_PRIO_SELF, &copy), OS_NO_ERR);
    // Compares the raw bytes of the whole block, so a field left out of the copy would show up.
    EXPECT_EQ(std::memcmp(&copy, OSTCBCur, sizeof(OS_TCB)), 0);
    EXPECT_STREQ(copy.OSTCBTaskName, "querier");
    copy.OSTCBPrio = 3;  // a copy only
    EXPECT_EQ(OSTCBCur->OSTCBPrio, 7);
    ASSERT_EQ(OSTaskQuery(OS_IDLE_PRIO, &copy), OS_NO_ERR);
    EXPECT_EQ(copy.OSTCBId, OS_TASK_IDLE_ID);
    // The idle task was created first and new tasks are linked in front, so it has no successor.
    EXPECT_EQ(copy.OSTCBNext, nullptr);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(TaskStkChk, CountsTheClearedWordsBelowTheFrame) {
  OS_STK_DATA data;
  // Idle: 512 words cleared, the 17-word frame just below the untouched top word.
  ASSERT_EQ(OSTaskStkChk(OS_LOWEST_PRIO, &data), OS_NO_ERR);
  // 512 words are 2048 bytes. The frame and the top word take 18 words, 72 bytes, which leaves
  // 1976. The scheduler has not started, so nothing else has been pushed.
  EXPECT_EQ(data.OSFree, 1976u);
  EXPECT_EQ(data.OSUsed, 72u);

  static OS_STK plain[64];
  ASSERT_EQ(OSTaskCreate([](void *) { Park(); }, nullptr, &plain[63], 12), OS_NO_ERR);
  // The 99s show that the call sets both results to 0 even when it fails.
  data.OSFree = data.OSUsed = 99;
  EXPECT_EQ(OSTaskStkChk(12, &data), OS_TASK_OPT_ERR);
  EXPECT_EQ(data.OSFree, 0u);
  EXPECT_EQ(data.OSUsed, 0u);
  data.OSFree = data.OSUsed = 99;
  EXPECT_EQ(OSTaskStkChk(13, &data), OS_TASK_NOT_EXIST);
  EXPECT_EQ(data.OSFree, 0u);

  ASSERT_EQ(host::CreateTask(8, [] { Park(); }), OS_NO_ERR);
  ASSERT_EQ(OSTaskStkChk(8, &data), OS_NO_ERR);
  EXPECT_EQ(data.OSFree, (host::kTaskStkWords - 18) * 4);
  EXPECT_EQ(data.OSUsed, 72u);

  // Stores the usage in the task blocks, where the checks below read it back.
  OS_TaskStatStkChk();
  const OS_TCB *idle = OSTCBPrioTbl[OS_LOWEST_PRIO];
  // The base is one past the topmost word, as the stack grows downwards.
  EXPECT_EQ(idle->OSTCBStkBase, &OSTaskIdleStk[0] + OS_TASK_IDLE_STK_SIZE);
  EXPECT_EQ(idle->OSTCBStkUsed, 72u);
  EXPECT_EQ(OSTCBPrioTbl[8]->OSTCBStkUsed, 72u);
  EXPECT_EQ(OSTCBPrioTbl[12]->OSTCBStkBase, nullptr);  // not checkable: skipped
  EXPECT_EQ(OSTCBPrioTbl[12]->OSTCBStkUsed, 0u);
}

TEST_F(TaskName, UpToThirtyOneCharacters) {
  host::CreateTask(6, [] {
    char name[OS_TASK_NAME_SIZE];
    INT8U err;
    EXPECT_EQ(OSTaskNameGet(OS_PRIO_SELF, name, &err), 1);
    EXPECT_EQ(err, OS_NO_ERR);
    EXPECT_STREQ(name, "?");
    std::string ok = Name(31);
    OSTaskNameSet(6, ok.data(), &err);
    EXPECT_EQ(err, OS_NO_ERR);
    EXPECT_EQ(OSTaskNameGet(6, name, &err), 31);
    EXPECT_EQ(std::string(name), ok);
    // 32 is the first length refused, and 300 does not even fit in an INT8U count. In both cases
    // the earlier name has to stay whole.
    for (size_t len : {32, 300}) {
      std::string bad(len, 'x');
      OSTaskNameSet(OS_PRIO_SELF, bad.data(), &err);
      EXPECT_EQ(err, OS_ERR_TASK_NAME_TOO_LONG) << len;
      EXPECT_EQ(std::string(OSTCBCur->OSTCBTaskName), ok) << len;
    }
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

}  // namespace
