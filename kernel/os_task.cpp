// Tasks: creation, and the services that act on an existing task by its priority.
//
// Every service finds its task through OSTCBPrioTbl in constant time and changes the
// priority table, the lists and the task's block inside critical sections; a scheduling
// point, where one is needed, comes after the last section is left.
//
// A creation claims its priority with the reserved marker in one critical section, builds
// the frame and fills the control block with interrupts in the caller's state, and
// publishes the task (priority table, task list, ready list) in a second critical section,
// so nobody ever sees a task that is in one of those structures and not the others.
#include "os.h"
#include "os_rdy.h"

// Claims prio for the caller, or says why it cannot. The refusals come in a fixed order:
// interrupt context first, then the priority.
static INT8U OS_TaskReserve(INT8U prio) {
  OS_CPU_SR cpu_sr;

  OS_ENTER_CRITICAL();
  {
    if (OSIntNesting > 0) {
      OS_EXIT_CRITICAL();
      return OS_ERR_TASK_CREATE_ISR;
    }
    if (prio > OS_LOWEST_PRIO) {  // OSTCBPrioTbl has no entry for it
      OS_EXIT_CRITICAL();
      return OS_PRIO_INVALID;
    }
    if (OSTCBPrioTbl[prio] != nullptr) {
      OS_EXIT_CRITICAL();
      return OS_PRIO_EXIST;
    }
    OSTCBPrioTbl[prio] = OS_TCB_RESERVED;
  }
  OS_EXIT_CRITICAL();
  return OS_NO_ERR;
}

// Publishes the frame built at psp, or gives the claimed priority back.
static INT8U OS_TaskFinish(INT8U prio, OS_STK *psp, OS_STK *pbos, INT16U id, INT32U stk_size,
                           void *pext, INT16U opt) {
  OS_CPU_SR cpu_sr;
  INT8U err = OS_TCBInit(prio, psp, pbos, id, stk_size, pext, opt);

  if (err == OS_NO_ERR) {
    if (OSRunning == TRUE) {
      OS_Sched();
    }
  } else {
    OS_ENTER_CRITICAL();
    OSTCBPrioTbl[prio] = nullptr;
    OS_EXIT_CRITICAL();
  }
  return err;
}

INT8U OSTaskCreate(void (*task)(void *pd), void *p_arg, OS_STK *ptos, INT8U prio) {
  INT8U err = OS_TaskReserve(prio);
  if (err != OS_NO_ERR) {
    return err;
  }
  OS_STK *psp = OSTaskStkInit(task, p_arg, ptos, 0);
  return OS_TaskFinish(prio, psp, nullptr, 0, 0, nullptr, 0);
}

INT8U OSTaskCreateExt(void (*task)(void *pd), void *p_arg, OS_STK *ptos, INT8U prio, INT16U id,
                      OS_STK *pbos, INT32U stk_size, void *pext, INT16U opt) {
  INT8U err = OS_TaskReserve(prio);
  if (err != OS_NO_ERR) {
    return err;
  }
  OS_TaskStkClr(pbos, stk_size, opt);  // before the frame, so the frame survives
  OS_STK *psp = OSTaskStkInit(task, p_arg, ptos, opt);
  return OS_TaskFinish(prio, psp, pbos, id, stk_size, pext, opt);
}

INT8U OS_TCBInit(INT8U prio, OS_STK *ptos, OS_STK *pbos, INT16U id, INT32U stk_size, void *pext,
                 INT16U opt) {
  OS_CPU_SR cpu_sr;
  OS_TCB *ptcb;

  OS_ENTER_CRITICAL();
  {
    ptcb = OSTCBFreeList;
    if (ptcb == nullptr) {
      OS_EXIT_CRITICAL();
      return OS_NO_MORE_TCB;
    }
    OSTCBFreeList = ptcb->OSTCBNext;
  }
  OS_EXIT_CRITICAL();

  // Off the free list and not yet published: nobody else can reach the block.
  // OSTCBFlagsRdy is left as it is; only the flag services write it.
  ptcb->OSTCBStkPtr = ptos;
  ptcb->OSTCBExtPtr = pext;
  ptcb->OSTCBStkBottom = pbos;
  ptcb->OSTCBStkSize = stk_size;
  ptcb->OSTCBOpt = opt;
  ptcb->OSTCBId = id;
  ptcb->OSTCBEventPtr = nullptr;
  ptcb->OSTCBMsg = nullptr;
  ptcb->OSTCBFlagNode = nullptr;
  ptcb->OSTCBDly = 0;
  ptcb->OSTCBStat = OS_STAT_RDY;
  ptcb->OSTCBPendTO = FALSE;
  ptcb->OSTCBPrio = prio;
  ptcb->OSTCBY = (INT8U)(prio >> 3);
  ptcb->OSTCBBitY = OSMapTbl[ptcb->OSTCBY];
  ptcb->OSTCBX = (INT8U)(prio & 0x07);
  ptcb->OSTCBBitX = OSMapTbl[ptcb->OSTCBX];
  ptcb->OSTCBDelReq = OS_NO_ERR;
  ptcb->OSTCBCtxSwCtr = 0;
  ptcb->OSTCBCyclesTot = 0;
  ptcb->OSTCBCyclesStart = 0;
  ptcb->OSTCBStkBase = nullptr;
  ptcb->OSTCBStkUsed = 0;
  OS_NAME_RESET(ptcb->OSTCBTaskName);

  OSTCBInitHook(ptcb);
  OSTaskCreateHook(ptcb);

  OS_ENTER_CRITICAL();
  {
    OSTCBPrioTbl[prio] = ptcb;
    ptcb->OSTCBNext = OSTCBList;
    ptcb->OSTCBPrev = nullptr;
    if (OSTCBList != nullptr) {
      OSTCBList->OSTCBPrev = ptcb;
    }
    OSTCBList = ptcb;
    OS_RdyInsert(ptcb);
    OSTaskCtr++;
  }
  OS_EXIT_CRITICAL();
  return OS_NO_ERR;
}

// Clearing only makes sense for a stack that will be checked.
void OS_TaskStkClr(OS_STK *pbos, INT32U size, INT16U opt) {
  if ((opt & OS_TASK_OPT_STK_CHK) == 0 || (opt & OS_TASK_OPT_STK_CLR) == 0) {
    return;
  }
  while (size > 0) {
    *pbos++ = 0;
    size--;
  }
}

// ---- Deletion, suspension, priority change ------------------------------------------------
//
// The idle task closes OSTCBList, which the tick's walk and the unlinking below rely on,
// and keeps the ready list from ever being empty: it cannot be deleted, suspended or moved.
// A priority above OS_LOWEST_PRIO that a service does not accept has no OSTCBPrioTbl entry
// and is refused with OS_PRIO_INVALID before anything is read.

// True for a priority with no OSTCBPrioTbl entry (OS_PRIO_SELF aside where accepted).
OS_INLINE BOOLEAN OS_PrioOutOfRange(INT8U prio, BOOLEAN self_ok) {
  if (prio <= OS_LOWEST_PRIO) {
    return FALSE;
  }
  return (self_ok == TRUE && prio == OS_PRIO_SELF) ? FALSE : TRUE;
}

// Finds the task a service acts on, inside the caller's critical section; OS_PRIO_SELF
// names the caller where self_ok. Otherwise null, with the service's own code in *code:
// OS_PRIO_INVALID for a priority without an entry, idle_code for the idle task (OS_NO_ERR
// where the service accepts it), empty_code for a free priority, OS_TASK_NOT_EXIST for one
// a creation has claimed but not yet published.
OS_INLINE OS_TCB *OS_TaskLookup(INT8U prio, BOOLEAN self_ok, INT8U idle_code, INT8U empty_code,
                                INT8U *code) {
  if (OS_PrioOutOfRange(prio, self_ok)) {
    *code = OS_PRIO_INVALID;
    return nullptr;
  }
  if (prio == OS_PRIO_SELF) {
    prio = OSTCBCur->OSTCBPrio;
  }
  if (prio == OS_IDLE_PRIO && idle_code != OS_NO_ERR) {
    *code = idle_code;
    return nullptr;
  }
  OS_TCB *ptcb = OSTCBPrioTbl[prio];
  if (ptcb == nullptr) {
    *code = empty_code;
    return nullptr;
  }
  if (ptcb == OS_TCB_RESERVED) {
    *code = OS_TASK_NOT_EXIST;
    return nullptr;
  }
  *code = OS_NO_ERR;
  return ptcb;
}

INT8U OSTaskDel(INT8U prio) {
  OS_CPU_SR cpu_sr;
  OS_TCB *ptcb;
  INT8U code;

  if (OSIntNesting > 0) {
    return OS_TASK_DEL_ISR;
  }
  OS_ENTER_CRITICAL();
  {
    ptcb = OS_TaskLookup(prio, TRUE, OS_TASK_DEL_IDLE, OS_TASK_DEL_ERR, &code);
    if (ptcb == nullptr) {
      OS_EXIT_CRITICAL();
      return code;
    }
#if OS_MUTEX_EN > 0
    if (OS_MutexOwnsAny(ptcb) == TRUE) {  // what the mutex guards may be half changed
      OS_EXIT_CRITICAL();
      return OS_ERR_TASK_OWNS_MUTEX;
    }
#endif
    prio = ptcb->OSTCBPrio;
    // Out of every list that could make it run or be found by a post, tick or flag.
    OS_RdyRemove(ptcb);
    if (ptcb->OSTCBEventPtr != nullptr) {
      OS_EventWaitRemove(ptcb->OSTCBEventPtr, ptcb);
    }
    if (ptcb->OSTCBFlagNode != nullptr) {
      OS_FlagUnlink(ptcb->OSTCBFlagNode);
    }
    ptcb->OSTCBDly = 0;
    ptcb->OSTCBStat = OS_STAT_RDY;
    ptcb->OSTCBPendTO = FALSE;
    if (OSLockNesting < 255) {
      OSLockNesting++;
    }
  }
  // Let pending interrupts in; the lock keeps OSIntExit from switching away from us.
  OS_EXIT_CRITICAL();
  OS_Dummy();
  OS_ENTER_CRITICAL();
  {
    if (OSLockNesting > 0) {
      OSLockNesting--;
    }
    OSTaskDelHook(ptcb);
    OSTaskCtr--;
    OSTCBPrioTbl[prio] = nullptr;
    // The idle task is the tail, so every deleted block has a successor.
    if (ptcb->OSTCBPrev == nullptr) {
      ptcb->OSTCBNext->OSTCBPrev = nullptr;
      OSTCBList = ptcb->OSTCBNext;
    } else {
      ptcb->OSTCBPrev->OSTCBNext = ptcb->OSTCBNext;
      ptcb->OSTCBNext->OSTCBPrev = ptcb->OSTCBPrev;
    }
    ptcb->OSTCBNext = OSTCBFreeList;
    OSTCBFreeList = ptcb;
    OS_NAME_RESET(ptcb->OSTCBTaskName);
  }
  OS_EXIT_CRITICAL();
  OS_Sched();  // a task that deleted itself does not come back from here
  return OS_NO_ERR;
}

// Only the target ever acts on a request, so any existing task may be asked, the idle
// task included (it never reads it).
INT8U OSTaskDelReq(INT8U prio) {
  OS_CPU_SR cpu_sr;
  OS_TCB *ptcb;
  INT8U stat;

  if (OS_PrioOutOfRange(prio, TRUE)) {
    return OS_PRIO_INVALID;
  }
  if (prio == OS_PRIO_SELF) {
    OS_ENTER_CRITICAL();
    stat = OSTCBCur->OSTCBDelReq;
    OS_EXIT_CRITICAL();
    return stat;
  }
  OS_ENTER_CRITICAL();
  {
    ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr) {
      stat = OS_TASK_NOT_EXIST;
    } else if (ptcb == OS_TCB_RESERVED) {
      stat = OS_TASK_DEL_ERR;
    } else {
      ptcb->OSTCBDelReq = OS_TASK_DEL_REQ;
      stat = OS_NO_ERR;
    }
  }
  OS_EXIT_CRITICAL();
  return stat;
}

INT8U OSTaskSuspend(INT8U prio) {
  OS_CPU_SR cpu_sr;
  OS_TCB *ptcb;
  INT8U code;
  BOOLEAN self;

  OS_ENTER_CRITICAL();
  {
    ptcb = OS_TaskLookup(prio, TRUE, OS_TASK_SUSPEND_IDLE, OS_TASK_SUSPEND_PRIO, &code);
    if (ptcb == nullptr) {
      OS_EXIT_CRITICAL();
      return code;
    }
    self = (ptcb == OSTCBCur) ? TRUE : FALSE;
    // A running delay or wait goes on; only the ready bit and the suspension change.
    OS_RdyRemove(ptcb);
    ptcb->OSTCBStat |= OS_STAT_SUSPEND;
  }
  OS_EXIT_CRITICAL();
  if (self == TRUE) {
    OS_Sched();
  }
  return OS_NO_ERR;
}

INT8U OSTaskResume(INT8U prio) {
  OS_CPU_SR cpu_sr;
  OS_TCB *ptcb;
  INT8U code;

  OS_ENTER_CRITICAL();
  {
    // The idle task is never suspended: it gets OS_TASK_NOT_SUSPENDED below.
    ptcb = OS_TaskLookup(prio, FALSE, OS_NO_ERR, OS_TASK_RESUME_PRIO, &code);
    if (ptcb == nullptr) {
      OS_EXIT_CRITICAL();
      return code;
    }
    if ((ptcb->OSTCBStat & OS_STAT_SUSPEND) == 0) {
      OS_EXIT_CRITICAL();
      return OS_TASK_NOT_SUSPENDED;
    }
    ptcb->OSTCBStat &= (INT8U)~OS_STAT_SUSPEND;
    // A task still waiting or delayed becomes ready when that ends, not here.
    if (ptcb->OSTCBStat != OS_STAT_RDY || ptcb->OSTCBDly != 0) {
      OS_EXIT_CRITICAL();
      return OS_NO_ERR;
    }
    OS_RdyInsert(ptcb);
  }
  OS_EXIT_CRITICAL();
  OS_Sched();
  return OS_NO_ERR;
}

// The move itself (OS_TaskPrioMove) carries the ready bit and a listed wait bit along.
INT8U OSTaskChangePrio(INT8U oldprio, INT8U newprio) {
  OS_CPU_SR cpu_sr;
  OS_TCB *ptcb;
  INT8U code;

  if (OS_PrioOutOfRange(oldprio, TRUE) || OS_PrioOutOfRange(newprio, FALSE)) {
    return OS_PRIO_INVALID;
  }
  OS_ENTER_CRITICAL();
  {
    if (OSTCBPrioTbl[newprio] != nullptr) {
      OS_EXIT_CRITICAL();
      return OS_PRIO_EXIST;
    }
    ptcb = OS_TaskLookup(oldprio, TRUE, OS_PRIO_INVALID, OS_PRIO_ERR, &code);
    if (ptcb == nullptr) {
      OS_EXIT_CRITICAL();
      return code;
    }
#if OS_MUTEX_EN > 0
    code = OS_MutexTaskPrio(ptcb, newprio);
    if (code != OS_NO_ERR) {
      OS_EXIT_CRITICAL();
      return code;
    }
#endif
    OSTCBPrioTbl[ptcb->OSTCBPrio] = nullptr;
    OSTCBPrioTbl[newprio] = ptcb;
    OS_TaskPrioMove(ptcb, newprio);
  }
  OS_EXIT_CRITICAL();
  OS_Sched();
  return OS_NO_ERR;
}

// ---- Inspection, stack check, names -------------------------------------------------------

// A byte copy inside the critical section: a consistent snapshot, names and links included.
INT8U OSTaskQuery(INT8U prio, OS_TCB *p_task_data) {
  OS_CPU_SR cpu_sr;
  INT8U code;

  OS_ENTER_CRITICAL();
  {
    OS_TCB *ptcb = OS_TaskLookup(prio, TRUE, OS_NO_ERR, OS_PRIO_ERR, &code);
    if (ptcb != nullptr) {
      OS_MemCopy((INT8U *)p_task_data, (INT8U *)ptcb, sizeof(OS_TCB));
    }
  }
  OS_EXIT_CRITICAL();
  return code;
}

// Counts the zero words left at the stack's bottom by the clearing at creation. The scan
// runs with interrupts enabled: the result is a momentary value.
INT8U OSTaskStkChk(INT8U prio, OS_STK_DATA *p_stk_data) {
  OS_CPU_SR cpu_sr;
  INT8U code;
  OS_STK *pstk;
  INT32U size;

  p_stk_data->OSFree = 0;
  p_stk_data->OSUsed = 0;
  OS_ENTER_CRITICAL();
  {
    OS_TCB *ptcb = OS_TaskLookup(prio, TRUE, OS_NO_ERR, OS_TASK_NOT_EXIST, &code);
    if (ptcb == nullptr) {
      OS_EXIT_CRITICAL();
      return code;
    }
    if ((ptcb->OSTCBOpt & OS_TASK_OPT_STK_CHK) == 0) {
      OS_EXIT_CRITICAL();
      return OS_TASK_OPT_ERR;
    }
    size = ptcb->OSTCBStkSize;
    pstk = ptcb->OSTCBStkBottom;
  }
  OS_EXIT_CRITICAL();
  // The initial frame holds non-zero words, so the scan stops inside the stack.
  INT32U nfree = 0;
  while (*pstk++ == 0) {
    nfree++;
  }
  p_stk_data->OSFree = nfree * sizeof(OS_STK);
  p_stk_data->OSUsed = (size - nfree) * sizeof(OS_STK);
  return OS_NO_ERR;
}

void OS_TaskStatStkChk(void) {
  for (INT8U prio = 0; prio <= OS_LOWEST_PRIO; prio++) {
    OS_STK_DATA stk_data;
    if (OSTaskStkChk(prio, &stk_data) != OS_NO_ERR) {
      continue;
    }
    OS_TCB *ptcb = OSTCBPrioTbl[prio];
    if (ptcb != nullptr && ptcb != OS_TCB_RESERVED) {
      ptcb->OSTCBStkBase = ptcb->OSTCBStkBottom + ptcb->OSTCBStkSize;
      ptcb->OSTCBStkUsed = stk_data.OSUsed;
    }
  }
}

INT8U OSTaskNameGet(INT8U prio, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code;
  INT8U len = 0;

  OS_ENTER_CRITICAL();
  {
    OS_TCB *ptcb = OS_TaskLookup(prio, TRUE, OS_NO_ERR, OS_TASK_NOT_EXIST, &code);
    if (ptcb != nullptr) {
      len = OS_StrCopy(pname, ptcb->OSTCBTaskName);
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
  return len;
}

void OSTaskNameSet(INT8U prio, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code;

  OS_ENTER_CRITICAL();
  {
    OS_TCB *ptcb = OS_TaskLookup(prio, TRUE, OS_NO_ERR, OS_TASK_NOT_EXIST, &code);
    if (ptcb != nullptr) {
      code = OS_NameSet(ptcb->OSTCBTaskName, pname, OS_ERR_TASK_NAME_TOO_LONG);
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
}
