// Kernel-internal helpers: bitmap operations on the ready list and on event wait lists,
// and steps several services share. Callers hold a critical section or own the block they
// touch; each priority holds one task, so clearing an already clear bit is harmless.
#ifndef OS_RDY_H
#define OS_RDY_H

#include <stddef.h>

#include "os.h"

// The helpers are a few instructions each and on every hot path: forced inline, since at
// -Os the compiler would rather call them out of line and pay the call on every use.
#define OS_INLINE static inline __attribute__((always_inline))

// The name every task, event, flag group and partition has until one is set. A macro, not
// a function on char *: the stores stay on the field, whose alignment the compiler knows,
// so each use compiles as the two stores written out would.
#define OS_NAME_RESET(name) ((name)[0] = '?', (name)[1] = OS_ASCII_NUL)

// An event block's first word: OSEventType in bits 0-7, OSEventGrp in 8-15, OSEventCnt in
// 16-31. One load serves a post's or an accept's type test, waiter test and count, where the
// fields read one by one cost three.
static_assert(offsetof(OS_EVENT, OSEventGrp) == 1 && offsetof(OS_EVENT, OSEventCnt) == 2 &&
                  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "OS_EventHead's layout");
#define OS_HEAD_TYPE(head) ((head)&0xFFu)
#define OS_HEAD_CNT_ONE 0x10000u  // one count in the head's upper half
// Of that type with no waiter: the head's low half is the type alone (one shift, a compare).
#define OS_HEAD_UNWAITED(head, type) (((head) << 16) == ((INT32U)(type) << 16))

typedef INT32U __attribute__((may_alias)) OS_EVENT_HEAD;  // may alias the block's fields

OS_INLINE INT32U OS_EventHead(const OS_EVENT *pevent) {
  return *reinterpret_cast<const OS_EVENT_HEAD *>(pevent);
}

// Stores a head read by OS_EventHead back with a new count; type and group as they were.
OS_INLINE void OS_EventHeadSet(OS_EVENT *pevent, INT32U head) {
  *reinterpret_cast<OS_EVENT_HEAD *>(pevent) = head;
}

// Highest priority (lowest number) whose bit is set in a group byte and its table. In 32
// bits: it is always below 64, and the wider type spares the compiler a truncation.
OS_INLINE INT32U OS_PrioHighest(INT8U grp, const INT8U *tbl) {
  INT32U y = OSUnMapTbl[grp];
  INT32U prio = (y << 3) + OSUnMapTbl[tbl[y]];
  // OSUnMapTbl's entries are 0 to 7: said to the compiler, storing or passing the result as
  // a byte needs no truncation.
  if (prio > OS_LOWEST_PRIO) {
    __builtin_unreachable();
  }
  return prio;
}

// The two bitmap operations, on a group byte and its table at coordinates y, bitx, bity:
// the ready list and every wait list are such bitmaps.
OS_INLINE void OS_BitSet(INT8U *grp, INT8U *tbl, INT8U y, INT8U bitx, INT8U bity) {
  *grp |= bity;
  tbl[y] |= bitx;
}

OS_INLINE void OS_BitClear(INT8U *grp, INT8U *tbl, INT8U y, INT8U bitx, INT8U bity) {
  if ((tbl[y] &= (INT8U)~bitx) == 0) {
    *grp &= (INT8U)~bity;
  }
}

// The same operations at a task's own coordinates, written out: they run on every switch,
// and the unoptimised build pays for every argument passed.
OS_INLINE void OS_RdyInsert(OS_TCB *ptcb) {
  OSRdyGrp |= ptcb->OSTCBBitY;
  OSRdyTbl[ptcb->OSTCBY] |= ptcb->OSTCBBitX;
}

OS_INLINE void OS_RdyRemove(OS_TCB *ptcb) {
  if ((OSRdyTbl[ptcb->OSTCBY] &= (INT8U)~ptcb->OSTCBBitX) == 0) {
    OSRdyGrp &= (INT8U)~ptcb->OSTCBBitY;
  }
}

OS_INLINE void OS_EventWaitRemove(OS_EVENT *pevent, OS_TCB *ptcb) {
  if ((pevent->OSEventTbl[ptcb->OSTCBY] &= (INT8U)~ptcb->OSTCBBitX) == 0) {
    pevent->OSEventGrp &= (INT8U)~ptcb->OSTCBBitY;
  }
}

// Moves a task's coordinates to newprio, carrying its ready bit and, if it is still listed
// there, its bit in the wait list of OSTCBEventPtr (a task the tick has timed out is ready
// and still listed: its pend removes the bit at the stored position). A flag waiter's node
// points at the block itself, so nothing else moves. The running task's OSPrioCur follows,
// so the scheduler compares against the priority it really runs at. OSTCBPrioTbl is the
// caller's.
OS_INLINE void OS_TaskPrioMove(OS_TCB *ptcb, INT8U newprio) {
  INT8U y = (INT8U)(newprio >> 3);
  INT8U bity = OSMapTbl[y];
  INT8U x = (INT8U)(newprio & 0x07);
  INT8U bitx = OSMapTbl[x];
  if ((OSRdyTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0) {
    OS_RdyRemove(ptcb);
    OSRdyGrp |= bity;
    OSRdyTbl[y] |= bitx;
  }
  OS_EVENT *pevent = ptcb->OSTCBEventPtr;
  if (pevent != nullptr && (pevent->OSEventTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0) {
    OS_EventWaitRemove(pevent, ptcb);
    pevent->OSEventGrp |= bity;
    pevent->OSEventTbl[y] |= bitx;
  }
  ptcb->OSTCBPrio = newprio;
  ptcb->OSTCBY = y;
  ptcb->OSTCBX = x;
  ptcb->OSTCBBitY = bity;
  ptcb->OSTCBBitX = bitx;
  if (ptcb == OSTCBCur) {
    OSPrioCur = newprio;
  }
}

// The scheduling point of a post, which interrupt service routines call too: inside one,
// OS_Sched would switch nothing (OSIntExit makes the switch), so it is not called at all.
// OSIntNesting is read outside a critical section: whenever task-level code runs it is 0.
OS_INLINE void OS_SchedAfterPost(void) {
  if (OSIntNesting == 0) {
    OS_Sched();
  }
}

// OS_EventTaskRdy's work (os_core), also written into OS_EventPost so that a post makes one
// call.
// Called only when the event has a waiter. Ends that waiter's wait as a success: clearing
// OSTCBPendTO here also wins over a time-out the tick has already recorded.
OS_INLINE INT8U OS_EventReadyHighest(OS_EVENT *pevent, void *msg, INT8U msk) {
  // The waiter's coordinates, found once and used for both lists, in 32 bits (no
  // truncations); its table byte is read once. Its bits are those its block holds
  // (OSTCBBitX, OSTCBBitY: OSMapTbl's entries for x and y), read through the block's
  // pointer, already in a register, instead of the table's address.
  INT32U y = OSUnMapTbl[pevent->OSEventGrp];
  INT32U row = pevent->OSEventTbl[y];
  INT32U x = OSUnMapTbl[row];
  OS_TCB *ptcb = OSTCBPrioTbl[(y << 3) + x];
  INT32U bity = ptcb->OSTCBBitY;
  INT32U bitx = ptcb->OSTCBBitX;

  row &= ~bitx;
  pevent->OSEventTbl[y] = (INT8U)row;
  if (row == 0) {
    pevent->OSEventGrp &= (INT8U)~bity;
  }
  ptcb->OSTCBDly = 0;
  ptcb->OSTCBEventPtr = nullptr;
  ptcb->OSTCBMsg = msg;
  ptcb->OSTCBPendTO = FALSE;
  INT32U stat = ptcb->OSTCBStat & ~(INT32U)msk;
  ptcb->OSTCBStat = (INT8U)stat;
  if (stat == OS_STAT_RDY) {  // a suspended waiter stays off the ready list
    OS_BitSet(&OSRdyGrp, OSRdyTbl, (INT8U)y, (INT8U)bitx, (INT8U)bity);
  }
  return (INT8U)((y << 3) + x);
}

// The post counterpart of OS_EventPend: readies the highest-priority waiter of pevent
// (there is one) with `msg`, clearing `msk`, inside the caller's critical section whose
// saved state is cpu_sr; leaves the section and schedules. Returns OS_NO_ERR. Out of line
// and file-local: the posts reach it as a tail call (an external function cannot be one
// where the callee might be Thumb code), so their counting path needs no frame.
static inline __attribute__((noinline)) INT8U OS_EventPost(OS_EVENT *pevent, void *msg, INT8U msk,
                                                           OS_CPU_SR cpu_sr) {
  (void)OS_EventReadyHighest(pevent, msg, msk);
  OS_EXIT_CRITICAL();
  OS_SchedAfterPost();
  return OS_NO_ERR;
}

// The pend's rare ends, out of line and cold so that the waiting path keeps fewer
// registers across the switch: leave the caller's section and return null with the code.
static inline __attribute__((noinline, cold)) void *OS_EventPendRefused(INT8U *err,
                                                                        OS_CPU_SR cpu_sr) {
  OS_EXIT_CRITICAL();
  *err = OS_ERR_PEND_ISR;
  return nullptr;
}

static inline __attribute__((noinline, cold)) void *OS_EventPendTimedOut(OS_EVENT *pevent,
                                                                         INT8U *err,
                                                                         OS_CPU_SR cpu_sr) {
  OS_EventTO(pevent);
  OS_EXIT_CRITICAL();
  *err = OS_TIMEOUT;
  return nullptr;
}

// The wait of a semaphore or queue pend, called inside the caller's critical section, whose
// saved state is cpu_sr, once the task has to wait: it leaves the section. The task waits
// with OS_STAT_SEM on a semaphore, OS_STAT_Q otherwise. Returns the message a post handed
// over (null from a semaphore or a deletion) with OS_NO_ERR in *err, or null with
// OS_TIMEOUT, or, with the scheduler locked, null with OS_ERR_PEND_ISR and nothing changed.
// Out of line, file-local and in four arguments, as OS_EventPost, so that the pends reach
// it as a tail call.
static inline __attribute__((noinline)) void *OS_EventPend(OS_EVENT *pevent, INT16U timeout,
                                                           INT8U *err, OS_CPU_SR cpu_sr) {
  void *msg;

  // With the scheduler locked OS_Sched cannot switch, so the caller would run on while
  // sitting in the wait list: refuse instead, before anything changes.
  if (OSLockNesting > 0) {
    return OS_EventPendRefused(err, cpu_sr);
  }
  // A queue pend does not check the block's type: anything but a semaphore waits as a queue.
  // The task that runs again after OS_Sched is this one, so its block is kept rather than
  // OSTCBCur read again (one register across the switch instead of the variable's address).
  OS_TCB *const cur = OSTCBCur;
  cur->OSTCBStat |= (pevent->OSEventType == OS_EVENT_TYPE_SEM) ? OS_STAT_SEM : OS_STAT_Q;
  cur->OSTCBPendTO = FALSE;
  cur->OSTCBDly = timeout;
  OS_EventTaskWait(pevent);
  OS_EXIT_CRITICAL();
  OS_Sched();

  // Running again: readied by a post or a deletion, which took the task off the wait list
  // and left the message in OSTCBMsg, or by the time-out, which left it on the list.
  // OSTCBPendTO alone decides, since a post after the time-out but before this point
  // clears it.
  OS_ENTER_CRITICAL();
  {
    if (cur->OSTCBPendTO == TRUE) {
      return OS_EventPendTimedOut(pevent, err, cpu_sr);
    }
    msg = cur->OSTCBMsg;
    cur->OSTCBMsg = nullptr;
    cur->OSTCBEventPtr = nullptr;
  }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
  return msg;
}

// A delay or a timed wait has run out (tick or OSTimeDlyResume): a wait is recorded as
// ended without its event, and the task is readied unless it is also suspended. Returns
// TRUE when it was readied.
OS_INLINE BOOLEAN OS_TaskDlyEnd(OS_TCB *ptcb) {
  if ((ptcb->OSTCBStat & OS_STAT_PEND_ANY) != 0) {
    ptcb->OSTCBStat &= (INT8U)~OS_STAT_PEND_ANY;
    ptcb->OSTCBPendTO = TRUE;  // the waiting service takes itself off the event
  } else {
    ptcb->OSTCBPendTO = FALSE;
  }
  if ((ptcb->OSTCBStat & OS_STAT_SUSPEND) != 0) {
    return FALSE;
  }
  OS_RdyInsert(ptcb);
  return TRUE;
}

// Deleting a semaphore or a queue: with OS_DEL_NO_PEND refused while tasks wait, with
// OS_DEL_ALWAYS every waiter is readied as if a null message had been posted (`msk` is
// the wait bit it held). Returns OS_NO_ERR when the block may be released; otherwise
// nothing has changed.
OS_INLINE INT8U OS_EventDelWaiters(OS_EVENT *pevent, INT8U opt, INT8U msk) {
  if (opt == OS_DEL_NO_PEND) {
    return (pevent->OSEventGrp != 0) ? OS_ERR_TASK_WAITING : OS_NO_ERR;
  }
  if (opt != OS_DEL_ALWAYS) {
    return OS_ERR_INVALID_OPT;
  }
  while (pevent->OSEventGrp != 0) {
    (void)OS_EventTaskRdy(pevent, nullptr, msk);
  }
  return OS_NO_ERR;
}

// The event free list's two ends (os_core): OS_EventAlloc takes the head block in a
// critical section of its own and fills it as an event of `type` with count 0, no pointer,
// the name "?" and an empty wait list, or returns null when none is free; OS_EventFree puts
// a block back at the head inside the caller's section.
OS_EVENT *OS_EventAlloc(INT8U type);
void OS_EventFree(OS_EVENT *pevent);

#if OS_MUTEX_EN > 0
// The task services' view of mutexes (os_mutex), inside their critical section: whether a
// task owns any, and whether it may move to newprio (OS_NO_ERR; a waiter moved above its
// mutex's owner raises the owner) or why not.
BOOLEAN OS_MutexOwnsAny(OS_TCB *ptcb);
INT8U OS_MutexTaskPrio(OS_TCB *ptcb, INT8U newprio);
#endif

// True while more than one task waits on pevent: more than one bit in the group, or more
// than one in the one table byte.
OS_INLINE BOOLEAN OS_EventWaitersBeyondOne(const OS_EVENT *pevent) {
  INT8U grp = pevent->OSEventGrp;
  if ((grp & (grp - 1)) != 0) {
    return TRUE;
  }
  INT8U tbl = pevent->OSEventTbl[OSUnMapTbl[grp]];
  return ((tbl & (tbl - 1)) != 0) ? TRUE : FALSE;
}

// The query services' copy of pevent's wait list, inside the caller's critical section.
OS_INLINE void OS_EventWaitListGet(const OS_EVENT *pevent, INT8U *grp, INT8U *tbl) {
  *grp = pevent->OSEventGrp;
  for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
    tbl[i] = pevent->OSEventTbl[i];
  }
}

// The name services' copy-in, inside the caller's critical section once it knows the
// object exists (os_core): `too_long` for a name over 31 characters, else OS_NO_ERR.
INT8U OS_NameSet(char *pdest, char *pname, INT8U too_long);

#endif
