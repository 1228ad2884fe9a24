// Message queues on the host-port kernel: the ring buffer on its own, then hand-over,
// broadcast, time-outs and deletion with real blocked tasks.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "kernel_test.h"

namespace {

int m1, m2, m3, m4;  // message addresses

OS_Q *QOf(OS_EVENT *q) { return (OS_Q *)q->OSEventPtr; }

using QueueRing = KernelTest;
using QueueWait = KernelTest;
using QueueLimits = KernelTest;

TEST_F(QueueRing, FifoUntilFullThenDrainsBackToStart) {
  void *store[3];
  OS_EVENT *q = OSQCreate(store, 3);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(OSQPost(q, &m1), OS_NO_ERR);
  EXPECT_EQ(OSQPost(q, &m2), OS_NO_ERR);
  EXPECT_EQ(OSQPost(q, &m3), OS_NO_ERR);
  EXPECT_EQ(OSQPost(q, &m4), OS_Q_FULL);
  EXPECT_EQ(OSQPostFront(q, &m4), OS_Q_FULL);
  EXPECT_EQ(OSQPostOpt(q, &m4, OS_POST_OPT_BROADCAST), OS_Q_FULL);
  EXPECT_EQ(QOf(q)->OSQEntries, 3);

  INT8U err;
  EXPECT_EQ(OSQPend(q, 0, &err), &m1);  // no wait: taken before anything could block
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSQAccept(q, &err), &m2);
  EXPECT_EQ(OSQAccept(q, &err), &m3);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(QOf(q)->OSQIn, &store[0]);
  EXPECT_EQ(QOf(q)->OSQOut, &store[0]);
  EXPECT_EQ(OSQAccept(q, &err), nullptr);
  EXPECT_EQ(err, OS_Q_EMPTY);
}

TEST_F(QueueRing, WrapAroundAndFrontInsertionUseTheArrayEnds) {
  void *store[3];
  OS_EVENT *q = OSQCreate(store, 3);
  INT8U err;
  OSQPost(q, &m1);
  OSQPost(q, &m2);
  OSQPost(q, &m3);
  EXPECT_EQ(OSQAccept(q, &err), &m1);
  EXPECT_EQ(OSQPost(q, &m4), OS_NO_ERR);
  EXPECT_EQ(store[0], &m4);  // the back wrapped to the first entry
  EXPECT_EQ(OSQAccept(q, &err), &m2);
  EXPECT_EQ(OSQAccept(q, &err), &m3);
  EXPECT_EQ(OSQAccept(q, &err), &m4);

  void *store2[3];
  OS_EVENT *q2 = OSQCreate(store2, 3);
  OSQPost(q2, &m1);
  EXPECT_EQ(OSQPostFront(q2, &m2), OS_NO_ERR);
  EXPECT_EQ(store2[2], &m2);  // OSQOut was at the start: the front is the last entry
  EXPECT_EQ(OSQAccept(q2, &err), &m2);
  EXPECT_EQ(OSQAccept(q2, &err), &m1);
}

// Long random mixes of back and front insertions, takes and flushes against a deque:
// catches any slip in the wrap of either pointer.
TEST_F(QueueRing, RandomOperationsMatchADeque) {
  constexpr INT16U kSize = 5;
  void *store[kSize];
  OS_EVENT *q = OSQCreate(store, kSize);
  std::deque<void *> model;
  int msgs[64];
  std::mt19937 rng(1234);
  for (int step = 0; step < 5000; step++) {
    void *msg = &msgs[rng() % 64];
    INT8U err;
    switch (rng() % 9) {
      case 0:
      case 1:
        EXPECT_EQ(OSQPost(q, msg), model.size() < kSize ? OS_NO_ERR : OS_Q_FULL);
        if (model.size() < kSize) model.push_back(msg);
        break;
      case 2:
        EXPECT_EQ(OSQPostFront(q, msg), model.size() < kSize ? OS_NO_ERR : OS_Q_FULL);
        if (model.size() < kSize) model.push_front(msg);
        break;
      case 3: {
        const INT8U opt = (rng() % 2) ? OS_POST_OPT_FRONT | OS_POST_OPT_BROADCAST : 0x80;
        EXPECT_EQ(OSQPostOpt(q, msg, opt), model.size() < kSize ? OS_NO_ERR : OS_Q_FULL);
        if (model.size() < kSize) {
          if (opt & OS_POST_OPT_FRONT)
            model.push_front(msg);
          else
            model.push_back(msg);
        }
        break;
      }
      case 8:
        if (rng() % 8 == 0) {
          EXPECT_EQ(OSQFlush(q), OS_NO_ERR);
          model.clear();
        }
        break;
      default: {
        void *got = OSQAccept(q, &err);
        if (model.empty()) {
          EXPECT_EQ(err, OS_Q_EMPTY);
          EXPECT_EQ(got, nullptr);
        } else {
          EXPECT_EQ(err, OS_NO_ERR);
          EXPECT_EQ(got, model.front());
          model.pop_front();
        }
      }
    }
    OS_Q_DATA data;
    ASSERT_EQ(OSQQuery(q, &data), OS_NO_ERR);
    ASSERT_EQ(data.OSNMsgs, model.size()) << "step " << step;
    ASSERT_EQ(data.OSMsg, model.empty() ? nullptr : model.front()) << "step " << step;
  }
}

TEST_F(QueueRing, NullIsAnOrdinaryMessage) {
  void *store[2];
  OS_EVENT *q = OSQCreate(store, 2);
  INT8U err = 0xEE;
  EXPECT_EQ(OSQPost(q, nullptr), OS_NO_ERR);
  EXPECT_EQ(QOf(q)->OSQEntries, 1);
  EXPECT_EQ(OSQPend(q, 0, &err), nullptr);
  EXPECT_EQ(err, OS_NO_ERR);
}

TEST_F(QueueRing, QueryShowsTheNextMessageWithoutTakingIt) {
  void *store[4];
  OS_EVENT *q = OSQCreate(store, 4);
  OS_Q_DATA data;
  ASSERT_EQ(OSQQuery(q, &data), OS_NO_ERR);
  EXPECT_EQ(data.OSMsg, nullptr);
  EXPECT_EQ(data.OSNMsgs, 0);
  EXPECT_EQ(data.OSQSize, 4);
  OSQPost(q, &m1);
  OSQPost(q, &m2);
  ASSERT_EQ(OSQQuery(q, &data), OS_NO_ERR);
  EXPECT_EQ(data.OSMsg, &m1);
  EXPECT_EQ(data.OSNMsgs, 2);
  INT8U err;
  EXPECT_EQ(OSQAccept(q, &err), &m1);
}

TEST_F(QueueRing, FlushDropsEverythingHeld) {
  void *store[3];
  OS_EVENT *q = OSQCreate(store, 3);
  OSQPost(q, &m1);
  OSQPost(q, &m2);
  INT8U err;
  EXPECT_EQ(OSQAccept(q, &err), &m1);  // OSQOut off the start
  EXPECT_EQ(OSQFlush(q), OS_NO_ERR);
  EXPECT_EQ(QOf(q)->OSQEntries, 0);
  EXPECT_EQ(QOf(q)->OSQIn, &store[0]);
  EXPECT_EQ(QOf(q)->OSQOut, &store[0]);
  EXPECT_EQ(OSQAccept(q, &err), nullptr);
  EXPECT_EQ(err, OS_Q_EMPTY);
}

// ---- With blocked tasks -------------------------------------------------------------

// Waiters at 7 and 4 (7 blocks first): each post goes to the highest waiter alone, which
// runs before the poster's call returns; nothing is stored.
TEST_F(QueueWait, PostGoesToTheHighestWaiterWhichRunsAtOnce) {
  void *store[2];
  OS_EVENT *q = OSQCreate(store, 2);
  std::vector<std::string> log;
  for (INT8U prio : {7, 4}) {
    host::CreateTask(prio, [&, prio] {
      INT8U err;
      void *msg = OSQPend(q, 0, &err);
      EXPECT_EQ(err, OS_NO_ERR);
      log.push_back(std::to_string(prio) + (msg == &m1 ? " m1" : " m2"));
      Park();
    });
  }
  host::CreateTask(10, [&] {
    EXPECT_EQ(OSQPost(q, &m1), OS_NO_ERR);
    log.push_back("posted");
    EXPECT_EQ(QOf(q)->OSQEntries, 0);
    EXPECT_TRUE(Waits(q, 7));
    EXPECT_FALSE(Waits(q, 4));
    EXPECT_EQ(OSQPostFront(q, &m2), OS_NO_ERR);
    EXPECT_EQ(q->OSEventGrp, 0);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"4 m1", "posted", "7 m2"}));
}

// From an interrupt the readied task runs at OSIntExit, not inside the routine.
TEST_F(QueueWait, PostFromAnInterruptSwitchesOnItsExit) {
  void *store[2];
  OS_EVENT *q = OSQCreate(store, 2);
  std::vector<std::string> log;
  host::CreateTask(5, [&] {
    INT8U err;
    EXPECT_EQ(OSQPend(q, 0, &err), &m1);
    log.push_back("task");
    Park();
  });
  host::CreateTask(9, [&] {
    host::Interrupt([&] {
      EXPECT_EQ(OSQPost(q, &m1), OS_NO_ERR);
      log.push_back("isr");
    });
    log.push_back("back");
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(log, (std::vector<std::string>{"isr", "task", "back"}));
}

TEST_F(QueueWait, BroadcastReachesEveryWaiterAndStoresNothing) {
  void *store[2];
  OS_EVENT *q = OSQCreate(store, 2);
  std::vector<int> got;
  for (INT8U prio : {9, 3, 6}) {
    host::CreateTask(prio, [&, prio] {
      INT8U err;
      EXPECT_EQ(OSQPend(q, 0, &err), &m1);
      EXPECT_EQ(err, OS_NO_ERR);
      got.push_back(prio);
      Park();
    });
  }
  host::CreateTask(12, [&] {
    EXPECT_EQ(OSQPostOpt(q, &m1, OS_POST_OPT_BROADCAST | OS_POST_OPT_FRONT), OS_NO_ERR);
    EXPECT_EQ(QOf(q)->OSQEntries, 0);
    EXPECT_EQ(q->OSEventGrp, 0);
    // Nobody waits now: the same options store the message once, in front.
    EXPECT_EQ(OSQPost(q, &m2), OS_NO_ERR);
    EXPECT_EQ(OSQPostOpt(q, &m3, OS_POST_OPT_BROADCAST | OS_POST_OPT_FRONT), OS_NO_ERR);
    EXPECT_EQ(QOf(q)->OSQEntries, 2);
    INT8U err;
    EXPECT_EQ(OSQAccept(q, &err), &m3);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(got, (std::vector<int>{3, 6, 9}));
}

// A size-0 queue stores nothing: it only hands messages to tasks already waiting.
TEST_F(QueueWait, SizeZeroQueueIsAHandOverPoint) {
  OS_EVENT *q = OSQCreate(nullptr, 0);
  ASSERT_NE(q, nullptr);
  OS_Q *pq = QOf(q);
  EXPECT_EQ(pq->OSQStart, pq->OSQEnd);
  EXPECT_EQ(pq->OSQIn, pq->OSQStart);
  EXPECT_EQ(OSQPost(q, &m1), OS_Q_FULL);
  EXPECT_EQ(OSQPostFront(q, &m1), OS_Q_FULL);
  void *got = nullptr;
  host::CreateTask(5, [&] {
    INT8U err;
    got = OSQPend(q, 0, &err);
    EXPECT_EQ(err, OS_NO_ERR);
    Park();
  });
  host::CreateTask(8, [&] { EXPECT_EQ(OSQPost(q, &m2), OS_NO_ERR); });
  EXPECT_EQ(host::Start(), host::End::kStopped);
  EXPECT_EQ(got, &m2);
}

TEST_F(QueueWait, TimeOutAfterExactlyTheGivenTicks) {
  void *store[1];
  OS_EVENT *q = OSQCreate(store, 1);
  bool returned = false;
  host::CreateTask(5, [&] {
    INT8U err;
    EXPECT_EQ(OSQPend(q, 3, &err), nullptr);
    EXPECT_EQ(err, OS_TIMEOUT);
    EXPECT_EQ(OSTCBCur->OSTCBStat, OS_STAT_RDY);
    EXPECT_EQ(OSTCBCur->OSTCBEventPtr, nullptr);
    returned = true;
    Park();
  });
  host::CreateTask(9, [&] {
    host::Tick();
    host::Tick();
    EXPECT_FALSE(returned);
    EXPECT_TRUE(Waits(q, 5));
    host::Tick();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(Waits(q, 5));
    EXPECT_EQ(q->OSEventGrp, 0);
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// Deletion with waiters: EventDel in core_test.cpp, one table over semaphores, queues and
// flag groups.

// ---- Limits and refusals ---------------------------------------------------------------

TEST_F(QueueLimits, TwentyQueuesThenTheEventBlockGoesBack) {
  void *store[OS_MAX_QS + 1][1];
  OS_EVENT *qs[OS_MAX_QS];
  for (int i = 0; i < OS_MAX_QS; i++) {
    qs[i] = OSQCreate(store[i], 1);
    ASSERT_NE(qs[i], nullptr) << i;
  }
  const int free_events = FreeEvents();
  OS_EVENT *head = OSEventFreeList;
  EXPECT_EQ(OSQCreate(store[OS_MAX_QS], 1), nullptr);
  EXPECT_EQ(FreeEvents(), free_events);
  EXPECT_EQ(OSEventFreeList, head);
  EXPECT_NE(OSSemCreate(0), nullptr);  // the event blocks are still there for semaphores

  host::CreateTask(5, [&] {
    INT8U err;
    EXPECT_EQ(OSQDel(qs[7], OS_DEL_NO_PEND, &err), nullptr);
    EXPECT_EQ(OSQCreate(store[OS_MAX_QS], 1), qs[7]);  // both blocks reused from the heads
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

// Every service but OSQPend and OSQFlush checks the block's type. Those two trust the
// caller: on a queue block whose type byte says otherwise they still work on its OS_Q.
TEST_F(QueueLimits, BlocksOfAnotherTypeAreRefused) {
  OS_EVENT *sem = OSSemCreate(1);
  INT8U err;
  OS_Q_DATA data{};
  data.OSNMsgs = 77;
  EXPECT_EQ(OSQPost(sem, &m1), OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSQPostFront(sem, &m1), OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSQPostOpt(sem, &m1, OS_POST_OPT_BROADCAST), OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSQQuery(sem, &data), OS_ERR_EVENT_TYPE);
  EXPECT_EQ(data.OSNMsgs, 77);
  EXPECT_EQ(OSQAccept(sem, &err), nullptr);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(OSQDel(sem, OS_DEL_ALWAYS, &err), sem);
  EXPECT_EQ(err, OS_ERR_EVENT_TYPE);
  EXPECT_EQ(sem->OSEventCnt, 1);
  EXPECT_EQ(sem->OSEventType, OS_EVENT_TYPE_SEM);

  void *store[2];
  OS_EVENT *q = OSQCreate(store, 2);
  OSQPost(q, &m1);
  OSQPost(q, &m2);
  q->OSEventType = OS_EVENT_TYPE_MBOX;
  EXPECT_EQ(OSQPend(q, 0, &err), &m1);
  EXPECT_EQ(err, OS_NO_ERR);
  EXPECT_EQ(OSQFlush(q), OS_NO_ERR);
  EXPECT_EQ(QOf(q)->OSQEntries, 0);
}

TEST_F(QueueLimits, InterruptAndSchedulerLockRefusals) {
  void *store[2];
  OS_EVENT *q = OSQCreate(store, 2);
  host::CreateTask(5, [&] {
    const int free_events = FreeEvents();
    host::Interrupt([&] {
      INT8U err;
      EXPECT_EQ(OSQCreate(store, 2), nullptr);
      EXPECT_EQ(OSQPend(q, 0, &err), nullptr);
      EXPECT_EQ(err, OS_ERR_PEND_ISR);
      EXPECT_EQ(OSQDel(q, OS_DEL_ALWAYS, &err), q);
      EXPECT_EQ(err, OS_ERR_DEL_ISR);
      EXPECT_EQ(OSQPost(q, &m1), OS_NO_ERR);  // posting is allowed
    });
    EXPECT_EQ(FreeEvents(), free_events);

    // Locked: a message already there is taken; an empty queue cannot block the caller.
    INT8U err;
    OSSchedLock();
    EXPECT_EQ(OSQPend(q, 0, &err), &m1);
    EXPECT_EQ(err, OS_NO_ERR);
    EXPECT_EQ(OSQPend(q, 5, &err), nullptr);
    EXPECT_EQ(err, OS_ERR_PEND_ISR);
    OSSchedUnlock();
    EXPECT_EQ(q->OSEventGrp, 0);
    EXPECT_EQ(OSTCBCur->OSTCBStat, OS_STAT_RDY);
    EXPECT_EQ(OSTCBCur->OSTCBDly, 0);
    EXPECT_TRUE(Ready(5));
  });
  EXPECT_EQ(host::Start(), host::End::kStopped);
}

}  // namespace
