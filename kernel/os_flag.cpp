// Event flag groups: 16 flags per group and a wait list of nodes that live on the waiting
// tasks' own stacks.
//
// A node is linked, newest first, while its task is inside OSFlagPend; the task cannot
// leave OSFlagPend before the node is unlinked (by a post or deletion that readies it, by
// its own time-out path, or by OSTaskDel), so a linked node always lies in a live stack
// frame. A post tests and readies every waiter in one critical section and consumes
// nothing itself: each readied task consumes for itself when it runs again.
#include "os.h"
#include "os_rdy.h"

// ---- Condition test ----------------------------------------------------------------------

// The requested flags found in the wanted state; *satisfied tells whether that meets the
// wait type. Returns FALSE, unsatisfied, for a wait type that is none of the four.
static BOOLEAN OS_FlagTest(OS_FLAGS grp_flags, OS_FLAGS flags, INT8U wait_type, OS_FLAGS *flags_rdy,
                           BOOLEAN *satisfied) {
  OS_FLAGS rdy;
  switch (wait_type) {
    case OS_FLAG_WAIT_SET_ALL:
    case OS_FLAG_WAIT_SET_ANY:
      rdy = (OS_FLAGS)(grp_flags & flags);
      break;
    case OS_FLAG_WAIT_CLR_ALL:
    case OS_FLAG_WAIT_CLR_ANY:
      rdy = (OS_FLAGS)(flags & (OS_FLAGS)~grp_flags);
      break;
    default:
      *satisfied = FALSE;
      return FALSE;
  }
  if (wait_type == OS_FLAG_WAIT_SET_ALL || wait_type == OS_FLAG_WAIT_CLR_ALL) {
    *satisfied = (rdy == flags) ? TRUE : FALSE;
  } else {
    *satisfied = (rdy != 0) ? TRUE : FALSE;
  }
  *flags_rdy = rdy;
  return TRUE;
}

// Only the ready flags change: set ones are cleared again, clear ones set again.
static void OS_FlagConsume(OS_FLAG_GRP *pgrp, OS_FLAGS flags_rdy, INT8U wait_type) {
  if (wait_type == OS_FLAG_WAIT_SET_ALL || wait_type == OS_FLAG_WAIT_SET_ANY) {
    pgrp->OSFlagFlags &= (OS_FLAGS)~flags_rdy;
  } else {
    pgrp->OSFlagFlags |= flags_rdy;
  }
}

// Splits OS_FLAG_CONSUME off a wait type.
static INT8U OS_FlagSplitConsume(INT8U wait_type, BOOLEAN *consume) {
  *consume = ((wait_type & OS_FLAG_CONSUME) != 0) ? TRUE : FALSE;
  return (INT8U)(wait_type & ~OS_FLAG_CONSUME);
}

// ---- Wait list, always inside the caller's critical section -------------------------------

static void OS_FlagBlock(OS_FLAG_GRP *pgrp, OS_FLAG_NODE *pnode, OS_FLAGS flags, INT8U wait_type,
                         INT16U timeout) {
  OSTCBCur->OSTCBStat |= OS_STAT_FLAG;
  OSTCBCur->OSTCBPendTO = FALSE;
  OSTCBCur->OSTCBDly = timeout;
  OSTCBCur->OSTCBEventPtr = nullptr;
  OSTCBCur->OSTCBFlagNode = pnode;

  pnode->OSFlagNodeFlags = flags;
  pnode->OSFlagNodeWaitType = wait_type;
  pnode->OSFlagNodeTCB = OSTCBCur;
  pnode->OSFlagNodeNext = pgrp->OSFlagWaitList;
  pnode->OSFlagNodePrev = nullptr;
  pnode->OSFlagNodeFlagGrp = pgrp;
  OS_FLAG_NODE *pfirst = (OS_FLAG_NODE *)pgrp->OSFlagWaitList;
  if (pfirst != nullptr) {
    pfirst->OSFlagNodePrev = pnode;
  }
  pgrp->OSFlagWaitList = pnode;

  OS_RdyRemove(OSTCBCur);
}

// TRUE when the task is now ready; a suspended one leaves the list but stays unready.
static BOOLEAN OS_FlagTaskRdy(OS_FLAG_NODE *pnode, OS_FLAGS flags_rdy) {
  OS_TCB *ptcb = (OS_TCB *)pnode->OSFlagNodeTCB;
  ptcb->OSTCBDly = 0;
  ptcb->OSTCBFlagsRdy = flags_rdy;
  ptcb->OSTCBStat &= (INT8U)~OS_STAT_FLAG;
  ptcb->OSTCBPendTO = FALSE;
  BOOLEAN sched = FALSE;
  if (ptcb->OSTCBStat == OS_STAT_RDY) {
    OS_RdyInsert(ptcb);
    sched = TRUE;
  }
  OS_FlagUnlink(pnode);
  return sched;
}

// The node keeps its own links, so a walk can go on from a node it has just unlinked.
void OS_FlagUnlink(OS_FLAG_NODE *pnode) {
  OS_FLAG_NODE *pprev = (OS_FLAG_NODE *)pnode->OSFlagNodePrev;
  OS_FLAG_NODE *pnext = (OS_FLAG_NODE *)pnode->OSFlagNodeNext;
  if (pprev == nullptr) {
    OS_FLAG_GRP *pgrp = (OS_FLAG_GRP *)pnode->OSFlagNodeFlagGrp;
    pgrp->OSFlagWaitList = pnext;
  } else {
    pprev->OSFlagNodeNext = pnext;
  }
  if (pnext != nullptr) {
    pnext->OSFlagNodePrev = pprev;
  }
  ((OS_TCB *)pnode->OSFlagNodeTCB)->OSTCBFlagNode = nullptr;
}

// ---- Services ----------------------------------------------------------------------------

// Start-up only: nothing else runs yet, so the table is linked without a critical section.
void OS_FlagInit(void) {
  OS_MemClr((INT8U *)&OSFlagTbl[0], sizeof(OSFlagTbl));
  for (INT16U i = 0; i < OS_MAX_FLAGS; i++) {
    OS_FLAG_GRP *pgrp = &OSFlagTbl[i];
    pgrp->OSFlagType = OS_EVENT_TYPE_UNUSED;
    pgrp->OSFlagWaitList = (i < OS_MAX_FLAGS - 1) ? &OSFlagTbl[i + 1] : nullptr;
    OS_NAME_RESET(pgrp->OSFlagName);
  }
  OSFlagFreeList = &OSFlagTbl[0];
}

OS_FLAG_GRP *OSFlagCreate(OS_FLAGS flags, INT8U *err) {
  OS_CPU_SR cpu_sr;
  OS_FLAG_GRP *pgrp;

  if (OSIntNesting > 0) {
    *err = OS_ERR_CREATE_ISR;
    return nullptr;
  }
  OS_ENTER_CRITICAL();
  {
    pgrp = OSFlagFreeList;
    if (pgrp == nullptr) {
      OS_EXIT_CRITICAL();
      *err = OS_FLAG_GRP_DEPLETED;
      return nullptr;
    }
    OSFlagFreeList = (OS_FLAG_GRP *)pgrp->OSFlagWaitList;
    pgrp->OSFlagType = OS_EVENT_TYPE_FLAG;
    pgrp->OSFlagFlags = flags;
    pgrp->OSFlagWaitList = nullptr;
    OS_NAME_RESET(pgrp->OSFlagName);
  }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
  return pgrp;
}

OS_FLAG_GRP *OSFlagDel(OS_FLAG_GRP *pgrp, INT8U opt, INT8U *err) {
  OS_CPU_SR cpu_sr;
  BOOLEAN tasks_waiting;
  OS_FLAG_NODE *pnode;

  if (OSIntNesting > 0) {
    *err = OS_ERR_DEL_ISR;
    return pgrp;
  }
  if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
    *err = OS_ERR_EVENT_TYPE;
    return pgrp;
  }
  OS_ENTER_CRITICAL();
  {
    tasks_waiting = (pgrp->OSFlagWaitList != nullptr) ? TRUE : FALSE;
    if (opt == OS_DEL_NO_PEND) {
      if (tasks_waiting == TRUE) {
        OS_EXIT_CRITICAL();
        *err = OS_ERR_TASK_WAITING;
        return pgrp;
      }
    } else if (opt == OS_DEL_ALWAYS) {
      // Each waiter resumes with ready flags 0 and OS_NO_ERR.
      for (pnode = (OS_FLAG_NODE *)pgrp->OSFlagWaitList; pnode != nullptr;
           pnode = (OS_FLAG_NODE *)pnode->OSFlagNodeNext) {
        (void)OS_FlagTaskRdy(pnode, 0);
      }
    } else {
      OS_EXIT_CRITICAL();
      *err = OS_ERR_INVALID_OPT;
      return pgrp;
    }
    // Released in the same section, so no post or pend sees a half-deleted group.
    OS_NAME_RESET(pgrp->OSFlagName);
    pgrp->OSFlagType = OS_EVENT_TYPE_UNUSED;
    pgrp->OSFlagWaitList = OSFlagFreeList;
    pgrp->OSFlagFlags = 0;
    OSFlagFreeList = pgrp;
  }
  OS_EXIT_CRITICAL();
  if (tasks_waiting == TRUE) {
    OS_Sched();
  }
  *err = OS_NO_ERR;
  return nullptr;
}

// The wait of OSFlagPend, the counterpart of OS_EventPend: called inside the caller's
// critical section, whose saved state is cpu_sr, once the task has to wait; leaves it.
static OS_FLAGS OS_FlagPend(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, BOOLEAN consume,
                            INT16U timeout, OS_CPU_SR cpu_sr, INT8U *err) {
  OS_FLAG_NODE node;  // lives in this frame until unlinked, see the top of the file
  OS_FLAGS flags_rdy;

  // With the scheduler locked OS_Sched cannot switch, so the caller would run on while
  // linked into the wait list: refuse instead, before anything changes.
  if (OSLockNesting > 0) {
    OS_EXIT_CRITICAL();
    *err = OS_ERR_PEND_ISR;
    return 0;
  }
  OS_FlagBlock(pgrp, &node, flags, wait_type, timeout);
  OS_EXIT_CRITICAL();
  OS_Sched();

  // Running again: a time-out leaves the node linked; a post or deletion has unlinked it
  // and left the ready flags in OSTCBFlagsRdy.
  OS_ENTER_CRITICAL();
  {
    if (OSTCBCur->OSTCBPendTO == TRUE) {
      OSTCBCur->OSTCBPendTO = FALSE;
      OS_FlagUnlink(&node);
      OSTCBCur->OSTCBStat = OS_STAT_RDY;
      OS_EXIT_CRITICAL();
      *err = OS_TIMEOUT;
      return 0;
    }
    flags_rdy = OSTCBCur->OSTCBFlagsRdy;
    if (consume == TRUE) {
      OS_FlagConsume(pgrp, flags_rdy, wait_type);
    }
  }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
  return flags_rdy;
}

OS_FLAGS OSFlagPend(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT16U timeout,
                    INT8U *err) {
  OS_CPU_SR cpu_sr;
  OS_FLAGS flags_rdy;
  BOOLEAN satisfied;
  BOOLEAN consume;

  if (OSIntNesting > 0) {
    *err = OS_ERR_PEND_ISR;
    return 0;
  }
  if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
    *err = OS_ERR_EVENT_TYPE;
    return 0;
  }
  wait_type = OS_FlagSplitConsume(wait_type, &consume);
  OS_ENTER_CRITICAL();
  {
    if (!OS_FlagTest(pgrp->OSFlagFlags, flags, wait_type, &flags_rdy, &satisfied)) {
      OS_EXIT_CRITICAL();
      *err = OS_FLAG_ERR_WAIT_TYPE;
      return 0;
    }
    if (satisfied == TRUE) {
      if (consume == TRUE) {
        OS_FlagConsume(pgrp, flags_rdy, wait_type);
      }
      OSTCBCur->OSTCBFlagsRdy = flags_rdy;
      OS_EXIT_CRITICAL();
      *err = OS_NO_ERR;
      return flags_rdy;
    }
    return OS_FlagPend(pgrp, flags, wait_type, consume, timeout, cpu_sr, err);  // leaves it
  }
}

OS_FLAGS OSFlagAccept(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U wait_type, INT8U *err) {
  OS_CPU_SR cpu_sr;
  OS_FLAGS flags_rdy;
  BOOLEAN satisfied;
  BOOLEAN consume;

  if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
    *err = OS_ERR_EVENT_TYPE;
    return 0;
  }
  wait_type = OS_FlagSplitConsume(wait_type, &consume);
  OS_ENTER_CRITICAL();
  {
    if (!OS_FlagTest(pgrp->OSFlagFlags, flags, wait_type, &flags_rdy, &satisfied)) {
      OS_EXIT_CRITICAL();
      *err = OS_FLAG_ERR_WAIT_TYPE;
      return 0;
    }
    if (satisfied == TRUE) {
      if (consume == TRUE) {
        OS_FlagConsume(pgrp, flags_rdy, wait_type);
      }
      *err = OS_NO_ERR;
    } else {
      *err = OS_FLAG_ERR_NOT_RDY;  // the partial ready flags are still returned
    }
  }
  OS_EXIT_CRITICAL();
  return flags_rdy;
}

OS_FLAGS OSFlagPost(OS_FLAG_GRP *pgrp, OS_FLAGS flags, INT8U opt, INT8U *err) {
  OS_CPU_SR cpu_sr;
  OS_FLAG_NODE *pnode;
  OS_FLAGS flags_rdy;
  OS_FLAGS flags_now;
  BOOLEAN satisfied;
  BOOLEAN sched = FALSE;

  if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
    *err = OS_ERR_EVENT_TYPE;
    return 0;
  }
  OS_ENTER_CRITICAL();
  {
    if (opt == OS_FLAG_CLR) {
      pgrp->OSFlagFlags &= (OS_FLAGS)~flags;
    } else if (opt == OS_FLAG_SET) {
      pgrp->OSFlagFlags |= flags;
    } else {
      OS_EXIT_CRITICAL();
      *err = OS_FLAG_INVALID_OPT;
      return 0;
    }
    // Stored wait types are always valid, so the test never refuses here.
    for (pnode = (OS_FLAG_NODE *)pgrp->OSFlagWaitList; pnode != nullptr;
         pnode = (OS_FLAG_NODE *)pnode->OSFlagNodeNext) {
      (void)OS_FlagTest(pgrp->OSFlagFlags, pnode->OSFlagNodeFlags, pnode->OSFlagNodeWaitType,
                        &flags_rdy, &satisfied);
      if (satisfied == TRUE && OS_FlagTaskRdy(pnode, flags_rdy) == TRUE) {
        sched = TRUE;
      }
    }
  }
  OS_EXIT_CRITICAL();
  if (sched == TRUE) {
    OS_SchedAfterPost();
  }
  // Read again: a higher-priority task readied above may already have consumed.
  OS_ENTER_CRITICAL();
  { flags_now = pgrp->OSFlagFlags; }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
  return flags_now;
}

OS_FLAGS OSFlagQuery(OS_FLAG_GRP *pgrp, INT8U *err) {
  OS_CPU_SR cpu_sr;
  OS_FLAGS flags;

  if (pgrp->OSFlagType != OS_EVENT_TYPE_FLAG) {
    *err = OS_ERR_EVENT_TYPE;
    return 0;
  }
  OS_ENTER_CRITICAL();
  { flags = pgrp->OSFlagFlags; }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
  return flags;
}

OS_FLAGS OSFlagPendGetFlagsRdy(void) {
  OS_CPU_SR cpu_sr;
  OS_FLAGS flags;

  OS_ENTER_CRITICAL();
  { flags = OSTCBCur->OSTCBFlagsRdy; }
  OS_EXIT_CRITICAL();
  return flags;
}

INT8U OSFlagNameGet(OS_FLAG_GRP *pgrp, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code = OS_ERR_EVENT_TYPE;
  INT8U len = 0;

  OS_ENTER_CRITICAL();
  {
    if (pgrp->OSFlagType == OS_EVENT_TYPE_FLAG) {
      len = OS_StrCopy(pname, pgrp->OSFlagName);
      code = OS_NO_ERR;
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
  return len;
}

void OSFlagNameSet(OS_FLAG_GRP *pgrp, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code = OS_ERR_EVENT_TYPE;

  OS_ENTER_CRITICAL();
  {
    if (pgrp->OSFlagType == OS_EVENT_TYPE_FLAG) {
      code = OS_NameSet(pgrp->OSFlagName, pname, OS_ERR_FLAG_NAME_TOO_LONG);
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
}
