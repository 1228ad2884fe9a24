// Counting semaphores: an event control block of type OS_EVENT_TYPE_SEM whose OSEventCnt
// is the count. A post to a semaphore with waiters hands the unit to the highest-priority
// waiter instead of counting it, so a non-zero count and waiters never coexist. Every
// read-modify-write of the block happens in a critical section; tasks and interrupts may
// post, accept, query and set, only tasks may create, delete and pend.
#include "os.h"
#include "os_rdy.h"

OS_EVENT *OSSemCreate(INT16U cnt) {
  OS_CPU_SR cpu_sr;
  OS_EVENT *pevent;

  if (OSIntNesting > 0) {
    return nullptr;
  }
  OS_ENTER_CRITICAL();
  {
    pevent = OSEventFreeList;
    if (pevent != nullptr) {
      OSEventFreeList = (OS_EVENT *)pevent->OSEventPtr;
    }
  }
  OS_EXIT_CRITICAL();
  if (pevent == nullptr) {
    return nullptr;
  }
  // Off the free list: nothing else can reach the block.
  pevent->OSEventType = OS_EVENT_TYPE_SEM;
  pevent->OSEventCnt = cnt;
  pevent->OSEventPtr = nullptr;
  OS_NAME_RESET(pevent->OSEventName);
  OS_EventWaitListInit(pevent);
  return pevent;
}

OS_EVENT *OSSemDel(OS_EVENT *pevent, INT8U opt, INT8U *err) {
  OS_CPU_SR cpu_sr;
  BOOLEAN tasks_waiting;
  INT8U code;

  if (OSIntNesting > 0) {
    *err = OS_ERR_DEL_ISR;
    return pevent;
  }
  if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
    *err = OS_ERR_EVENT_TYPE;
    return pevent;
  }
  OS_ENTER_CRITICAL();
  {
    tasks_waiting = (pevent->OSEventGrp != 0) ? TRUE : FALSE;
    // Readied waiters resume in OSSemPend as if posted.
    code = OS_EventDelWaiters(pevent, opt, OS_STAT_SEM);
    if (code != OS_NO_ERR) {
      OS_EXIT_CRITICAL();
      *err = code;
      return pevent;
    }
    OS_EventFree(pevent);
  }
  OS_EXIT_CRITICAL();
  if (tasks_waiting == TRUE) {
    OS_Sched();
  }
  *err = OS_NO_ERR;
  return nullptr;
}

void OSSemPend(OS_EVENT *pevent, INT16U timeout, INT8U *err) {
  OS_CPU_SR cpu_sr;

  if (OSIntNesting > 0) {
    *err = OS_ERR_PEND_ISR;
    return;
  }
  if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
    *err = OS_ERR_EVENT_TYPE;
    return;
  }
  OS_ENTER_CRITICAL();
  {
    if (pevent->OSEventCnt > 0) {
      pevent->OSEventCnt--;
      OS_EXIT_CRITICAL();
      *err = OS_NO_ERR;
      return;
    }
    // With the scheduler locked OS_Sched cannot switch, so the caller would run on while
    // sitting in the wait list: refuse instead, before anything changes.
    if (OSLockNesting > 0) {
      OS_EXIT_CRITICAL();
      *err = OS_ERR_PEND_ISR;
      return;
    }
    OSTCBCur->OSTCBStat |= OS_STAT_SEM;
    OSTCBCur->OSTCBPendTO = FALSE;
    OSTCBCur->OSTCBDly = timeout;
    OS_EventTaskWait(pevent);
  }
  OS_EXIT_CRITICAL();
  OS_Sched();

  // Running again: readied by a post or deletion, or by the time-out. OSTCBPendTO alone
  // decides, since a post after the time-out but before this point clears it.
  OS_ENTER_CRITICAL();
  {
    if (OSTCBCur->OSTCBPendTO == TRUE) {
      OS_EventTO(pevent);
      OS_EXIT_CRITICAL();
      *err = OS_TIMEOUT;
      return;
    }
    OSTCBCur->OSTCBEventPtr = nullptr;  // the poster handed the unit over
  }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
}

INT16U OSSemAccept(OS_EVENT *pevent) {
  OS_CPU_SR cpu_sr;
  INT16U cnt;

  if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
    return 0;
  }
  OS_ENTER_CRITICAL();
  {
    cnt = pevent->OSEventCnt;
    if (cnt > 0) {
      pevent->OSEventCnt = (INT16U)(cnt - 1);
    }
  }
  OS_EXIT_CRITICAL();
  return cnt;
}

INT8U OSSemPost(OS_EVENT *pevent) {
  OS_CPU_SR cpu_sr;

  if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
    return OS_ERR_EVENT_TYPE;
  }
  OS_ENTER_CRITICAL();
  {
    if (pevent->OSEventGrp != 0) {
      (void)OS_EventTaskRdy(pevent, nullptr, OS_STAT_SEM);
      OS_EXIT_CRITICAL();
      OS_Sched();  // switches nothing from an interrupt: OSIntExit does it then
      return OS_NO_ERR;
    }
    if (pevent->OSEventCnt == 65535) {
      OS_EXIT_CRITICAL();
      return OS_SEM_OVF;
    }
    pevent->OSEventCnt++;
  }
  OS_EXIT_CRITICAL();
  return OS_NO_ERR;
}

INT8U OSSemQuery(OS_EVENT *pevent, OS_SEM_DATA *p_sem_data) {
  OS_CPU_SR cpu_sr;

  if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
    return OS_ERR_EVENT_TYPE;
  }
  OS_ENTER_CRITICAL();
  {
    p_sem_data->OSEventGrp = pevent->OSEventGrp;
    for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
      p_sem_data->OSEventTbl[i] = pevent->OSEventTbl[i];
    }
    p_sem_data->OSCnt = pevent->OSEventCnt;
  }
  OS_EXIT_CRITICAL();
  return OS_NO_ERR;
}

// A count of 0 with waiters is left alone (setting it would break the invariant), and the
// caller is not told: *err is OS_NO_ERR in every case.
void OSSemSet(OS_EVENT *pevent, INT16U cnt, INT8U *err) {
  OS_CPU_SR cpu_sr;

  if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
    *err = OS_ERR_EVENT_TYPE;
    return;
  }
  OS_ENTER_CRITICAL();
  {
    if (pevent->OSEventCnt > 0 || pevent->OSEventGrp == 0) {
      pevent->OSEventCnt = cnt;
    }
  }
  OS_EXIT_CRITICAL();
  *err = OS_NO_ERR;
}
