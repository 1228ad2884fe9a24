// Kernel-internal helpers: bitmap operations on the ready list and on event wait lists,
// and steps several services share. Callers hold a critical section or own the block they
// touch; each priority holds one task, so clearing an already clear bit is harmless.
#ifndef OS_RDY_H
#define OS_RDY_H

#include "os.h"

// The helpers are a few instructions each and on every hot path: forced inline, since at
// -Os the compiler would rather call them out of line and pay the call on every use.
#define OS_INLINE static inline __attribute__((always_inline))

// The name every task, event, flag group and partition has until one is set. A macro, not
// a function on char *: the stores stay on the field, whose alignment the compiler knows,
// so each use compiles as the two stores written out would.
#define OS_NAME_RESET(name) ((name)[0] = '?', (name)[1] = OS_ASCII_NUL)

// Highest priority (lowest number) whose bit is set in a group byte and its table.
OS_INLINE INT8U OS_PrioHighest(INT8U grp, const INT8U *tbl) {
  INT8U y = OSUnMapTbl[grp];
  return (INT8U)((y << 3) + OSUnMapTbl[tbl[y]]);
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

OS_INLINE void OS_RdyInsert(OS_TCB *ptcb) {
  OS_BitSet(&OSRdyGrp, OSRdyTbl, ptcb->OSTCBY, ptcb->OSTCBBitX, ptcb->OSTCBBitY);
}

OS_INLINE void OS_RdyRemove(OS_TCB *ptcb) {
  OS_BitClear(&OSRdyGrp, OSRdyTbl, ptcb->OSTCBY, ptcb->OSTCBBitX, ptcb->OSTCBBitY);
}

OS_INLINE void OS_EventWaitRemove(OS_EVENT *pevent, OS_TCB *ptcb) {
  OS_BitClear(&pevent->OSEventGrp, pevent->OSEventTbl, ptcb->OSTCBY, ptcb->OSTCBBitX,
              ptcb->OSTCBBitY);
}

// The scheduling point of a post, which interrupt service routines call too: inside one,
// OS_Sched would switch nothing (OSIntExit makes the switch), so it is not called at all.
// OSIntNesting is read outside a critical section: whenever task-level code runs it is 0.
OS_INLINE void OS_SchedAfterPost(void) {
  if (OSIntNesting == 0) {
    OS_Sched();
  }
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

// The wait of a semaphore or queue pend (os_core), called inside the caller's critical
// section, whose saved state is cpu_sr, once the task has to wait: it leaves the section.
// The task waits with OS_STAT_SEM on a semaphore, OS_STAT_Q otherwise. Four arguments, so
// that the pend services reach it as a tail call and their immediate path needs no frame.
// Returns the message a post handed over (null from a semaphore or a deletion) with
// OS_NO_ERR in *err, or null with OS_TIMEOUT, or, with the scheduler locked, null with
// OS_ERR_PEND_ISR and nothing changed.
void *OS_EventPend(OS_EVENT *pevent, INT16U timeout, INT8U *err, OS_CPU_SR cpu_sr);

// The name services' copy-in, inside the caller's critical section once it knows the
// object exists (os_core): `too_long` for a name over 31 characters, else OS_NO_ERR.
INT8U OS_NameSet(char *pdest, char *pname, INT8U too_long);

#endif
