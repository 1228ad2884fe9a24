// Seeded randomised stress test of the whole kernel on the host port.
//
// Worker tasks take turns drawing the next action from one shared generator: pends, posts
// and accepts on semaphores, queues and flag groups (always with time-outs), suspension,
// resumption, priority changes, deletion requests, task creation and deletion, object
// deletion and re-creation, delays, scheduler locks and simulated interrupts that post or
// tick. Workers also take mutexes (pend with and without time-out, accept, nested), hold
// them for a few of their own actions and post them; the test's model says who owns each
// mutex and which PIP each owner is entitled to, and so predicts every mutex call's result
// and the refusals of OSTaskDel and OSTaskChangePrio for owners. After every action an
// invariant checker walks the kernel's structures and the test's own accounting of
// semaphore units, queued messages and mutex owners, and checks that no task runs while a
// task above it waits on a mutex held by a ready task below it. The host port runs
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
#include "os_rdy.h"  // OS_MutexOwnsAny: the held count is the kernel's own, file-local

namespace {

constexpr int kWorkers = 12;  // worker records (at most this many alive)
// The mutexes' PIPs are drawn from 0..kPipBand-1, above every worker, as the protocol needs.
constexpr INT8U kPipBand = 5;
constexpr INT8U kTopPrio = kPipBand;  // workers live in kTopPrio..kLowPrio
constexpr INT8U kLowPrio = kTopPrio + 39;
constexpr INT8U kSupervisorPrio = 61;
constexpr int kSems = 3;
constexpr int kQueues = 3;
constexpr int kFlags = 2;
constexpr int kMutexes = 3;
constexpr INT16U kQueueSizes[kQueues] = {0, 1, 4};
constexpr INT32U kStkWords = 256;

enum class Op { kNone, kSemPend, kQPend, kFlagPend, kMutexPend };

struct Worker {
  bool alive = false;
  Op op = Op::kNone;
  int slot = 0;        // object slot of the pending operation
  OS_FLAGS flags = 0;  // flag pend: requested flags and wait type
  INT8U wait_type = 0;
  bool released_by_delete = false;  // the object was deleted under the wait
  OS_TCB *tcb = nullptr;            // from its first run on
  INT8U own_prio = 0;               // its own priority while it owns a mutex (it cannot move then)
  OS_STK stack[kStkWords];
};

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

// The model of a mutex: its owner, whether the owner is entitled to the PIP (a task above
// the owner's own priority has waited since it took the mutex), and how many more of its own
// actions the owner holds it.
struct MutexSlot {
  OS_EVENT *ev = nullptr;
  INT8U pip = 0;
  Worker *owner = nullptr;
  bool entitled = false;
  int hold = 0;
};

class Stress;
Stress *g_stress = nullptr;  // the running scenario, for the task entry functions

class Stress {
 public:
  Stress(std::uint32_t seed, long steps) : rng_(seed), seed_(seed), steps_(steps) {}

  void Run() {
    g_stress = this;
    host::Boot();
    for (int i = 0; i < kSems; i++) CreateSem(i);
    for (int i = 0; i < kQueues; i++) CreateQueue(i);
    for (int i = 0; i < kFlags; i++) CreateFlag(i);
    for (int i = 0; i < kMutexes; i++) CreateMutex(i);
    for (int i = 0; i < 8; i++) SpawnWorker();
    EXPECT_EQ(OSTaskCreateExt(SupervisorMain, nullptr, &sup_stack_[kStkWords - 1], kSupervisorPrio,
                              kSupervisorPrio, &sup_stack_[0], kStkWords, nullptr, 0),
              OS_NO_ERR);
    // Ticks come from the idle task whenever every task waits. Each tick wakes the
    // supervisor, which counts a step, so running out of idle ticks means a stall.
    const host::End end = host::Start((unsigned)(2 * steps_ + 100));
    EXPECT_EQ(end, host::End::kStopped);
    EXPECT_TRUE(failed_ || step_ >= steps_) << "stopped after " << step_ << " steps";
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
  INT16U Timeout() { return (INT16U)(1 + Pick(6)); }

  void Fail(const std::string &what) {
    if (!failed_) {
      ADD_FAILURE() << "seed " << seed_ << " step " << step_ << ": " << what;
      failed_ = true;
    }
  }

  // Ends the scenario once enough actions ran or something failed; never returns then.
  void EndOfStep(const char *what) {
    Check(what);
    step_++;
    if (failed_ || step_ >= steps_) {
      for (;;) host::Stop();
    }
  }

  void *NewToken() { return reinterpret_cast<void *>(static_cast<uintptr_t>(++last_token_) << 4); }

  void Deliver(void *token, int n) { outstanding_[token] += n; }

  void Consume(void *token, const char *what) {
    auto it = outstanding_.find(token);
    if (it == outstanding_.end() || it->second <= 0) {
      Fail(std::string(what) + ": message received that is not outstanding");
      return;
    }
    if (--it->second == 0) outstanding_.erase(it);
  }

  static int Popcount(const OS_EVENT *ev) {
    int n = 0;
    for (int y = 0; y < OS_EVENT_TBL_SIZE; y++) n += (int)std::bitset<8>(ev->OSEventTbl[y]).count();
    return n;
  }

  static std::string Err(const char *call, INT8U got, INT8U want) {
    return std::string(call) + " returned " + std::to_string(got) + ", expected " +
           std::to_string(want);
  }

  // The worker whose action this is (interrupts run inside one).
  static Worker *Current() { return static_cast<Worker *>(OSTCBCur->OSTCBExtPtr); }

  Worker *WorkerAt(INT8U prio) {
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) return nullptr;
    return static_cast<Worker *>(ptcb->OSTCBExtPtr);
  }

  // A random priority of the worker band: taken or free, as the action needs.
  INT8U RandomWorkerPrio(bool taken) {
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

  // At a random free PIP; sometimes first at another mutex's, which is refused.
  void CreateMutex(int i) {
    INT8U err;
    INT8U pip;
    do {
      pip = (INT8U)Pick(kPipBand);
    } while (OSTCBPrioTbl[pip] != nullptr);
    const MutexSlot &other = mutexes_[Pick(kMutexes)];
    if (&other != &mutexes_[i] && other.ev != nullptr && Chance(30)) {
      if (OSMutexCreate(other.pip, &err) != nullptr || err != OS_PRIO_EXIST) {
        return Fail(Err("OSMutexCreate at a taken PIP", err, OS_PRIO_EXIST));
      }
    }
    mutexes_[i] = MutexSlot{};
    mutexes_[i].ev = OSMutexCreate(pip, &err);
    mutexes_[i].pip = pip;
    if (mutexes_[i].ev == nullptr) Fail(Err("OSMutexCreate", err, OS_NO_ERR));
  }

  // Marks every task in an event's wait list as released by the deletion to come.
  void MarkEventWaiters(const OS_EVENT *ev) {
    for (int prio = 0; prio <= OS_LOWEST_PRIO; prio++) {
      if (Waits(ev, (INT8U)prio)) {
        if (Worker *w = WorkerAt((INT8U)prio)) w->released_by_delete = true;
      }
    }
  }

  // Under the scheduler lock, so that the tasks readied by the deletion run only once the
  // slot holds its new object.
  void DeleteAndRecreate() {
    OSSchedLock();
    DeleteAndRecreateLocked();
    OSSchedUnlock();
  }

  void DeleteAndRecreateLocked() {
    INT8U err;
    switch (Pick(4)) {
      case 0: {
        int i = (int)Pick(kSems);
        MarkEventWaiters(sems_[i].ev);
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
        DropQueued(queues_[i].ev);
        if (OSQDel(queues_[i].ev, OS_DEL_ALWAYS, &err) != nullptr || err != OS_NO_ERR) {
          return Fail("OSQDel failed");
        }
        CreateQueue(i);
        break;
      }
      case 2:
        DeleteAndRecreateMutex();
        break;
      default: {
        int i = (int)Pick(kFlags);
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

  // OS_DEL_NO_PEND is refused while a task is listed (a timed-out one too, until it runs);
  // OS_DEL_ALWAYS readies them without the mutex. The owner gives it up either way.
  void DeleteAndRecreateMutex() {
    const int i = (int)Pick(kMutexes);
    MutexSlot &m = mutexes_[i];
    const INT8U opt = Chance(50) ? OS_DEL_NO_PEND : OS_DEL_ALWAYS;
    const bool listed = m.ev->OSEventGrp != 0;
    const INT8U want = (opt == OS_DEL_NO_PEND && listed) ? OS_ERR_TASK_WAITING : OS_NO_ERR;
    if (want == OS_NO_ERR) {
      MarkEventWaiters(m.ev);
      // Handed the mutex by a post but not yet back from its pend: that pend fails too.
      if (m.owner != nullptr && m.owner->op == Op::kMutexPend && m.owner->slot == i) {
        m.owner->released_by_delete = true;
      }
    }
    INT8U err;
    OS_EVENT *left = OSMutexDel(m.ev, opt, &err);
    if (err != want || (left == nullptr) != (want == OS_NO_ERR)) {
      return Fail(Err("OSMutexDel", err, want));
    }
    if (want == OS_NO_ERR) CreateMutex(i);  // the owner, if any, owns nothing there now
  }

  // Messages in a queue's ring, oldest first.
  static std::vector<void *> Queued(const OS_EVENT *ev) {
    const OS_Q *pq = (const OS_Q *)ev->OSEventPtr;
    std::vector<void *> out;
    void **p = pq->OSQOut;
    for (INT16U i = 0; i < pq->OSQEntries; i++) {
      out.push_back(*p++);
      if (p == pq->OSQEnd) p = pq->OSQStart;
    }
    return out;
  }

  void DropQueued(const OS_EVENT *ev) {
    for (void *token : Queued(ev)) Consume(token, "drop");
  }

  // ---- Tasks ------------------------------------------------------------------------------

  void SpawnWorker() {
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
    if (ptcb->OSTCBMsg != nullptr) Consume(ptcb->OSTCBMsg, "bury");
    if (w->op == Op::kSemPend && !w->released_by_delete && ptcb->OSTCBEventPtr == nullptr) {
      sems_[w->slot].dropped++;
    }
    w->alive = false;
  }

  // What OSTaskDel and OSTaskChangePrio answer for the task at prio (OS_PRIO_SELF: the
  // caller) as far as mutexes go: a raised owner's own priority holds the reserved marker,
  // and an owner is neither deleted nor moved.
  INT8U MutexRefusal(INT8U prio) {
    const OS_TCB *t = (prio == OS_PRIO_SELF) ? OSTCBCur : OSTCBPrioTbl[prio];
    // Null only if the kernel lost the marker there, which the check reports.
    if (t == OS_TCB_RESERVED || t == nullptr) return OS_TASK_NOT_EXIST;
    const Worker *w = static_cast<const Worker *>(t->OSTCBExtPtr);
    return (w != nullptr && Held(w) > 0) ? OS_ERR_TASK_OWNS_MUTEX : OS_NO_ERR;
  }

  void DeleteTask(INT8U prio) {
    if (OSTCBPrioTbl[prio] == OSTCBCur) return;
    const INT8U want = MutexRefusal(prio);
    if (want == OS_NO_ERR) Bury(WorkerAt(prio), OSTCBPrioTbl[prio]);
    const INT8U res = OSTaskDel(prio);
    if (res != want) Fail(Err("OSTaskDel", res, want));
  }

  void DeleteWorker() {
    INT8U prio = RandomWorkerPrio(true);
    if (prio != 0xFF) DeleteTask(prio);
  }

  // A waiter moved above its mutex owner's own priority entitles the owner to the PIP; the
  // model notes it first, since the raised owner may run inside the call.
  void ChangePrio(INT8U from, INT8U to) {
    const INT8U want = MutexRefusal(from);
    const OS_TCB *t = (from == OS_PRIO_SELF) ? OSTCBCur : OSTCBPrioTbl[from];
    if (want == OS_NO_ERR && (t->OSTCBStat & OS_STAT_MUTEX) != 0) {
      MutexSlot &m = mutexes_[static_cast<const Worker *>(t->OSTCBExtPtr)->slot];
      if (m.owner != nullptr && to < m.owner->own_prio) m.entitled = true;
    }
    const INT8U res = OSTaskChangePrio(from, to);
    if (res != want) Fail(Err("OSTaskChangePrio", res, want));
  }

  // Counted as a step before it happens, since the call does not come back; an owner's is
  // refused and it goes on.
  void DeleteSelf(Worker *w, const char *what) {
    if (Held(w) > 0) {
      const INT8U res = OSTaskDel(OS_PRIO_SELF);
      if (res != OS_ERR_TASK_OWNS_MUTEX) {
        Fail(Err("OSTaskDel(OS_PRIO_SELF) by an owner", res, OS_ERR_TASK_OWNS_MUTEX));
      }
      return;
    }
    EndOfStep(what);
    Bury(w, OSTCBCur);
    OSTaskDel(OS_PRIO_SELF);
    Fail("OSTaskDel(OS_PRIO_SELF) returned");
    for (;;) host::Stop();
  }

  // ---- Mutexes ------------------------------------------------------------------------------

  int Held(const Worker *w) const {
    int n = 0;
    for (const MutexSlot &m : mutexes_) n += (m.owner == w) ? 1 : 0;
    return n;
  }

  // Where an owner runs: at the highest PIP it is entitled to, else at its own priority.
  INT8U ExpectedPrio(const Worker *w) const {
    INT8U prio = w->own_prio;
    for (const MutexSlot &m : mutexes_) {
      if (m.owner == w && m.entitled && m.pip < prio) prio = m.pip;
    }
    return prio;
  }

  // w becomes the owner, of a free mutex or handed over by a post (noted while w is still
  // listed): entitled at once if another listed task is above w's own priority.
  void Take(MutexSlot &m, Worker *w) {
    if (Held(w) == 0) w->own_prio = w->tcb->OSTCBPrio;
    m.owner = w;
    m.entitled = false;
    for (int p = 0; p < w->own_prio; p++) {
      if (p != w->tcb->OSTCBPrio && Waits(m.ev, (INT8U)p)) m.entitled = true;
    }
    m.hold = 2 + (int)Pick(7);
  }

  static INT8U HighestListed(const OS_EVENT *ev) {
    for (int p = 0; p < OS_LOWEST_PRIO; p++) {
      if (Waits(ev, (INT8U)p)) return (INT8U)p;
    }
    return 0xFF;
  }

  // The first of w's mutexes whose hold has run out, counting this action.
  MutexSlot *DueMutex(const Worker *w) {
    for (MutexSlot &m : mutexes_) {
      if (m.owner == w && --m.hold <= 0) return &m;
    }
    return nullptr;
  }

  // The model hands the mutex over first: the new owner may run inside the post.
  void PostMutex(MutexSlot &m) {
    m.owner = nullptr;
    m.entitled = false;
    const INT8U next = HighestListed(m.ev);
    if (next != 0xFF) Take(m, WorkerAt(next));
    const INT8U res = OSMutexPost(m.ev);
    if (res != OS_NO_ERR) Fail(Err("OSMutexPost by the owner", res, OS_NO_ERR));
  }

  void AcceptMutex(Worker *w, MutexSlot &m) {
    const bool free = m.owner == nullptr;
    const INT8U want = (m.owner == w) ? OS_ERR_TASK_OWNS_MUTEX : OS_NO_ERR;
    INT8U err;
    const BOOLEAN got = OSMutexAccept(m.ev, &err);
    if (err != want || (got == TRUE) != free) {
      return Fail(Err(got ? "OSMutexAccept (taken)" : "OSMutexAccept (not taken)", err, want));
    }
    if (free) Take(m, w);
  }

  // A pend or accept on a random mutex; a pend on a taken one waits, with or without a
  // time-out. An owner takes more only when they are free: inheritance is one level deep (an
  // owner raised while it waits does not raise the owner it waits for, a documented limit),
  // so a waiting owner would break the checks.
  void PendMutex(Worker *w) {
    const int i = (int)Pick(kMutexes);
    MutexSlot &m = mutexes_[i];
    const bool other_owns = m.owner != nullptr && m.owner != w;
    if (Chance(30) || (other_owns && Held(w) > 0)) return AcceptMutex(w, m);
    const INT16U timeout = Chance(30) ? 0 : Timeout();
    INT8U err;
    if (!other_owns) {
      const INT8U want = (m.owner == w) ? OS_ERR_TASK_OWNS_MUTEX : OS_NO_ERR;
      OSMutexPend(m.ev, timeout, &err);
      if (err != want) return Fail(Err("OSMutexPend", err, want));
      if (want == OS_NO_ERR) Take(m, w);
      return;
    }
    w->op = Op::kMutexPend;
    w->slot = i;
    w->released_by_delete = false;
    if (w->tcb->OSTCBPrio < m.owner->own_prio) m.entitled = true;  // the owner runs inside
    OSMutexPend(m.ev, timeout, &err);
    w->op = Op::kNone;
    if (w->released_by_delete) {
      if (err != OS_ERR_EVENT_TYPE)
        Fail(Err("OSMutexPend on a deleted mutex", err, OS_ERR_EVENT_TYPE));
    } else if (err == OS_NO_ERR) {
      if (mutexes_[i].owner != w) Fail("OSMutexPend returned OS_NO_ERR but the post handed it on");
    } else if (err == OS_TIMEOUT) {
      if (timeout == 0) Fail("OSMutexPend without a time-out timed out");
      if (mutexes_[i].owner == w) Fail("OSMutexPend timed out but was handed the mutex");
    } else {
      Fail(Err("OSMutexPend (waited)", err, OS_NO_ERR));
    }
  }

  // From an interrupt every call is refused. A task accepts, posts one it does not own, or,
  // with the scheduler locked, pends on one another task owns, which would wait: refused.
  void MutexCall() {
    MutexSlot &m = mutexes_[Pick(kMutexes)];
    INT8U err;
    INT8U res;
    if (OSIntNesting > 0) {
      switch (Pick(3)) {
        case 0:
          if (OSMutexAccept(m.ev, &err) != FALSE || err != OS_ERR_PEND_ISR) {
            Fail(Err("OSMutexAccept in an interrupt", err, OS_ERR_PEND_ISR));
          }
          break;
        case 1:
          OSMutexPend(m.ev, 0, &err);
          if (err != OS_ERR_PEND_ISR)
            Fail(Err("OSMutexPend in an interrupt", err, OS_ERR_PEND_ISR));
          break;
        default:
          res = OSMutexPost(m.ev);
          if (res != OS_ERR_POST_ISR)
            Fail(Err("OSMutexPost in an interrupt", res, OS_ERR_POST_ISR));
      }
      return;
    }
    Worker *w = Current();
    switch (Pick(3)) {
      case 0:
        AcceptMutex(w, m);
        break;
      case 1:
        if (m.owner != w && (res = OSMutexPost(m.ev)) != OS_ERR_NOT_MUTEX_OWNER) {
          Fail(Err("OSMutexPost by another task", res, OS_ERR_NOT_MUTEX_OWNER));
        }
        break;
      default:
        if (OSLockNesting > 0 && m.owner != nullptr && m.owner != w) {
          OSMutexPend(m.ev, Timeout(), &err);
          if (err != OS_ERR_PEND_ISR)
            Fail(Err("OSMutexPend, scheduler locked", err, OS_ERR_PEND_ISR));
        }
    }
  }

  // OSTaskDel or OSTaskChangePrio aimed at a mutex's owner (where it runs, or its own
  // priority, reserved while it is raised) or at one of its waiters.
  void TaskOnMutex() {
    const MutexSlot &m = mutexes_[Pick(kMutexes)];
    INT8U prio;
    if (m.owner != nullptr && Chance(50)) {
      prio = Chance(50) ? m.owner->tcb->OSTCBPrio : m.owner->own_prio;
    } else {
      INT8U listed[OS_LOWEST_PRIO];
      int n = 0;
      for (int p = 0; p < OS_LOWEST_PRIO; p++) {
        if (Waits(m.ev, (INT8U)p)) listed[n++] = (INT8U)p;
      }
      if (n == 0) return;
      prio = listed[Pick(n)];
    }
    if (Chance(50)) return DeleteTask(prio);
    const INT8U to = RandomWorkerPrio(false);
    if (to != 0xFF) ChangePrio(prio, to);
  }

  // ---- One action of a worker ---------------------------------------------------------------

  void PendSem(Worker *w) {
    int i = (int)Pick(kSems);
    w->op = Op::kSemPend;
    w->slot = i;
    w->released_by_delete = false;
    INT8U err;
    OSSemPend(sems_[i].ev, Timeout(), &err);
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
    w->flags = (OS_FLAGS)(1 + Pick(15));
    w->wait_type = (INT8U)Pick(4);
    const INT8U type = (INT8U)(w->wait_type | (Chance(50) ? OS_FLAG_CONSUME : 0));
    INT8U err;
    OS_FLAGS got = OSFlagPend(flags_[i].grp, w->flags, type, Timeout(), &err);
    if (err == OS_NO_ERR && !w->released_by_delete) {
      const bool all =
          (w->wait_type == OS_FLAG_WAIT_SET_ALL || w->wait_type == OS_FLAG_WAIT_CLR_ALL);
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
    INT8U err;
    switch (Pick(8)) {
      case 0: {
        // Counted first: a waiter readied by the post may run inside it.
        SemSlot &s = sems_[Pick(kSems)];
        s.posted++;
        if (OSSemPost(s.ev) != OS_NO_ERR) s.posted--;
        break;
      }
      case 1: {
        SemSlot &s = sems_[Pick(kSems)];
        if (OSSemAccept(s.ev) > 0) s.received++;
        break;
      }
      case 2:
      case 3: {
        OS_EVENT *ev = queues_[Pick(kQueues)].ev;
        void *token = NewToken();
        const INT8U opt = (INT8U)Pick(4);
        const int waiters = Popcount(ev);
        const int n = (waiters == 0) ? 1 : ((opt & OS_POST_OPT_BROADCAST) ? waiters : 1);
        Deliver(token, n);  // before the post: a readied receiver may run inside it
        INT8U res = OSQPostOpt(ev, token, opt);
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
      case 6:
        MutexCall();
        break;
      default:
        OSFlagAccept(flags_[Pick(kFlags)].grp, (OS_FLAGS)(1 + Pick(15)),
                     (INT8U)(Pick(4) | (Chance(50) ? OS_FLAG_CONSUME : 0)), &err);
    }
  }

  void TaskAction(Worker *self) {
    switch (Pick(10)) {
      case 0: {
        INT8U prio = RandomWorkerPrio(true);
        if (prio != 0xFF) OSTaskSuspend(prio);
        break;
      }
      case 1:
      case 2: {
        INT8U prio = RandomWorkerPrio(true);
        if (prio != 0xFF) {
          const bool reserved = OSTCBPrioTbl[prio] == OS_TCB_RESERVED;  // a raised owner's own
          INT8U res = OSTaskResume(prio);
          if (reserved ? res != OS_TASK_NOT_EXIST
                       : (res != OS_NO_ERR && res != OS_TASK_NOT_SUSPENDED)) {
            Fail("OSTaskResume: " + std::to_string(res));
          }
        }
        break;
      }
      case 3: {
        INT8U from = Chance(30) ? OS_PRIO_SELF : RandomWorkerPrio(true);
        INT8U to = RandomWorkerPrio(false);
        if (from != 0xFF && to != 0xFF) ChangePrio(from, to);
        break;
      }
      case 4: {
        INT8U prio = RandomWorkerPrio(true);
        if (prio != 0xFF) OSTaskDelReq(prio);
        break;
      }
      case 5:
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
      case 8:
        TaskOnMutex();
        break;
      default:
        if (Chance(20)) {
          EndOfStep("self-suspend");
          OSTaskSuspend(OS_PRIO_SELF);  // the supervisor resumes it
        } else if (OSTaskDelReq(OS_PRIO_SELF) == OS_TASK_DEL_REQ) {
          DeleteSelf(self, "delete request");
        }
    }
  }

  void WorkerLoop(Worker *w) {
    w->tcb = OSTCBCur;  // here: a worker above its creator runs inside the creation
    for (;;) {
      if (MutexSlot *m = DueMutex(w)) {
        PostMutex(*m);
        EndOfStep("mutex post");
        continue;
      }
      const unsigned what = Pick(115);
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
      } else if (what < 100) {
        DeleteSelf(w, "self-delete");
      } else {
        PendMutex(w);
      }
      EndOfStep("worker");
    }
  }

  // Runs only when every worker waits: resumes the suspended, replaces the dead. Raised
  // owners run at a PIP, so the suspended are found in the task list, and are resumed only
  // after the walk, since a resumed task may delete others.
  void SupervisorLoop() {
    for (;;) {
      INT8U suspended[OS_LOWEST_PRIO + 1];
      int n = 0;
      for (const OS_TCB *t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
        if ((t->OSTCBStat & OS_STAT_SUSPEND) != 0 && Chance(70)) suspended[n++] = t->OSTCBPrio;
      }
      for (int i = 0; i < n; i++) OSTaskResume(suspended[i]);
      while (OSTaskCtr < 2 + 4) SpawnWorker();
      EndOfStep("supervisor");
      OSTimeDly(1);
    }
  }

  // ---- Invariants -------------------------------------------------------------------------

  void Check(const char *where) {
    std::ostringstream bad;
    CheckTasks(bad);
    CheckEvents(bad);
    CheckFlags(bad);
    CheckMutexes(bad);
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

  static bool Bit(const INT8U *tbl, INT8U prio) { return (tbl[prio >> 3] >> (prio & 7)) & 1; }

  static bool Runnable(const OS_TCB *t) { return t->OSTCBStat == OS_STAT_RDY && t->OSTCBDly == 0; }

  void CheckTasks(std::ostringstream &bad) {
    if (!BitmapConsistent(OSRdyGrp, OSRdyTbl)) bad << " ready group byte";
    int n = 0;
    const OS_TCB *prev = nullptr;
    const OS_TCB *last = nullptr;
    for (const OS_TCB *t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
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
      if (ready != Runnable(t)) bad << " ready bit of " << int(p);
      const INT8U evwait = t->OSTCBStat & (OS_STAT_SEM | OS_STAT_Q | OS_STAT_MUTEX);
      if (evwait != 0 || t->OSTCBEventPtr != nullptr) {
        // Waiting, or timed out and not yet run: in the event's wait list either way.
        const OS_EVENT *ev = t->OSTCBEventPtr;
        if (ev == nullptr) {
          bad << " waiter without event " << int(p);
        } else {
          const INT8U type = (evwait & OS_STAT_SEM) ? OS_EVENT_TYPE_SEM
                             : (evwait & OS_STAT_Q) ? OS_EVENT_TYPE_Q
                                                    : OS_EVENT_TYPE_MUTEX;
          if (evwait != 0 && ev->OSEventType != type) bad << " wait type of " << int(p);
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
      if (p != OS_IDLE_PRIO && p != kSupervisorPrio) {
        const Worker *w = static_cast<const Worker *>(t->OSTCBExtPtr);
        if (w == nullptr || !w->alive) bad << " task without live worker " << int(p);
      }
      prev = t;
      last = t;
    }
    if (last == nullptr || last->OSTCBPrio != OS_IDLE_PRIO) bad << " idle task not last";
    if (n != OSTaskCtr) bad << " OSTaskCtr " << int(OSTaskCtr) << " list " << n;
    int in_table = 0;  // reserved markers: CheckMutexes
    for (const OS_TCB *t : OSTCBPrioTbl) {
      if (t != nullptr && t != OS_TCB_RESERVED) in_table++;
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
      if (s.ev->OSEventCnt > 0 && s.ev->OSEventGrp != 0) bad << " count beside a waiter";
    }
    for (const QueueSlot &q : queues_) {
      if (q.ev->OSEventType != OS_EVENT_TYPE_Q) bad << " queue type";
      CheckEventWaitList(q.ev, bad);
      const OS_Q *pq = (const OS_Q *)q.ev->OSEventPtr;
      if (pq->OSQEntries > pq->OSQSize) bad << " queue overfull";
      if (pq->OSQEntries > 0 && q.ev->OSEventGrp != 0) bad << " message beside a waiter";
      if (pq->OSQSize > 0 && (pq->OSQIn < pq->OSQStart || pq->OSQIn >= pq->OSQEnd ||
                              pq->OSQOut < pq->OSQStart || pq->OSQOut >= pq->OSQEnd)) {
        bad << " queue pointers";
      }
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
        if (t->OSTCBFlagNode != node) bad << " flag node not the task's";
        if (OSTCBPrioTbl[t->OSTCBPrio] != t) bad << " flag node of a dead task";
        prev = node;
      }
    }
  }

  // The mutexes against the model: owners, where they run, the reserved markers (every PIP
  // but where its owner runs, and a raised owner's own priority; no other), the held counts,
  // and that no task runs while a task above it waits on a mutex held by a ready task below.
  void CheckMutexes(std::ostringstream &bad) {
    // Mutex blocks per owner, from the query of every block in use.
    int owned[OS_MAX_TASKS + OS_N_SYS_TASKS] = {};
    int blocks = 0;
    for (OS_EVENT &e : OSEventTbl) {
      if (e.OSEventType != OS_EVENT_TYPE_MUTEX) continue;
      blocks++;
      OS_MUTEX_DATA d;
      OSMutexQuery(&e, &d);
      if (d.OSOwnerPrio == OS_MUTEX_NO_OWNER) continue;
      const OS_TCB *o = (d.OSOwnerPrio <= OS_LOWEST_PRIO) ? OSTCBPrioTbl[d.OSOwnerPrio] : nullptr;
      if (o < &OSTCBTbl[0] || o >= &OSTCBTbl[OS_MAX_TASKS + OS_N_SYS_TASKS]) {
        bad << " mutex owned from priority " << int(d.OSOwnerPrio) << ", where no task is";
      } else {
        owned[o - OSTCBTbl]++;
      }
    }
    if (blocks != kMutexes) bad << " mutex blocks " << blocks;

    bool reserved[OS_LOWEST_PRIO + 1] = {};
    const INT8U cur = OSTCBCur->OSTCBPrio;
    for (int i = 0; i < kMutexes; i++) {
      const MutexSlot &m = mutexes_[i];
      if (m.ev->OSEventType != OS_EVENT_TYPE_MUTEX) {
        bad << " mutex " << i << " type";
        continue;
      }
      CheckEventWaitList(m.ev, bad);
      OS_MUTEX_DATA d;
      OSMutexQuery(m.ev, &d);
      if (d.OSMutexPIP != m.pip) bad << " mutex " << i << " PIP " << int(d.OSMutexPIP);
      const OS_TCB *o = (m.owner != nullptr) ? m.owner->tcb : nullptr;
      const OS_TCB *at_pip = OSTCBPrioTbl[m.pip];
      if (at_pip != OS_TCB_RESERVED && (o == nullptr || at_pip != o)) {
        bad << " mutex " << i << ": its PIP " << int(m.pip)
            << " holds neither the reserved marker nor the owner";
      }
      if (o == nullptr || o->OSTCBPrio != m.pip) reserved[m.pip] = true;
      if (o == nullptr) {
        if (d.OSValue != TRUE)
          bad << " mutex " << i << " owned by " << int(d.OSOwnerPrio) << ", model: free";
        continue;
      }
      if (!m.owner->alive) bad << " mutex " << i << " owned by a dead worker";
      if (d.OSValue != FALSE || d.OSOwnerPrio != o->OSTCBPrio) {
        bad << " mutex " << i << ": owner " << int(d.OSOwnerPrio)
            << ", model: " << int(o->OSTCBPrio);
      }
      const INT8U own = m.owner->own_prio;
      for (int p = 0; p < OS_LOWEST_PRIO; p++) {
        const OS_TCB *t = OSTCBPrioTbl[p];
        if (!Waits(m.ev, (INT8U)p) || t == nullptr || t == OS_TCB_RESERVED ||
            (t->OSTCBStat & OS_STAT_MUTEX) == 0) {
          continue;
        }
        if (p < own && (o->OSTCBPrio > m.pip || OSTCBPrioTbl[own] != OS_TCB_RESERVED)) {
          bad << " mutex " << i << ": " << p << " waits above the owner's own priority " << int(own)
              << ", but the owner runs at " << int(o->OSTCBPrio) << " (PIP " << int(m.pip)
              << ", own slot " << (OSTCBPrioTbl[own] == OS_TCB_RESERVED ? "" : "not ")
              << "reserved)";
        }
        if (p < cur && o->OSTCBPrio > cur && Runnable(o)) {
          bad << " priority inversion: " << int(cur) << " runs while " << p << " waits on mutex "
              << i << ", held by " << int(o->OSTCBPrio) << " (ready)";
        }
      }
    }

    for (const OS_TCB *t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
      const INT8U p = t->OSTCBPrio;
      const Worker *w = (p == OS_IDLE_PRIO || p == kSupervisorPrio)
                            ? nullptr
                            : static_cast<const Worker *>(t->OSTCBExtPtr);
      const int held = (w != nullptr) ? Held(w) : 0;
      if (held != owned[t - OSTCBTbl]) {
        bad << " task " << int(p) << " owns " << owned[t - OSTCBTbl] << " mutexes, model: " << held;
      }
      if ((OS_MutexOwnsAny(const_cast<OS_TCB *>(t)) == TRUE) != (held > 0)) {
        bad << " task " << int(p) << ": the kernel's held count is " << (held > 0 ? "0" : "not 0");
      }
      if (held == 0) continue;
      const INT8U want = ExpectedPrio(w);
      if (p != want) {
        bad << " owner " << int(w->own_prio) << " runs at " << int(p) << ", model: " << int(want);
      }
      if (want != w->own_prio) reserved[w->own_prio] = true;
    }
    for (int p = 0; p <= OS_LOWEST_PRIO; p++) {
      if ((OSTCBPrioTbl[p] == OS_TCB_RESERVED) != reserved[p]) {
        bad << (reserved[p] ? " no reserved marker at " : " reserved marker left at ") << p;
      }
    }
  }

  void CheckFreeLists(std::ostringstream &bad) {
    int free_tcbs = 0;
    for (const OS_TCB *t = OSTCBFreeList; t != nullptr && free_tcbs <= 61; t = t->OSTCBNext) {
      free_tcbs++;
      if (OSTCBPrioTbl[t->OSTCBPrio] == t) bad << " free block still published";
    }
    if (free_tcbs + OSTaskCtr != OS_MAX_TASKS + OS_N_SYS_TASKS)
      bad << " free task blocks " << free_tcbs;
    int free_events = 0;
    for (const OS_EVENT *e = OSEventFreeList; e != nullptr && free_events <= OS_MAX_EVENTS;
         e = (const OS_EVENT *)e->OSEventPtr) {
      free_events++;
      if (e->OSEventType != OS_EVENT_TYPE_UNUSED) bad << " used event on free list";
    }
    if (free_events != OS_MAX_EVENTS - kSems - kQueues - kMutexes)
      bad << " free events " << free_events;
    int free_qs = 0;
    for (const OS_Q *q = OSQFreeList; q != nullptr && free_qs <= OS_MAX_QS; q = q->OSQPtr) {
      free_qs++;
      for (const QueueSlot &s : queues_) {
        if (s.ev->OSEventPtr == q) bad << " queue block both free and used";
      }
    }
    if (free_qs != OS_MAX_QS - kQueues) bad << " free queue blocks " << free_qs;
    int free_flags = 0;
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
        if (!w.alive || w.op != Op::kSemPend || w.slot != i || w.released_by_delete) continue;
        const OS_TCB *t = nullptr;
        for (const OS_TCB *c = OSTCBList; c != nullptr; c = c->OSTCBNext) {
          if (c->OSTCBExtPtr == &w) t = c;
        }
        if (t != nullptr && t->OSTCBEventPtr == nullptr && t != OSTCBCur) held++;
      }
      if (s.posted != s.received + s.dropped + held) {
        bad << " semaphore " << i << " units: posted " << s.posted << " received " << s.received
            << " dropped " << s.dropped << " held " << held;
      }
    }
    std::map<void *, int> seen;
    for (const QueueSlot &q : queues_) {
      for (void *token : Queued(q.ev)) seen[token]++;
    }
    for (const OS_TCB *t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
      if (t->OSTCBMsg != nullptr) seen[t->OSTCBMsg]++;
    }
    if (seen != outstanding_) {
      bad << " messages: " << seen.size() << " tokens held, " << outstanding_.size()
          << " outstanding";
    }
  }

  std::mt19937 rng_;
  std::uint32_t seed_;
  long steps_;
  long step_ = 0;
  bool failed_ = false;
  uintptr_t last_token_ = 0;
  std::map<void *, int> outstanding_;  // token -> deliveries not yet received
  Worker workers_[kWorkers];
  SemSlot sems_[kSems];
  QueueSlot queues_[kQueues];
  FlagSlot flags_[kFlags];
  MutexSlot mutexes_[kMutexes];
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
    auto stress = std::make_unique<Stress>(seed, static_cast<long>(steps.value_or(20000)));
    stress->Run();
    if (stress->failed()) break;
  }
}

}  // namespace
