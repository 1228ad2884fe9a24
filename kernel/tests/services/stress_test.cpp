// Seeded randomised stress test of the whole kernel on the host port.
//
// Worker tasks take turns drawing the next action from one shared generator: pends, posts
// and accepts on semaphores, queues and flag groups (always with time-outs), suspension,
// resumption, priority changes, deletion requests, task creation and deletion, object
// deletion and re-creation, delays, scheduler locks and simulated interrupts that post or
// tick. After every action an invariant checker walks the kernel's structures and the
// test's own accounting of semaphore units and queued messages. The host port runs
// everything on one thread, so a seed replays exactly.
//
//   STRESS_STEPS=<n>   actions per seed (default 20000)
//   STRESS_SEED=<s>    run that seed only (default: a fixed set of seeds)
//
// A long run's memory grows only until AddressSanitizer's quarantine of freed blocks is full
// (256 MB of blocks, about 450 MB resident from 5 M steps on): every block the checks
// allocate is freed. ASAN_OPTIONS=quarantine_size_mb=16 keeps it near 40 MB.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "env_number.h"
#include "kernel_test.h"

namespace {

// Pits a random mix of kernel calls against bookkeeping kept outside the kernel. Run boots the
// kernel, fills the object slots, creates the tasks and starts the scheduler. From then on
// WorkerLoop picks an action, performs it and calls EndOfStep, which runs the checks, counts the
// step and stops the host at the limit or after a failure. The supervisor, lower in priority than
// the workers, revives and replaces them when none can run. The accounts have to be adjusted on
// the right side of a kernel call, because a call that readies a more urgent task can let that
// task run a whole check before it returns.
constexpr int kWorkers = 12;   // worker records (at most this many alive)
constexpr INT8U kTopPrio = 1;  // workers live in kTopPrio..kLowPrio
constexpr INT8U kLowPrio = 40;
constexpr INT8U kSupervisorPrio = 61;
constexpr int kSems = 3;
constexpr int kQueues = 3;
constexpr int kFlags = 2;
// A queue of size 0 can store nothing, so a post to it succeeds only when a task is waiting. Sizes
// 1 and 4 exercise the full and wrap-around cases. No size may exceed the length of
// QueueSlot::store.
constexpr INT16U kQueueSizes[kQueues] = {0, 1, 4};
constexpr INT32U kStkWords = 256;

enum class Op { kNone, kSemPend, kQPend, kFlagPend };

// Test-side record of one task, reached from the task block through its extension pointer. The
// pending fields are written before the task blocks, since other tasks read them while it waits. A
// record is reused after its task dies.
struct Worker {
  bool alive = false;
  Op op = Op::kNone;
  int slot = 0;        // object slot of the pending operation
  OS_FLAGS flags = 0;  // flag pend: requested flags and wait type
  INT8U wait_type = 0;
  // Tells a pend that ended because of a deletion from one that was given something: both can
  // return OS_NO_ERR, but the first brought no unit, message or flags.
  bool released_by_delete = false;  // the object was deleted under the wait
  OS_STK stack[kStkWords];
};

// The totals belong to the slot, not to one semaphore, and keep growing when the semaphore is
// replaced. A semaphore created with 2 units, of which one is accepted before deletion, leaves
// posted 2, received 1 and dropped 1.
struct SemSlot {
  OS_EVENT *ev = nullptr;
  long posted = 0;    // units put in: initial counts and successful posts
  long received = 0;  // units taken by pends and accepts
  long dropped = 0;   // counts of deleted semaphores, units handed to deleted tasks
};

struct QueueSlot {
  OS_EVENT *ev = nullptr;
  void *store[4];
};

struct FlagSlot {
  OS_FLAG_GRP *grp = nullptr;
};

class Stress;
Stress *g_stress = nullptr;  // the running scenario, for the task entry functions

class Stress {
 public:
  Stress(std::uint32_t seed, long steps) : rng_(seed), seed_(seed), steps_(steps) {}

  void Run() {
    // The static entry functions find the scenario through this pointer, so it must be set before
    // a task can run.
    g_stress = this;
    host::Boot();
    // The objects come before the tasks because the checks dereference the pointer in each slot.
    for (int i = 0; i < kSems; i++) CreateSem(i);
    for (int i = 0; i < kQueues; i++) CreateQueue(i);
    for (int i = 0; i < kFlags; i++) CreateFlag(i);
    for (int i = 0; i < 8; i++) SpawnWorker();
    // The supervisor gets a null extension pointer, so WorkerAt yields null for its priority. Both
    // kinds of task pass the last stack word as the top, for a stack that grows downwards.
    EXPECT_EQ(OSTaskCreateExt(SupervisorMain, nullptr, &sup_stack_[kStkWords - 1], kSupervisorPrio,
                              kSupervisorPrio, &sup_stack_[0], kStkWords, nullptr, 0),
              OS_NO_ERR);
    // Ticks come from the idle task whenever every task waits. Each tick wakes the
    // supervisor, which counts a step, so running out of idle ticks means a stall.
    const host::End end = host::Start((unsigned)(2 * steps_ + 100));
    // The run has to end through host::Stop. Using up the tick allowance instead shows that steps
    // were no longer being counted.
    EXPECT_EQ(end, host::End::kStopped);
    EXPECT_TRUE(failed_ || step_ >= steps_) << "stopped after " << step_ << " steps";
    // After a failure the structures are already known to be inconsistent, so another check would
    // add nothing.
    if (!failed_) Check("final");
    g_stress = nullptr;
  }

  bool failed() const { return failed_; }

  static void WorkerMain(void *p) { g_stress->WorkerLoop(static_cast<Worker *>(p)); }
  static void SupervisorMain(void *) { g_stress->SupervisorLoop(); }

 private:
  // ---- Randomness and bookkeeping ----------------------------------------------------

  unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  bool Chance(unsigned percent) { return Pick(100) < percent; }
  // The range is 1 to 6 ticks. Zero would mean waiting without limit, and a pend could then
  // outlast the scenario.
  INT16U Timeout() { return (INT16U)(1 + Pick(6)); }

  // Records the first failure and ignores later ones, which may merely follow from it. It does not
  // stop the run itself; EndOfStep sees failed_ and does that.
  void Fail(const std::string &what) {
    if (!failed_) {
      ADD_FAILURE() << "seed " << seed_ << " step " << step_ << ": " << what;
      failed_ = true;
    }
  }

  // Ends the scenario once enough actions ran or something failed; never returns then.
  void EndOfStep(const char *what) {
    // The check comes before the increment, so a failure message carries the number of the step
    // that has just been performed.
    Check(what);
    step_++;
    if (failed_ || step_ >= steps_) {
      for (;;) host::Stop();
    }
  }

  // Tokens are multiples of 16 starting at 0x10 and are not repeated within a scenario. They are
  // never null, which matters because a null OSTCBMsg stands for no message.
  void *NewToken() { return reinterpret_cast<void *>(static_cast<uintptr_t>(++last_token_) << 4); }

  // Adds the number of receivers expected for one post. A broadcast to three waiters makes the
  // same token due three times.
  void Deliver(void *token, int n) { outstanding_[token] += n; }

  // Takes one delivery off the books. A token that is unknown, or was already received as often as
  // it was sent, shows a duplicated or invented message.
  void Consume(void *token, const char *what) {
    auto it = outstanding_.find(token);
    if (it == outstanding_.end() || it->second <= 0) {
      Fail(std::string(what) + ": message received that is not outstanding");
      return;
    }
    // Spent tokens must leave the map, because CheckAccounts compares it for equality with a map
    // that has no zero entries.
    if (--it->second == 0) outstanding_.erase(it);
  }

  static int Popcount(const OS_EVENT *ev) {
    int n = 0;
    for (int y = 0; y < OS_EVENT_TBL_SIZE; y++) n += (int)std::bitset<8>(ev->OSEventTbl[y]).count();
    return n;
  }

  // Returns null for an empty or reserved priority and for a task without an extension pointer, so
  // callers must test the result.
  Worker *WorkerAt(INT8U prio) {
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) return nullptr;
    return static_cast<Worker *>(ptcb->OSTCBExtPtr);
  }

  // A random priority of the worker band: taken or free, as the action needs.
  INT8U RandomWorkerPrio(bool taken) {
    // Draws up to 64 times instead of searching the table. It can therefore give up although a
    // suitable priority exists, and callers treat that as an action to skip. A taken priority may
    // be the caller's own.
    for (int tries = 0; tries < 64; tries++) {
      INT8U prio = (INT8U)(kTopPrio + Pick(kLowPrio - kTopPrio + 1));
      if ((OSTCBPrioTbl[prio] != nullptr) == taken) return prio;
    }
    return 0xFF;
  }

  // ---- Objects --------------------------------------------------------------------------

  void CreateSem(int i) {
    INT16U cnt = (INT16U)Pick(3);
    sems_[i].ev = OSSemCreate(cnt);
    if (sems_[i].ev == nullptr) return Fail("OSSemCreate failed");
    // Initial units count as posted. A replaced semaphore that starts with 2 raises the slot's
    // total by 2, just as two successful posts would.
    sems_[i].posted += cnt;
  }

  void CreateQueue(int i) {
    queues_[i].ev = OSQCreate(queues_[i].store, kQueueSizes[i]);
    if (queues_[i].ev == nullptr) Fail("OSQCreate failed");
  }

  void CreateFlag(int i) {
    INT8U err;
    flags_[i].grp = OSFlagCreate((OS_FLAGS)Pick(16), &err);
    if (err != OS_NO_ERR) Fail("OSFlagCreate failed");
  }

  // Marks every task in an event's wait list as released by the deletion to come.
  void MarkEventWaiters(const OS_EVENT *ev) {
    // Has to run before the deletion, which empties the wait list. It covers every priority, and
    // WorkerAt filters out entries that have no worker record.
    for (int prio = 0; prio <= OS_LOWEST_PRIO; prio++) {
      if (Waits(ev, (INT8U)prio)) {
        if (Worker *w = WorkerAt((INT8U)prio)) w->released_by_delete = true;
      }
    }
  }

  // Under the scheduler lock, so that the tasks readied by the deletion run only once the
  // slot holds its new object.
  void DeleteAndRecreate() {
    // Without the lock a released waiter of higher priority could run inside the deletion call and
    // use the slot while it still points to the deleted object.
    OSSchedLock();
    DeleteAndRecreateLocked();
    OSSchedUnlock();
  }

  void DeleteAndRecreateLocked() {
    INT8U err;
    switch (Pick(3)) {
      case 0: {
        int i = (int)Pick(kSems);
        MarkEventWaiters(sems_[i].ev);
        // Read before OSSemDel, since afterwards the event block is back on the free list and its
        // count no longer belongs to this semaphore.
        long count = sems_[i].ev->OSEventCnt;
        if (OSSemDel(sems_[i].ev, OS_DEL_ALWAYS, &err) != nullptr || err != OS_NO_ERR) {
          return Fail("OSSemDel failed");
        }
        sems_[i].dropped += count;
        CreateSem(i);
        break;
      }
      case 1: {
        int i = (int)Pick(kQueues);
        MarkEventWaiters(queues_[i].ev);
        // Messages still in the ring disappear with the queue, so they are written off first,
        // while the ring can still be read.
        DropQueued(queues_[i].ev);
        if (OSQDel(queues_[i].ev, OS_DEL_ALWAYS, &err) != nullptr || err != OS_NO_ERR) {
          return Fail("OSQDel failed");
        }
        CreateQueue(i);
        break;
      }
      default: {
        int i = (int)Pick(kFlags);
        // Flag groups have no priority bitmap. Their waiters are found by following the linked
        // nodes, each of which leads to a task block and from there to the worker.
        for (auto *n = (OS_FLAG_NODE *)flags_[i].grp->OSFlagWaitList; n != nullptr;
             n = (OS_FLAG_NODE *)n->OSFlagNodeNext) {
          static_cast<Worker *>(((OS_TCB *)n->OSFlagNodeTCB)->OSTCBExtPtr)->released_by_delete =
              true;
        }
        if (OSFlagDel(flags_[i].grp, OS_DEL_ALWAYS, &err) != nullptr || err != OS_NO_ERR) {
          return Fail("OSFlagDel failed");
        }
        CreateFlag(i);
      }
    }
  }

  // Messages in a queue's ring, oldest first.
  static std::vector<void *> Queued(const OS_EVENT *ev) {
    const OS_Q *pq = (const OS_Q *)ev->OSEventPtr;
    std::vector<void *> out;
    void **p = pq->OSQOut;
    for (INT16U i = 0; i < pq->OSQEntries; i++) {
      out.push_back(*p++);
      // OSQEnd lies one past the last slot. With size 4, two entries and OSQOut at slot 3, the
      // loop reads slot 3, wraps and reads slot 0.
      if (p == pq->OSQEnd) p = pq->OSQStart;
    }
    return out;
  }

  void DropQueued(const OS_EVENT *ev) {
    for (void *token : Queued(ev)) Consume(token, "drop");
  }

  // ---- Tasks ------------------------------------------------------------------------------

  void SpawnWorker() {
    // Does nothing when no free priority was drawn or all the records are in use. Callers must not
    // assume that a task was added.
    INT8U prio = RandomWorkerPrio(false);
    Worker *w = nullptr;
    for (Worker &cand : workers_) {
      if (!cand.alive) {
        w = &cand;
        break;
      }
    }
    if (prio == 0xFF || w == nullptr) return;
    *w = Worker{};
    // Set before the creation, because a new task of higher priority can run inside that call, and
    // its check counts the live workers. A failed creation takes the mark back.
    w->alive = true;
    INT8U err = OSTaskCreateExt(WorkerMain, w, &w->stack[kStkWords - 1], prio, prio, &w->stack[0],
                                kStkWords, w, 0);
    if (err != OS_NO_ERR) {
      w->alive = false;
      Fail("OSTaskCreateExt failed: " + std::to_string(err));
    }
  }

  // What a task that dies takes with it: a unit or message handed over but not yet seen.
  void Bury(Worker *w, OS_TCB *ptcb) {
    // A post stores the message in the task block of the waiter it serves. If that task dies
    // before its pend returns, nobody else will receive the message.
    if (ptcb->OSTCBMsg != nullptr) Consume(ptcb->OSTCBMsg, "bury");
    // A cleared event pointer during a semaphore pend means that the wait has been satisfied,
    // though received was not yet raised. The unit dies with the task. A waiter that timed out
    // still has its event pointer and holds no unit.
    if (w->op == Op::kSemPend && !w->released_by_delete && ptcb->OSTCBEventPtr == nullptr) {
      sems_[w->slot].dropped++;
    }
    w->alive = false;
  }

  void DeleteWorker() {
    INT8U prio = RandomWorkerPrio(true);
    Worker *w = (prio == 0xFF) ? nullptr : WorkerAt(prio);
    // Self-deletion is left to DeleteSelf, which must finish its step before the call. Here the
    // caller survives and WorkerLoop counts the step.
    if (w == nullptr || OSTCBPrioTbl[prio] == OSTCBCur) return;
    // Bury reads the victim's task block, so it has to come before OSTaskDel releases that block.
    Bury(w, OSTCBPrioTbl[prio]);
    if (OSTaskDel(prio) != OS_NO_ERR) Fail("OSTaskDel failed");
  }

  // Counted as a step before it happens, since the call does not come back.
  [[noreturn]] void DeleteSelf(Worker *w, const char *what) {
    // The check must see this worker alive, because its task is still in the kernel's list.
    // Burying first would make CheckTasks report a task without a live worker.
    EndOfStep(what);
    Bury(w, OSTCBCur);
    OSTaskDel(OS_PRIO_SELF);
    Fail("OSTaskDel(OS_PRIO_SELF) returned");
    for (;;) host::Stop();
  }

  // ---- One action of a worker ---------------------------------------------------------------

  void PendSem(Worker *w) {
    int i = (int)Pick(kSems);
    // From here until op is reset, Bury and CheckAccounts can tell that this worker may have been
    // handed a unit it has not yet counted.
    w->op = Op::kSemPend;
    w->slot = i;
    // Cleared for each new wait, since a mark left from an earlier one would keep a real unit out
    // of the account.
    w->released_by_delete = false;
    INT8U err;
    OSSemPend(sems_[i].ev, Timeout(), &err);
    // A release by deletion also reports success but brings no unit, so it must not raise
    // received.
    if (err == OS_NO_ERR && !w->released_by_delete) sems_[i].received++;
    if (err != OS_NO_ERR && err != OS_TIMEOUT) Fail("OSSemPend: " + std::to_string(err));
    w->op = Op::kNone;
  }

  void PendQueue(Worker *w) {
    int i = (int)Pick(kQueues);
    w->op = Op::kQPend;
    w->slot = i;
    w->released_by_delete = false;
    INT8U err;
    void *msg = OSQPend(queues_[i].ev, Timeout(), &err);
    // Success carries either a real token or, after a deletion, a null pointer. The only other
    // accepted outcome is a time-out with a null pointer.
    if (err == OS_NO_ERR) {
      if (w->released_by_delete) {
        if (msg != nullptr) Fail("queue deletion handed over a message");
      } else {
        Consume(msg, "OSQPend");
      }
    } else if (err != OS_TIMEOUT || msg != nullptr) {
      Fail("OSQPend: " + std::to_string(err));
    }
    w->op = Op::kNone;
  }

  void PendFlag(Worker *w) {
    int i = (int)Pick(kFlags);
    w->op = Op::kFlagPend;
    w->slot = i;
    w->released_by_delete = false;
    // At least one of the four low flags is requested, so a wait of the ANY kind always has
    // something that can satisfy it.
    w->flags = (OS_FLAGS)(1 + Pick(15));
    w->wait_type = (INT8U)Pick(4);
    // The consume option goes only into the kernel argument. wait_type keeps the plain type, which
    // the comparison with the two ALL types below relies on.
    const INT8U type = (INT8U)(w->wait_type | (Chance(50) ? OS_FLAG_CONSUME : 0));
    INT8U err;
    OS_FLAGS got = OSFlagPend(flags_[i].grp, w->flags, type, Timeout(), &err);
    if (err == OS_NO_ERR && !w->released_by_delete) {
      const bool all =
          (w->wait_type == OS_FLAG_WAIT_SET_ALL || w->wait_type == OS_FLAG_WAIT_CLR_ALL);
      // No flag outside the request may come back. For a request of 0101, an ALL wait must return
      // 0101, while an ANY wait may return 0100 but not 0000.
      if ((got & ~w->flags) != 0 || (all ? got != w->flags : got == 0)) {
        Fail("OSFlagPend returned flags that do not meet the wait");
      }
    } else if (err == OS_NO_ERR ? got != 0 : (err != OS_TIMEOUT || got != 0)) {
      Fail("OSFlagPend: " + std::to_string(err));
    }
    w->op = Op::kNone;
  }

  // Posts and accepts, from a task or from an interrupt service routine.
  void PostOrAccept() {
    // Also called inside a simulated interrupt and under the scheduler lock, so it may use only
    // calls that do not block.
    INT8U err;
    switch (Pick(7)) {
      case 0: {
        // Counted first: a waiter readied by the post may run inside it.
        SemSlot &s = sems_[Pick(kSems)];
        s.posted++;
        // A refused post adds no unit, so the early count is withdrawn.
        if (OSSemPost(s.ev) != OS_NO_ERR) s.posted--;
        break;
      }
      case 1: {
        SemSlot &s = sems_[Pick(kSems)];
        // The result is the count before the call. A positive value means one unit was taken, and
        // zero means there was none.
        if (OSSemAccept(s.ev) > 0) s.received++;
        break;
      }
      case 2:
      case 3: {
        OS_EVENT *ev = queues_[Pick(kQueues)].ev;
        void *token = NewToken();
        const INT8U opt = (INT8U)Pick(4);
        // Must be read before the post, which removes the tasks it serves from the wait list.
        const int waiters = Popcount(ev);
        // Without waiters the message takes one place in the ring even if it is a broadcast. With
        // three waiters a broadcast counts 3 and an ordinary post counts 1.
        const int n = (waiters == 0) ? 1 : ((opt & OS_POST_OPT_BROADCAST) ? waiters : 1);
        Deliver(token, n);  // before the post: a readied receiver may run inside it
        INT8U res = OSQPostOpt(ev, token, opt);
        // A full queue is a legitimate refusal only when nobody waits, because a waiter receives
        // the message directly. The delivery booked beforehand is then cancelled.
        if (res == OS_Q_FULL && waiters == 0) {
          Consume(token, "full");
        } else if (res != OS_NO_ERR) {
          Fail("OSQPostOpt: " + std::to_string(res));
        }
        break;
      }
      case 4: {
        void *msg = OSQAccept(queues_[Pick(kQueues)].ev, &err);
        if (err == OS_NO_ERR) Consume(msg, "OSQAccept");
        break;
      }
      case 5: {
        OSFlagPost(flags_[Pick(kFlags)].grp, (OS_FLAGS)(1u << Pick(4)), (INT8U)Pick(2), &err);
        if (err != OS_NO_ERR) Fail("OSFlagPost: " + std::to_string(err));
        break;
      }
      default:
        // The result is not examined. Flags are not units that can be lost, so no account depends
        // on how many were taken.
        OSFlagAccept(flags_[Pick(kFlags)].grp, (OS_FLAGS)(1 + Pick(15)),
                     (INT8U)(Pick(4) | (Chance(50) ? OS_FLAG_CONSUME : 0)), &err);
    }
  }

  void TaskAction(Worker *self) {
    switch (Pick(9)) {
      case 0: {
        INT8U prio = RandomWorkerPrio(true);
        // The priority drawn can be the caller's own, in which case the call does not return until
        // somebody resumes this worker.
        if (prio != 0xFF) OSTaskSuspend(prio);
        break;
      }
      case 1:
      case 2: {
        INT8U prio = RandomWorkerPrio(true);
        if (prio != 0xFF) {
          INT8U res = OSTaskResume(prio);
          // The target is drawn without regard to its state, so finding it not suspended is a
          // normal outcome.
          if (res != OS_NO_ERR && res != OS_TASK_NOT_SUSPENDED) Fail("OSTaskResume");
        }
        break;
      }
      case 3: {
        INT8U from = Chance(30) ? OS_PRIO_SELF : RandomWorkerPrio(true);
        INT8U to = RandomWorkerPrio(false);
        if (from != 0xFF && to != 0xFF && OSTaskChangePrio(from, to) != OS_NO_ERR) {
          Fail("OSTaskChangePrio");
        }
        break;
      }
      case 4: {
        INT8U prio = RandomWorkerPrio(true);
        // This only marks the target. The worker dies later, when it polls for the request in the
        // default branch below.
        if (prio != 0xFF) OSTaskDelReq(prio);
        break;
      }
      case 5:
        // The 2 stands for the idle task and the supervisor, so at most kWorkers workers exist
        // beside them.
        if (OSTaskCtr < 2 + kWorkers) SpawnWorker();
        break;
      case 6:
        if (Chance(30)) DeleteWorker();
        break;
      case 7: {
        INT8U prio = RandomWorkerPrio(true);
        if (prio != 0xFF) OSTimeDlyResume(prio);
        break;
      }
      default:
        if (Chance(20)) {
          // The step is closed before the suspension, so the books are checked while this task
          // still runs. Once resumed, it returns to WorkerLoop, which counts a further step.
          EndOfStep("self-suspend");
          OSTaskSuspend(OS_PRIO_SELF);  // the supervisor resumes it
        } else if (OSTaskDelReq(OS_PRIO_SELF) == OS_TASK_DEL_REQ) {
          DeleteSelf(self, "delete request");
        }
    }
  }

  void WorkerLoop(Worker *w) {
    for (;;) {
      // One draw from 0 to 99 picks the action, and the width of each range is its weight: 0 to 14
      // gives semaphore pends 15 percent, while self-deletion has only the value 99.
      const unsigned what = Pick(100);
      if (what < 15) {
        PendSem(w);
      } else if (what < 30) {
        PendQueue(w);
      } else if (what < 42) {
        PendFlag(w);
      } else if (what < 62) {
        PostOrAccept();
      } else if (what < 72) {
        host::Interrupt([this] {
          if (Chance(30)) {
            OSTimeTick();
          } else {
            PostOrAccept();
          }
        });
      } else if (what < 77) {
        // Tasks readied by the two calls stay off the processor until the unlock, so the kernel
        // has to cope with several changes before one rescheduling.
        OSSchedLock();
        PostOrAccept();
        PostOrAccept();
        OSSchedUnlock();
      } else if (what < 92) {
        TaskAction(w);
      } else if (what < 97) {
        OSTimeDly((INT16U)(1 + Pick(4)));
      } else if (what < 99) {
        DeleteAndRecreate();
      } else {
        DeleteSelf(w, "self-delete");
      }
      // Reached once the action has returned. For a pend or a delay that can be many steps after
      // it began, since other tasks ran meanwhile.
      EndOfStep("worker");
    }
  }

  // Runs only when every worker waits: resumes the suspended, replaces the dead.
  void SupervisorLoop() {
    for (;;) {
      for (int prio = kTopPrio; prio <= kLowPrio; prio++) {
        OS_TCB *ptcb = OSTCBPrioTbl[prio];
        // The 70 percent chance leaves some tasks suspended for another round, so suspensions of
        // different lengths occur. A resumed worker that is ready preempts the supervisor inside
        // this loop.
        if (ptcb != nullptr && (ptcb->OSTCBStat & OS_STAT_SUSPEND) != 0 && Chance(70)) {
          OSTaskResume((INT8U)prio);
        }
      }
      while (OSTaskCtr < 2 + 4) SpawnWorker();
      // Counting a step here lets the scenario advance even when no worker can run. At this point
      // at least four workers exist.
      EndOfStep("supervisor");
      // The delay hands the processor to the idle task, whose tick wakes the supervisor and moves
      // the workers' time-outs along.
      OSTimeDly(1);
    }
  }

  // ---- Invariants -------------------------------------------------------------------------

  void Check(const char *where) {
    // The five checks append to one string, so a single failure message shows all the damage found
    // at that step.
    std::ostringstream bad;
    CheckTasks(bad);
    CheckEvents(bad);
    CheckFlags(bad);
    CheckFreeLists(bad);
    CheckAccounts(bad);
    if (!bad.str().empty()) Fail(std::string("after ") + where + ":" + bad.str());
  }

  // A group byte must have bit Y exactly while table byte Y is not zero.
  static bool BitmapConsistent(INT8U grp, const INT8U *tbl) {
    for (int y = 0; y < 8; y++) {
      if (((grp >> y) & 1) != (tbl[y] != 0 ? 1 : 0)) return false;
    }
    return true;
  }

  // Priority 20 lies in byte 2 (20 >> 3) at bit 4 (20 & 7).
  static bool Bit(const INT8U *tbl, INT8U prio) { return (tbl[prio >> 3] >> (prio & 7)) & 1; }

  void CheckTasks(std::ostringstream &bad) {
    if (!BitmapConsistent(OSRdyGrp, OSRdyTbl)) bad << " ready group byte";
    int n = 0;
    const OS_TCB *prev = nullptr;
    const OS_TCB *last = nullptr;
    for (const OS_TCB *t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
      // The bound turns a circular list into a reported failure instead of an endless walk.
      if (++n > OS_MAX_TASKS + OS_N_SYS_TASKS) {
        bad << " task list loops";
        return;
      }
      if (t->OSTCBPrev != prev) bad << " prev link of " << int(t->OSTCBPrio);
      const INT8U p = t->OSTCBPrio;
      if (OSTCBPrioTbl[p] != t) bad << " priority table for " << int(p);
      if (t->OSTCBY != (p >> 3) || t->OSTCBX != (p & 7) || t->OSTCBBitY != (1 << (p >> 3)) ||
          t->OSTCBBitX != (1 << (p & 7))) {
        bad << " stored position of " << int(p);
      }
      const bool ready = Bit(OSRdyTbl, p);
      // A task belongs in the ready list exactly when it waits for nothing, is not suspended and
      // has no delay left. A timed-out waiter qualifies although its wait bit is still set.
      const bool should = (t->OSTCBStat == OS_STAT_RDY && t->OSTCBDly == 0);
      if (ready != should) bad << " ready bit of " << int(p);
      const INT8U evwait = t->OSTCBStat & (OS_STAT_SEM | OS_STAT_Q);
      if (evwait != 0 || t->OSTCBEventPtr != nullptr) {
        // Waiting, or timed out and not yet run: in the event's wait list either way.
        const OS_EVENT *ev = t->OSTCBEventPtr;
        if (ev == nullptr) {
          bad << " waiter without event " << int(p);
        } else {
          const INT8U type = (evwait & OS_STAT_SEM) ? OS_EVENT_TYPE_SEM : OS_EVENT_TYPE_Q;
          if (evwait != 0 && ev->OSEventType != type) bad << " wait type of " << int(p);
          // An event pointer without a wait status is allowed only between a time-out and the
          // task's own clean-up.
          if (evwait == 0 && t->OSTCBPendTO != TRUE) bad << " stale event pointer " << int(p);
          if (!Bit(ev->OSEventTbl, p)) bad << " not in wait list " << int(p);
        }
      }
      if ((t->OSTCBStat & OS_STAT_FLAG) != 0 && t->OSTCBFlagNode == nullptr) {
        bad << " flag waiter without node " << int(p);
      }
      if (t->OSTCBFlagNode != nullptr) {
        if ((t->OSTCBStat & OS_STAT_FLAG) == 0 && t->OSTCBPendTO != TRUE)
          bad << " stale node " << int(p);
        if (t->OSTCBFlagNode->OSFlagNodeTCB != t) bad << " node of another task " << int(p);
      }
      // The idle task and the supervisor have no worker record.
      if (p != OS_IDLE_PRIO && p != kSupervisorPrio) {
        const Worker *w = static_cast<const Worker *>(t->OSTCBExtPtr);
        if (w == nullptr || !w->alive) bad << " task without live worker " << int(p);
      }
      prev = t;
      last = t;
    }
    if (last == nullptr || last->OSTCBPrio != OS_IDLE_PRIO) bad << " idle task not last";
    if (n != OSTaskCtr) bad << " OSTaskCtr " << int(OSTaskCtr) << " list " << n;
    int in_table = 0;
    // The list walk showed that each task is published at its own priority. Equal totals then rule
    // out extra entries left behind by a deletion or a priority change.
    for (const OS_TCB *t : OSTCBPrioTbl) {
      if (t == OS_TCB_RESERVED) bad << " reserved slot left";
      if (t != nullptr) in_table++;
    }
    if (in_table != n) bad << " priority table holds " << in_table;
    int alive = 0;
    for (const Worker &w : workers_) alive += w.alive ? 1 : 0;
    if (alive + 2 != n) bad << " workers alive " << alive << " tasks " << n;
    if (OSTCBCur == nullptr || OSPrioCur != OSTCBCur->OSTCBPrio) bad << " OSPrioCur";
  }

  // Every bit of a wait list belongs to a task whose event pointer names that event.
  void CheckEventWaitList(const OS_EVENT *ev, std::ostringstream &bad) {
    if (!BitmapConsistent(ev->OSEventGrp, ev->OSEventTbl)) bad << " wait group byte";
    // The converse of the wait-list test in CheckTasks. Together they make wait bits and event
    // pointers correspond in both directions.
    for (int p = 0; p <= OS_LOWEST_PRIO; p++) {
      if (!Bit(ev->OSEventTbl, (INT8U)p)) continue;
      const OS_TCB *t = OSTCBPrioTbl[p];
      if (t == nullptr || t == OS_TCB_RESERVED || t->OSTCBEventPtr != ev) {
        bad << " wait bit without waiter " << p;
      }
    }
  }

  void CheckEvents(std::ostringstream &bad) {
    for (const SemSlot &s : sems_) {
      if (s.ev->OSEventType != OS_EVENT_TYPE_SEM) bad << " semaphore type";
      CheckEventWaitList(s.ev, bad);
      // A post serves a waiter before it raises the count, so units and waiters cannot be present
      // together.
      if (s.ev->OSEventCnt > 0 && s.ev->OSEventGrp != 0) bad << " count beside a waiter";
    }
    for (const QueueSlot &q : queues_) {
      if (q.ev->OSEventType != OS_EVENT_TYPE_Q) bad << " queue type";
      CheckEventWaitList(q.ev, bad);
      const OS_Q *pq = (const OS_Q *)q.ev->OSEventPtr;
      if (pq->OSQEntries > pq->OSQSize) bad << " queue overfull";
      if (pq->OSQEntries > 0 && q.ev->OSEventGrp != 0) bad << " message beside a waiter";
      // A queue of size 0 is excluded, since its range has no slot a pointer could lie in.
      if (pq->OSQSize > 0 && (pq->OSQIn < pq->OSQStart || pq->OSQIn >= pq->OSQEnd ||
                              pq->OSQOut < pq->OSQStart || pq->OSQOut >= pq->OSQEnd)) {
        bad << " queue pointers";
      }
      // With size 4, OSQIn at slot 1 and OSQOut at slot 3, the distance is (1 - 3 + 4) % 4 = 2
      // entries. A full ring gives 0, hence the modulo on the entry count below. The divisor 1
      // avoids division by zero for size 0.
      const long in_to_out =
          ((pq->OSQIn - pq->OSQOut) + pq->OSQSize) % (pq->OSQSize ? pq->OSQSize : 1);
      if (pq->OSQSize > 0 && in_to_out != pq->OSQEntries % pq->OSQSize) bad << " queue distance";
    }
  }

  void CheckFlags(std::ostringstream &bad) {
    for (const FlagSlot &f : flags_) {
      if (f.grp->OSFlagType != OS_EVENT_TYPE_FLAG) bad << " flag type";
      const OS_FLAG_NODE *prev = nullptr;
      int n = 0;
      for (auto *node = (const OS_FLAG_NODE *)f.grp->OSFlagWaitList; node != nullptr;
           node = (const OS_FLAG_NODE *)node->OSFlagNodeNext) {
        if (++n > OS_MAX_TASKS) {
          bad << " flag list loops";
          break;
        }
        const OS_TCB *t = (const OS_TCB *)node->OSFlagNodeTCB;
        if (node->OSFlagNodePrev != prev) bad << " flag node prev";
        if (node->OSFlagNodeFlagGrp != f.grp) bad << " flag node group";
        // The task and its node must name each other, or a deletion would unlink the wrong node.
        if (t->OSTCBFlagNode != node) bad << " flag node not the task's";
        if (OSTCBPrioTbl[t->OSTCBPrio] != t) bad << " flag node of a dead task";
        prev = node;
      }
    }
  }

  void CheckFreeLists(std::ostringstream &bad) {
    int free_tcbs = 0;
    for (const OS_TCB *t = OSTCBFreeList; t != nullptr && free_tcbs <= 61; t = t->OSTCBNext) {
      free_tcbs++;
      // A block keeps its last priority after it is freed, so this finds a table entry that still
      // leads to it.
      if (OSTCBPrioTbl[t->OSTCBPrio] == t) bad << " free block still published";
    }
    // Used and free blocks must add up to the whole pool. A smaller sum means a leaked block, a
    // larger one a block counted twice.
    if (free_tcbs + OSTaskCtr != OS_MAX_TASKS + OS_N_SYS_TASKS)
      bad << " free task blocks " << free_tcbs;
    int free_events = 0;
    for (const OS_EVENT *e = OSEventFreeList; e != nullptr && free_events <= OS_MAX_EVENTS;
         e = (const OS_EVENT *)e->OSEventPtr) {
      free_events++;
      if (e->OSEventType != OS_EVENT_TYPE_UNUSED) bad << " used event on free list";
    }
    // Deletion and re-creation happen within one step, so the number of event blocks in use is the
    // same at every check.
    if (free_events != OS_MAX_EVENTS - kSems - kQueues) bad << " free events " << free_events;
    int free_qs = 0;
    for (const OS_Q *q = OSQFreeList; q != nullptr && free_qs <= OS_MAX_QS; q = q->OSQPtr) {
      free_qs++;
      for (const QueueSlot &s : queues_) {
        if (s.ev->OSEventPtr == q) bad << " queue block both free and used";
      }
    }
    if (free_qs != OS_MAX_QS - kQueues) bad << " free queue blocks " << free_qs;
    int free_flags = 0;
    // Free groups are linked through OSFlagWaitList, the field that holds the waiters while a
    // group is in use.
    for (const OS_FLAG_GRP *g = OSFlagFreeList; g != nullptr && free_flags <= OS_MAX_FLAGS;
         g = (const OS_FLAG_GRP *)g->OSFlagWaitList) {
      free_flags++;
      if (g->OSFlagType != OS_EVENT_TYPE_UNUSED) bad << " used group on free list";
    }
    if (free_flags != OS_MAX_FLAGS - kFlags) bad << " free groups " << free_flags;
  }

  // Units and messages: nothing lost, nothing duplicated.
  void CheckAccounts(std::ostringstream &bad) {
    for (int i = 0; i < kSems; i++) {
      const SemSlot &s = sems_[i];
      long held = s.ev->OSEventCnt;
      // Units handed to readied tasks that have not run yet.
      for (const Worker &w : workers_) {
        // A worker released by a deletion is skipped because it got no unit. One that was served
        // before the deletion still counts, as the slot's totals continue across the replacement.
        if (!w.alive || w.op != Op::kSemPend || w.slot != i || w.released_by_delete) continue;
        const OS_TCB *t = nullptr;
        for (const OS_TCB *c = OSTCBList; c != nullptr; c = c->OSTCBNext) {
          if (c->OSTCBExtPtr == &w) t = c;
        }
        // The pend is still open but the event pointer is gone, so the unit has left the semaphore
        // without reaching received.
        if (t != nullptr && t->OSTCBEventPtr == nullptr && t != OSTCBCur) held++;
      }
      // With an initial count of 2, one accept and one further post, posted is 3 and received 1,
      // so two units must be in the count or in the hands of readied tasks.
      if (s.posted != s.received + s.dropped + held) {
        bad << " semaphore " << i << " units: posted " << s.posted << " received " << s.received
            << " dropped " << s.dropped << " held " << held;
      }
    }
    std::map<void *, int> seen;
    for (const QueueSlot &q : queues_) {
      for (void *token : Queued(q.ev)) seen[token]++;
    }
    // Messages already handed to a task that has not yet returned from its pend are found in its
    // task block.
    for (const OS_TCB *t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
      if (t->OSTCBMsg != nullptr) seen[t->OSTCBMsg]++;
    }
    // Both the tokens and their multiplicities must agree. A missing copy shows as a lower count,
    // and a message received twice is caught earlier, in Consume.
    if (seen != outstanding_) {
      bad << " messages: " << seen.size() << " tokens held, " << outstanding_.size()
          << " outstanding";
    }
  }

  // All tasks and interrupts draw from this one generator, so adding, removing or reordering a
  // draw changes everything that follows for a given seed.
  std::mt19937 rng_;
  std::uint32_t seed_;
  long steps_;
  long step_ = 0;
  bool failed_ = false;
  uintptr_t last_token_ = 0;
  std::map<void *, int> outstanding_;  // token -> deliveries not yet received
  // The task stacks lie inside these records, so the object must stay in place for as long as the
  // kernel runs.
  Worker workers_[kWorkers];
  SemSlot sems_[kSems];
  QueueSlot queues_[kQueues];
  FlagSlot flags_[kFlags];
  OS_STK sup_stack_[kStkWords];
};

TEST(KernelStress, RandomServiceMixKeepsEveryInvariant) {
  std::optional<std::uint64_t> steps, one_seed;
  if (!test_support::ReadEnvNumber("STRESS_STEPS", steps, 1, 1'000'000'000) ||
      !test_support::ReadEnvNumber("STRESS_SEED", one_seed, 0, UINT32_MAX))
    return;
  std::vector<std::uint32_t> seeds = {1, 2, 3, 0xC0FFEE, 20240601};
  if (one_seed) seeds = {static_cast<std::uint32_t>(*one_seed)};
  for (std::uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with STRESS_SEED=" + std::to_string(seed) + ")");
    // Allocated on the heap because the object contains the stacks of all the tasks. A new one per
    // seed starts with empty accounts.
    auto stress = std::make_unique<Stress>(seed, static_cast<long>(steps.value_or(20000)));
    stress->Run();
    // Later seeds are skipped after a failure, so the output ends with the seed to replay.
    if (stress->failed()) break;
  }
}

}  // namespace
