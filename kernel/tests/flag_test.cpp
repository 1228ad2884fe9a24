// Event flag groups on the host-port kernel: the condition test as a table, then waits,
// posts that ready several tasks, time-outs, the wait list's links and deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_test.h"

namespace {

struct Condition {
  OS_FLAGS group;
  OS_FLAGS wanted;
  INT8U wait_type;
  OS_FLAGS ready;  // result
  INT8U err;
  OS_FLAGS after;  // group flags afterwards (with OS_FLAG_CONSUME in wait_type)
};

const Condition kConditions[] = {
    {0x0031, 0x00F0, OS_FLAG_WAIT_SET_ANY, 0x0030, OS_NO_ERR, 0x0031},
    {0x0031, 0x00F0, OS_FLAG_WAIT_SET_ANY | OS_FLAG_CONSUME, 0x0030, OS_NO_ERR, 0x0001},
    {0x0031, 0x0011, OS_FLAG_WAIT_SET_ALL | OS_FLAG_CONSUME, 0x0011, OS_NO_ERR, 0x0020},
    {0x0004, 0x0006, OS_FLAG_WAIT_SET_ALL, 0x0004, OS_FLAG_ERR_NOT_RDY, 0x0004},
    {0x0004, 0x0006, OS_FLAG_WAIT_SET_ALL | OS_FLAG_CONSUME, 0x0004, OS_FLAG_ERR_NOT_RDY, 0x0004},
    {0x0000, 0x00F0, OS_FLAG_WAIT_SET_ANY, 0x0000, OS_FLAG_ERR_NOT_RDY, 0x0000},
    {0x00F0, 0x000F, OS_FLAG_WAIT_CLR_ALL, 0x000F, OS_NO_ERR, 0x00F0},
    {0x00F0, 0x000F, OS_FLAG_WAIT_CLR_ALL | OS_FLAG_CONSUME, 0x000F, OS_NO_ERR, 0x00FF},
    {0x00F0, 0x0018, OS_FLAG_WAIT_CLR_ALL, 0x0008, OS_FLAG_ERR_NOT_RDY, 0x00F0},
    {0x0101, 0x0101, OS_FLAG_WAIT_CLR_ANY, 0x0000, OS_FLAG_ERR_NOT_RDY, 0x0101},
    {0x0100, 0x0101, OS_FLAG_WAIT_CLR_ANY | OS_FLAG_CONSUME, 0x0001, OS_NO_ERR, 0x0101},
    // No flags requested: an ALL type holds at once, an ANY type never.
    {0xFFFF, 0x0000, OS_FLAG_WAIT_SET_ALL, 0x0000, OS_NO_ERR, 0xFFFF},
    {0x0000, 0x0000, OS_FLAG_WAIT_CLR_ALL | OS_FLAG_CONSUME, 0x0000, OS_NO_ERR, 0x0000},
    {0xFFFF, 0x0000, OS_FLAG_WAIT_SET_ANY, 0x0000, OS_FLAG_ERR_NOT_RDY, 0xFFFF},
    {0x0000, 0x0000, OS_FLAG_WAIT_CLR_ANY, 0x0000, OS_FLAG_ERR_NOT_RDY, 0x0000},
    // Wait types outside 0..3, with and without the consume bit.
    {0x00FF, 0x0001, 4, 0x0000, OS_FLAG_ERR_WAIT_TYPE, 0x00FF},
    {0x00FF, 0x0001, 0x84, 0x0000, OS_FLAG_ERR_WAIT_TYPE, 0x00FF},
    {0x00FF, 0x0001, 0x7F, 0x0000, OS_FLAG_ERR_WAIT_TYPE, 0x00FF},
};

using FlagCondition = KernelTest;
using FlagWait = KernelTest;
using FlagLimits = KernelTest;

TEST_F(FlagCondition, AcceptFollowsTheTable) {
  int row = 0;
  for (const Condition &c : kConditions) {
    INT8U err;
    OS_FLAG_GRP *grp = OSFlagCreate(c.group, &err);
    ASSERT_EQ(err, OS_NO_ERR);
    EXPECT_EQ(OSFlagAccept(grp, c.wanted, c.wait_type, &err), c.ready) << "row " << row;
    EXPECT_EQ(err, c.err) << "row " << row;
    EXPECT_EQ(grp->OSFlagFlags, c.after) << "row " << row;
    row++;
  }
}

// The rows that hold at once, or are refused, return from OSFlagPend without blocking and
// leave the ready flags in OSTCBFlagsRdy.
TEST_F(FlagCondition, PendThatNeedNotWaitFollowsTheTable) {
  host::CreateTask(5, [] {
    int row = 0;
    for (const Condition &c : kConditions) {
      if (c.err == OS_FLAG_ERR_NOT_RDY) {
        row++;
        continue;
      }
      INT8U err;
      OS_FLAG_GRP *grp = OSFlagCreate(c.group, &err);
      OSTCBCur->OSTCBFlagsRdy = 0xDEAD;
      EXPECT_EQ(OSFlagPend(grp, c.wanted, c.wait_type, 0, &err), c.ready) << "row " << row;
      EXPECT_EQ(err, c.err) << "row " << row;
      EXPECT_EQ(grp->OSFlagFlags, c.after) << "row " << row;
      if (c.err == OS_NO_ERR) {
        EXPECT_EQ(OSFlagPendGetFlagsRdy(), c.ready) << "row " << row;
      }
      EXPECT_EQ(grp->OSFlagWaitList, nullptr);
      OSFlagDel(grp, OS_DEL_NO_PEND, &err);
      row++;
    }
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// ---- Waiting -----------------------------------------------------------------------------

// SET_ALL on 0x0003: a post of 0x0001 is not enough, 0x0002 completes it; with consume the
// task clears what satisfied it.
TEST_F(FlagWait, AllTypeWaitsForEveryFlagAndConsumesOnlyWhenAsked) {
  for (const bool consume : {false, true}) {
    host::Boot();
    INT8U err;
    OS_FLAG_GRP *grp = OSFlagCreate(0x0000, &err);
    std::vector<std::string> log;
    host::CreateTask(5, [&] {
      const INT8U type = OS_FLAG_WAIT_SET_ALL | (consume ? OS_FLAG_CONSUME : 0);
      INT8U e;
      EXPECT_EQ(OSFlagPend(grp, 0x0003, type, 0, &e), 0x0003);
      EXPECT_EQ(e, OS_NO_ERR);
      EXPECT_EQ(OSFlagPendGetFlagsRdy(), 0x0003);
      EXPECT_EQ(OSTCBCur->OSTCBFlagNode, nullptr);
      log.push_back("woken");
      Park();
    });
    host::CreateTask(9, [&] {
      INT8U e;
      EXPECT_EQ(OSFlagPost(grp, 0x0001, OS_FLAG_SET, &e), 0x0001);
      log.push_back("first post");
      EXPECT_EQ(OSFlagPost(grp, 0x0002, OS_FLAG_SET, &e), consume ? 0x0000 : 0x0003);
      EXPECT_EQ(e, OS_NO_ERR);
      log.push_back("second post");
    });
    EXPECT_EQ(host::Start(), host::End::kStopped);
    EXPECT_EQ(log, (std::vector<std::string>{"first post", "woken", "second post"}));
    EXPECT_EQ(grp->OSFlagFlags, consume ? 0x0000 : 0x0003);
  }
}

TEST_F(FlagWait, ClearAnyIsReadiedByAClearingPost) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x0101, &err);
  OS_FLAGS got = 0;
  host::CreateTask(5, [&] {
    INT8U e;
    got = OSFlagPend(grp, 0x0101, OS_FLAG_WAIT_CLR_ANY, 0, &e);
    EXPECT_EQ(e, OS_NO_ERR);
    Park();
  });
  host::CreateTask(9, [&] {
    INT8U e;
    EXPECT_EQ(OSFlagPost(grp, 0x0100, OS_FLAG_CLR, &e), 0x0001);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(got, 0x0100);
}

// One post readies both consumers (nothing is consumed during the walk); both run before
// the post from priority 10 returns, and it returns the flags after their consumption.
TEST_F(FlagWait, OnePostReadiesSeveralConsumersBeforeItReturns) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x0000, &err);
  std::vector<std::string> log;
  for (INT8U prio : {9, 5}) {
    host::CreateTask(prio, [&, prio] {
      INT8U e;
      EXPECT_EQ(OSFlagPend(grp, 0x0001, OS_FLAG_WAIT_SET_ANY | OS_FLAG_CONSUME, 0, &e), 0x0001);
      EXPECT_EQ(e, OS_NO_ERR);
      log.push_back(std::to_string(prio));
      Park();
    });
  }
  host::CreateTask(10, [&] {
    INT8U e;
    const OS_FLAGS after = OSFlagPost(grp, 0x0003, OS_FLAG_SET, &e);
    log.push_back("post returned " + std::to_string(after));
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"5", "9", "post returned 2"}));
}

TEST_F(FlagWait, PostFromAnInterruptSwitchesOnItsExit) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x0000, &err);
  std::vector<std::string> log;
  host::CreateTask(5, [&] {
    INT8U e;
    OSFlagPend(grp, 0x0010, OS_FLAG_WAIT_SET_ALL, 0, &e);
    log.push_back("task");
    Park();
  });
  host::CreateTask(9, [&] {
    host::Interrupt([&] {
      INT8U e;
      EXPECT_EQ(OSFlagPost(grp, 0x0010, OS_FLAG_SET, &e), 0x0010);
      log.push_back("isr");
    });
    log.push_back("back");
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"isr", "task", "back"}));
}

// ANY with no flags requested is never met: only the time-out ends it, which unlinks the
// node and consumes nothing.
TEST_F(FlagWait, TimeOutUnlinksTheNode) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x0000, &err);
  bool returned = false;
  host::CreateTask(5, [&] {
    OSTCBCur->OSTCBFlagsRdy = 0x1234;
    INT8U e;
    EXPECT_EQ(OSFlagPend(grp, 0x0000, OS_FLAG_WAIT_SET_ANY | OS_FLAG_CONSUME, 4, &e), 0);
    EXPECT_EQ(e, OS_TIMEOUT);
    EXPECT_EQ(OSTCBCur->OSTCBFlagNode, nullptr);
    EXPECT_EQ(OSTCBCur->OSTCBStat, OS_STAT_RDY);
    EXPECT_EQ(OSFlagPendGetFlagsRdy(), 0x1234);  // a time-out leaves the previous value
    returned = true;
    Park();
  });
  host::CreateTask(9, [&] {
    INT8U e;
    OSFlagPost(grp, 0xFFFF, OS_FLAG_SET, &e);
    for (int i = 0; i < 3; i++) host::Tick();
    EXPECT_FALSE(returned);
    EXPECT_NE(grp->OSFlagWaitList, nullptr);
    host::Tick();
    EXPECT_TRUE(returned);
    EXPECT_EQ(grp->OSFlagWaitList, nullptr);
    EXPECT_EQ(grp->OSFlagFlags, 0xFFFF);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// A waiter whose time-out ran out at a tick but that has not run yet still has its node
// linked; a post that satisfies it in that interval turns the wait into a success.
TEST_F(FlagWait, PostBeforeATimedOutWaiterRunsIsASuccess) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x0000, &err);
  OS_FLAGS got = 0xFFFF;
  INT8U got_err = 0xEE;
  host::CreateTask(5, [&] {
    OSTimeDly(1);  // lets priority 9 block; one idle tick ends both waits
    EXPECT_TRUE(OSTCBPrioTbl[9]->OSTCBPendTO);
    INT8U e;
    OSFlagPost(grp, 0x0002, OS_FLAG_SET, &e);
    EXPECT_FALSE(OSTCBPrioTbl[9]->OSTCBPendTO);
    OSTimeDly(1);
    host::Stop();
  });
  host::CreateTask(9, [&] {
    got = OSFlagPend(grp, 0x0002, OS_FLAG_WAIT_SET_ALL, 1, &got_err);
    Park();
  });
  EXPECT_EQ(host::Start(2), host::End::kStopped);
  EXPECT_EQ(got_err, OS_NO_ERR);
  EXPECT_EQ(got, 0x0002);
}

// Three waiters are linked newest first; unlinking keeps the others chained both ways.
TEST_F(FlagWait, WaitListIsNewestFirstAndUnlinksCleanly) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x0000, &err);
  for (INT8U prio : {3, 4, 5}) {  // 3 blocks first, 5 last
    host::CreateTask(prio, [&] {
      INT8U e;
      OSFlagPend(grp, 0x0001, OS_FLAG_WAIT_SET_ALL, 0, &e);
      Park();
    });
  }
  host::CreateTask(9, [&] {
    OS_FLAG_NODE *n5 = (OS_FLAG_NODE *)grp->OSFlagWaitList;
    ASSERT_NE(n5, nullptr);
    OS_FLAG_NODE *n4 = (OS_FLAG_NODE *)n5->OSFlagNodeNext;
    OS_FLAG_NODE *n3 = (OS_FLAG_NODE *)n4->OSFlagNodeNext;
    EXPECT_EQ(n5->OSFlagNodeTCB, OSTCBPrioTbl[5]);
    EXPECT_EQ(n4->OSFlagNodeTCB, OSTCBPrioTbl[4]);
    EXPECT_EQ(n3->OSFlagNodeTCB, OSTCBPrioTbl[3]);
    EXPECT_EQ(n3->OSFlagNodeNext, nullptr);
    EXPECT_EQ(n5->OSFlagNodePrev, nullptr);
    EXPECT_EQ(n3->OSFlagNodePrev, n4);
    EXPECT_EQ(n3->OSFlagNodeFlagGrp, grp);
    EXPECT_EQ(OSTCBPrioTbl[4]->OSTCBFlagNode, n4);

    OS_CPU_SR cpu_sr;
    OS_ENTER_CRITICAL();
    OS_FlagUnlink(n4);
    OS_EXIT_CRITICAL();
    EXPECT_EQ(n5->OSFlagNodeNext, n3);
    EXPECT_EQ(n3->OSFlagNodePrev, n5);
    EXPECT_EQ(OSTCBPrioTbl[4]->OSTCBFlagNode, nullptr);
    OS_ENTER_CRITICAL();
    OS_FlagUnlink(n5);
    OS_EXIT_CRITICAL();
    EXPECT_EQ(grp->OSFlagWaitList, n3);
    EXPECT_EQ(n3->OSFlagNodePrev, nullptr);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// Deletion with waiters: EventDel in core_test.cpp, one table over semaphores, queues and
// flag groups.

// ---- Limits, refusals, names ---------------------------------------------------------------

TEST_F(FlagLimits, FiftyGroupsThenDepleted) {
  INT8U err;
  for (int i = 0; i < OS_MAX_FLAGS; i++) {
    EXPECT_EQ(OSFlagCreate((OS_FLAGS)i, &err), &OSFlagTbl[i]);
    ASSERT_EQ(err, OS_NO_ERR);
  }
  EXPECT_EQ(OSFlagCreate(0, &err), nullptr);
  EXPECT_EQ(err, OS_FLAG_GRP_DEPLETED);
}

TEST_F(FlagLimits, RefusalsLeaveTheGroupAlone) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x00F0, &err);
  EXPECT_EQ(OSFlagPost(grp, 0x000F, 2, &err), 0);
  EXPECT_EQ(err, OS_FLAG_INVALID_OPT);
  EXPECT_EQ(grp->OSFlagFlags, 0x00F0);

  OS_FLAG_GRP *unused = OSFlagFreeList;  // a free group has type OS_EVENT_TYPE_UNUSED
  char name[OS_FLAG_NAME_SIZE] = "keep";
  EXPECT_EQ(OSFlagPost(unused, 1, OS_FLAG_SET, &err), 0);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSFlagAccept(unused, 1, OS_FLAG_WAIT_SET_ANY, &err), 0);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSFlagQuery(unused, &err), 0);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSFlagDel(unused, OS_DEL_ALWAYS, &err), unused);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSFlagNameGet(unused, name, &err), 0);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_STREQ(name, "keep");
  OSFlagNameSet(unused, name, &err);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSFlagPend(unused, 1, OS_FLAG_WAIT_SET_ANY, 0, &err), 0);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(unused->OSFlagFlags, 0);
  EXPECT_EQ(OSFlagFreeList, unused);
  EXPECT_EQ(OSFlagQuery(grp, &err), 0x00F0);
  EXPECT_EQ(err, OS_NO_ERR);
}

TEST_F(FlagLimits, InterruptAndSchedulerLockRefusals) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0x0001, &err);
  host::CreateTask(5, [&] {
    OS_FLAG_GRP *head = OSFlagFreeList;
    host::Interrupt([&] {
      INT8U e;
      EXPECT_EQ(OSFlagCreate(0, &e), nullptr);
      EXPECT_EQ(e, OS_ERR_CREATE_ISR);
      EXPECT_EQ(OSFlagDel(grp, OS_DEL_ALWAYS, &e), grp);
      EXPECT_EQ(e, OS_ERR_DEL_ISR);
      EXPECT_EQ(OSFlagPend(grp, 0x0001, OS_FLAG_WAIT_SET_ALL, 0, &e), 0);
      EXPECT_EQ(e, OS_ERR_PEND_ISR);
      EXPECT_EQ(OSFlagAccept(grp, 0x0001, OS_FLAG_WAIT_SET_ALL, &e), 0x0001);
      EXPECT_EQ(e, OS_NO_ERR);
    });
    EXPECT_EQ(OSFlagFreeList, head);

    // Locked: a wait already met succeeds, one that would block is refused.
    INT8U e;
    OSSchedLock();
    EXPECT_EQ(OSFlagPend(grp, 0x0001, OS_FLAG_WAIT_SET_ALL, 0, &e), 0x0001);
    EXPECT_EQ(e, OS_NO_ERR);
    EXPECT_EQ(OSFlagPend(grp, 0x0002, OS_FLAG_WAIT_SET_ALL, 3, &e), 0);
    EXPECT_EQ(e, OS_ERR_PEND_ISR);
    OSSchedUnlock();
    EXPECT_EQ(grp->OSFlagWaitList, nullptr);
    EXPECT_EQ(OSTCBCur->OSTCBFlagNode, nullptr);
    EXPECT_EQ(OSTCBCur->OSTCBStat, OS_STAT_RDY);
    EXPECT_TRUE(Ready(5));
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

TEST_F(FlagLimits, NamesUpToThirtyOneCharacters) {
  INT8U err;
  OS_FLAG_GRP *grp = OSFlagCreate(0, &err);
  char name[OS_FLAG_NAME_SIZE];
  EXPECT_EQ(OSFlagNameGet(grp, name, &err), 1);
  EXPECT_STREQ(name, "?");
  std::string ok = Name(31);
  OSFlagNameSet(grp, ok.data(), &err);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSFlagNameGet(grp, name, &err), 31);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(std::string(name), ok);
  for (size_t len : {32, 260}) {
    std::string bad = std::string(len, 'x');
    OSFlagNameSet(grp, bad.data(), &err);
    EXPECT_EQ(err, OS_ERR_FLAG_NAME_TOO_LONG) << len;
    EXPECT_EQ(std::string(grp->OSFlagName), ok) << len;
  }
}

}  // namespace
