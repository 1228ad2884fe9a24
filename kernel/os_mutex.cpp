// Mutual-exclusion semaphores with priority inheritance: an event control block of type
// OS_EVENT_TYPE_MUTEX whose OSEventPtr is the owning task (null while free) and whose
// OSEventCnt is its priority inheritance priority (PIP), given at creation.
//
// Each priority holds one task, so an owner cannot simply take a waiter's priority: the
// waiter is there. Instead the mutex reserves its PIP in OSTCBPrioTbl (the reserved marker)
// for as long as it exists, and the PIP must be higher than every task that uses the mutex
// (a pend or accept by a task at or above it is refused with OS_PRIO_INVALID). When a task
// above the owner's own priority waits, the owner moves to the PIP, where nothing that uses
// the mutex and nothing between the owner and the PIP can preempt it; its own priority keeps
// the reserved marker meanwhile, so no creation or priority change takes it. Releasing the
// mutex moves the owner back and hands the mutex to the highest-priority waiter, which is
// raised in turn if a waiter above it remains.
//
// A task may hold several mutexes. It runs at the highest PIP it is entitled to (one per held
// mutex that a task above its own priority has waited on), else at its own priority; that
// set is kept per task below, so every step is constant time. Limits: the entitlement is
// kept until the mutex is released, even when the waiter that earned it timed out, was
// deleted or was moved down (the owner runs raised a little longer, never too low);
// inheritance is one level deep (an owner raised while it waits on a second mutex does not
// pass the raise on to that mutex's owner); and a raised owner is found at the PIP, so
// services that name it by its own priority find the reserved marker (OS_PRIO_SELF still
// names it). A task that owns a mutex is neither deleted nor moved (OS_ERR_TASK_OWNS_MUTEX):
// what the mutex guards may be half changed, and its return priority is recorded here.
//
// Every service does its work in one critical section and then calls OS_Sched once. Only
// tasks create, delete, pend, accept and post: an interrupt has no task to own the mutex.
#include "os.h"
#include "os_rdy.h"

#if OS_MUTEX_EN > 0

// What the kernel knows of a task's mutexes, by its block's index in OSTCBTbl: how many it
// owns, its own priority while it owns any, and, as a priority bitmap, the PIPs it is
// entitled to. A task with none held has an empty set, so a reused block starts clean.
typedef struct os_mutex_task {
  INT8U OSHeld;
  INT8U OSBasePrio;
  INT8U OSPipGrp;
  INT8U OSPipTbl[OS_EVENT_TBL_SIZE];
} OS_MUTEX_TASK;

static OS_MUTEX_TASK OSMutexTask[OS_MAX_TASKS + OS_N_SYS_TASKS];

OS_INLINE OS_MUTEX_TASK *OS_MutexTaskOf(const OS_TCB *ptcb) {
  return &OSMutexTask[ptcb - OSTCBTbl];
}

OS_INLINE INT8U OS_MutexPip(const OS_EVENT *pevent) { return (INT8U)pevent->OSEventCnt; }

void OS_MutexInit(void) { OS_MemClr((INT8U *)&OSMutexTask[0], sizeof(OSMutexTask)); }

// The task's own priority: where it returns when it is entitled to no PIP.
OS_INLINE INT8U OS_MutexBasePrio(OS_TCB *ptcb) {
  OS_MUTEX_TASK *pm = OS_MutexTaskOf(ptcb);
  return (pm->OSHeld > 0) ? pm->OSBasePrio : ptcb->OSTCBPrio;
}

// Moves ptcb to prio, which is its own priority or a PIP it is entitled to. The slot it
// leaves keeps the reserved marker: it is its own priority, held for its return, or another
// mutex's PIP.
static void OS_MutexMoveTask(OS_TCB *ptcb, INT8U prio) {
  OSTCBPrioTbl[ptcb->OSTCBPrio] = OS_TCB_RESERVED;
  OSTCBPrioTbl[prio] = ptcb;
  OS_TaskPrioMove(ptcb, prio);
}

// The owner of pevent is entitled to its PIP once a task above the owner's own priority
// waits on it (waiter_prio), and moves there unless it already runs higher.
static void OS_MutexInherit(OS_EVENT *pevent, INT8U waiter_prio) {
  OS_TCB *powner = (OS_TCB *)pevent->OSEventPtr;
  OS_MUTEX_TASK *pm = OS_MutexTaskOf(powner);
  INT8U pip = OS_MutexPip(pevent);

  if (waiter_prio >= pm->OSBasePrio) {
    return;
  }
  OS_BitSet(&pm->OSPipGrp, pm->OSPipTbl, (INT8U)(pip >> 3), OSMapTbl[pip & 0x07],
            OSMapTbl[pip >> 3]);
  if (pip < powner->OSTCBPrio) {
    OS_MutexMoveTask(powner, pip);
  }
}

// ptcb becomes the owner of the free pevent; waiters still listed raise it.
static void OS_MutexTake(OS_EVENT *pevent, OS_TCB *ptcb) {
  OS_MUTEX_TASK *pm = OS_MutexTaskOf(ptcb);

  if (pm->OSHeld == 0) {
    pm->OSBasePrio = ptcb->OSTCBPrio;
  }
  pm->OSHeld++;
  pevent->OSEventPtr = ptcb;
  if (pevent->OSEventGrp != 0) {
    OS_MutexInherit(pevent, (INT8U)OS_PrioHighest(pevent->OSEventGrp, pevent->OSEventTbl));
  }
}

// The owner gives pevent up (post or deletion): it loses that mutex's PIP and runs at the
// highest PIP it is still entitled to, else at its own priority.
static void OS_MutexGiveUp(OS_EVENT *pevent) {
  OS_TCB *powner = (OS_TCB *)pevent->OSEventPtr;
  OS_MUTEX_TASK *pm = OS_MutexTaskOf(powner);
  INT8U pip = OS_MutexPip(pevent);
  INT8U prio = pm->OSBasePrio;

  pm->OSHeld--;
  OS_BitClear(&pm->OSPipGrp, pm->OSPipTbl, (INT8U)(pip >> 3), OSMapTbl[pip & 0x07],
              OSMapTbl[pip >> 3]);
  if (pm->OSPipGrp != 0) {
    prio = (INT8U)OS_PrioHighest(pm->OSPipGrp, pm->OSPipTbl);
  }
  if (prio != powner->OSTCBPrio) {
    OS_MutexMoveTask(powner, prio);
  }
  pevent->OSEventPtr = nullptr;
}

// Refusals shared by pend and accept, in the caller's critical section: a task at or above
// the PIP could not be outrun by a raised owner, and the owner would wait for itself.
OS_INLINE INT8U OS_MutexCheckCaller(const OS_EVENT *pevent) {
  if (OS_MutexBasePrio(OSTCBCur) <= OS_MutexPip(pevent)) {
    return OS_PRIO_INVALID;
  }
  if (pevent->OSEventPtr == OSTCBCur) {
    return OS_ERR_TASK_OWNS_MUTEX;
  }
  return OS_NO_ERR;
}

OS_EVENT *OSMutexCreate(INT8U pip, INT8U *err) {
  OS_CPU_SR cpu_sr;

  if (OSIntNesting > 0) {
    *err = OS_ERR_CREATE_ISR;
    return nullptr;
  }
  if (pip > OS_LOWEST_PRIO) {  // OSTCBPrioTbl has no entry for it
    *err = OS_PRIO_INVALID;
    return nullptr;
  }
  // The PIP is claimed first, as a task creation claims its priority, and given back if no
  // block is free.
  OS_ENTER_CRITICAL();
  {
    if (OSTCBPrioTbl[pip] != nullptr) {
      OS_EXIT_CRITICAL();
      *err = OS_PRIO_EXIST;
      return nullptr;
    }
    OSTCBPrioTbl[pip] = OS_TCB_RESERVED;
  }
  OS_EXIT_CRITICAL();
  OS_EVENT *pevent = OS_EventAlloc(OS_EVENT_TYPE_MUTEX);
  if (pevent == nullptr) {
    OS_ENTER_CRITICAL();
    OSTCBPrioTbl[pip] = nullptr;
    OS_EXIT_CRITICAL();
    *err = OS_ERR_PEVENT_NULL;
    return nullptr;
  }
  pevent->OSEventCnt = pip;  // still private to this call
  *err = OS_NO_ERR;
  return pevent;
}

// Waiters readied by OS_DEL_ALWAYS do not get the mutex: their pends return
// OS_ERR_EVENT_TYPE. An owner gives the mutex up as by a post, and a later post of its own
// is refused as one on a block of another type.
OS_EVENT *OSMutexDel(OS_EVENT *pevent, INT8U opt, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code;

  if (OSIntNesting > 0) {
    *err = OS_ERR_DEL_ISR;
    return pevent;
  }
  if (pevent->OSEventType != OS_EVENT_TYPE_MUTEX) {
    *err = OS_ERR_EVENT_TYPE;
    return pevent;
  }
  OS_ENTER_CRITICAL();
  {
    code = OS_EventDelWaiters(pevent, opt, OS_STAT_MUTEX);
    if (code != OS_NO_ERR) {
      OS_EXIT_CRITICAL();
      *err = code;
      return pevent;
    }
    if (pevent->OSEventPtr != nullptr) {
      OS_MutexGiveUp(pevent);
    }
    OSTCBPrioTbl[OS_MutexPip(pevent)] = nullptr;  // nobody runs there any more
    OS_EventFree(pevent);
  }
  OS_EXIT_CRITICAL();
  OS_Sched();
  *err = OS_NO_ERR;
  return nullptr;
}

// A pend that would wait with the scheduler locked is refused with OS_ERR_PEND_ISR, as the
// semaphore's is. A time-out leaves the owner raised until it posts.
void OSMutexPend(OS_EVENT *pevent, INT16U timeout, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code;

  if (OSIntNesting > 0) {
    *err = OS_ERR_PEND_ISR;
    return;
  }
  if (pevent->OSEventType != OS_EVENT_TYPE_MUTEX) {
    *err = OS_ERR_EVENT_TYPE;
    return;
  }
  OS_ENTER_CRITICAL();
  {
    code = OS_MutexCheckCaller(pevent);
    if (code == OS_NO_ERR && pevent->OSEventPtr == nullptr) {
      OS_MutexTake(pevent, OSTCBCur);
    } else if (code == OS_NO_ERR && OSLockNesting > 0) {
      code = OS_ERR_PEND_ISR;
    } else if (code == OS_NO_ERR) {
      OS_MutexInherit(pevent, OSTCBCur->OSTCBPrio);
      OSTCBCur->OSTCBStat |= OS_STAT_MUTEX;
      OSTCBCur->OSTCBPendTO = FALSE;
      OSTCBCur->OSTCBDly = timeout;
      OS_EventTaskWait(pevent);
      OS_EXIT_CRITICAL();
      OS_Sched();
      // Running again: a post made this task the owner and readied it, or a deletion
      // readied it without, or the time-out ended the wait and left it on the list.
      OS_ENTER_CRITICAL();
      if (OSTCBCur->OSTCBPendTO == TRUE) {
        OS_EventTO(pevent);
        code = OS_TIMEOUT;
      } else if (pevent->OSEventType != OS_EVENT_TYPE_MUTEX || pevent->OSEventPtr != OSTCBCur) {
        code = OS_ERR_EVENT_TYPE;
      }
      OSTCBCur->OSTCBEventPtr = nullptr;
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
}

// TRUE when the caller now owns the mutex; FALSE with OS_NO_ERR when another task does.
BOOLEAN OSMutexAccept(OS_EVENT *pevent, INT8U *err) {
  OS_CPU_SR cpu_sr;
  BOOLEAN taken = FALSE;
  INT8U code;

  if (OSIntNesting > 0) {
    *err = OS_ERR_PEND_ISR;
    return FALSE;
  }
  if (pevent->OSEventType != OS_EVENT_TYPE_MUTEX) {
    *err = OS_ERR_EVENT_TYPE;
    return FALSE;
  }
  OS_ENTER_CRITICAL();
  {
    code = OS_MutexCheckCaller(pevent);
    if (code == OS_NO_ERR && pevent->OSEventPtr == nullptr) {
      OS_MutexTake(pevent, OSTCBCur);
      taken = TRUE;
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
  return taken;
}

// Only the owner posts. The mutex goes to the highest-priority waiter, which then runs
// before the post returns if it is above the poster's own priority.
INT8U OSMutexPost(OS_EVENT *pevent) {
  OS_CPU_SR cpu_sr;
  INT8U prio;

  if (OSIntNesting > 0) {
    return OS_ERR_POST_ISR;
  }
  if (pevent->OSEventType != OS_EVENT_TYPE_MUTEX) {
    return OS_ERR_EVENT_TYPE;
  }
  OS_ENTER_CRITICAL();
  {
    if (pevent->OSEventPtr != OSTCBCur) {
      OS_EXIT_CRITICAL();
      return OS_ERR_NOT_MUTEX_OWNER;
    }
    OS_MutexGiveUp(pevent);
    if (pevent->OSEventGrp != 0) {
      prio = OS_EventTaskRdy(pevent, nullptr, OS_STAT_MUTEX);
      OS_MutexTake(pevent, OSTCBPrioTbl[prio]);
    }
  }
  OS_EXIT_CRITICAL();
  OS_Sched();
  return OS_NO_ERR;
}

INT8U OSMutexQuery(OS_EVENT *pevent, OS_MUTEX_DATA *p_mutex_data) {
  OS_CPU_SR cpu_sr;

  if (pevent->OSEventType != OS_EVENT_TYPE_MUTEX) {
    return OS_ERR_EVENT_TYPE;
  }
  OS_ENTER_CRITICAL();
  {
    OS_TCB *powner = (OS_TCB *)pevent->OSEventPtr;
    OS_EventWaitListGet(pevent, &p_mutex_data->OSEventGrp, p_mutex_data->OSEventTbl);
    p_mutex_data->OSValue = (powner == nullptr) ? TRUE : FALSE;
    p_mutex_data->OSOwnerPrio = (powner == nullptr) ? OS_MUTEX_NO_OWNER : powner->OSTCBPrio;
    p_mutex_data->OSMutexPIP = OS_MutexPip(pevent);
  }
  OS_EXIT_CRITICAL();
  return OS_NO_ERR;
}

BOOLEAN OS_MutexOwnsAny(OS_TCB *ptcb) { return (OS_MutexTaskOf(ptcb)->OSHeld > 0) ? TRUE : FALSE; }

// A waiter moved above the owner's own priority raises the owner, as if it had begun to
// wait there; above the PIP it could no longer be outrun.
INT8U OS_MutexTaskPrio(OS_TCB *ptcb, INT8U newprio) {
  if (OS_MutexOwnsAny(ptcb) == TRUE) {
    return OS_ERR_TASK_OWNS_MUTEX;
  }
  if ((ptcb->OSTCBStat & OS_STAT_MUTEX) != 0) {
    if (newprio <= OS_MutexPip(ptcb->OSTCBEventPtr)) {
      return OS_PRIO_INVALID;
    }
    OS_MutexInherit(ptcb->OSTCBEventPtr, newprio);
  }
  return OS_NO_ERR;
}

#endif
