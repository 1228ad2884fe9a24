// Tasks: creation, and the services that act on an existing task by its priority.
//
// A creation claims its priority with the reserved marker in one critical section, builds
// the frame and fills the control block with interrupts in the caller's state, and
// publishes the task (priority table, task list, ready list) in a second critical section,
// so nobody ever sees a task that is in one of those structures and not the others.
#include "os.h"
#include "os_rdy.h"

// Claims prio for the caller, or says why it cannot.
static INT8U OS_TaskReserve(INT8U prio) {
  OS_CPU_SR cpu_sr;

  if (prio > OS_LOWEST_PRIO) {  // OSTCBPrioTbl has no entry for it
    return OS_PRIO_INVALID;
  }
  OS_ENTER_CRITICAL();
  {
    if (OSIntNesting > 0) {
      OS_EXIT_CRITICAL();
      return OS_ERR_TASK_CREATE_ISR;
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

INT8U OS_TCBInit(INT8U prio, OS_STK *ptos, OS_STK *pbos, INT16U id, INT32U stk_size,
                 void *pext, INT16U opt) {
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
  ptcb->OSTCBTaskName[0] = '?';
  ptcb->OSTCBTaskName[1] = OS_ASCII_NUL;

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
