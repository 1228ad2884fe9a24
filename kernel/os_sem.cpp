// Counting semaphores: an event control block of type OS_EVENT_TYPE_SEM whose OSEventCnt
// is the count. A post to a semaphore with waiters hands the unit to the highest-priority
// waiter instead of counting it, so a non-zero count and waiters never coexist. Every
// read-modify-write of the block happens in a critical section; tasks and interrupts may
// post, accept, query and set, only tasks may create, delete and pend.
#include "os.h"
#include "os_rdy.h"

OS_EVENT *OSSemCreate(INT16U cnt) {
  if (OSIntNesting > 0) {
    return nullptr;
  }
  OS_EVENT *pevent = OS_EventAlloc(OS_EVENT_TYPE_SEM);
  if (pevent != nullptr) {
    pevent->OSEventCnt = cnt;  // still private to this call
  }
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
    // Waits; on success the poster has handed the unit over. Leaves the section.
    (void)OS_EventPend(pevent, timeout, err, cpu_sr);
  }
}

INT16U OSSemAccept(OS_EVENT *pevent) {
  OS_CPU_SR cpu_sr;
  INT32U cnt;

  // The type is tested inside the section, on the word that also holds the count; a block
  // of another type reads as a count of 0.
  OS_ENTER_CRITICAL();
  {
    INT32U head = OS_EventHead(pevent);
    if (OS_HEAD_TYPE(head) != OS_EVENT_TYPE_SEM) {
      head = 0;
    }
    // The count less one, stored unless that borrowed (a count of 0); the result is the
    // count read, taken from the head after the store, so pevent's register serves both.
    INT32U next;
    if (!__builtin_sub_overflow(head, OS_HEAD_CNT_ONE, &next)) {
      OS_EventHeadSet(pevent, next);
    }
    cnt = head >> 16;
  }
  OS_EXIT_CRITICAL();
  return (INT16U)cnt;
}

INT8U OSSemPost(OS_EVENT *pevent) {
  OS_CPU_SR cpu_sr;

  OS_ENTER_CRITICAL();
  // Type, waiters and count from one word.
  INT32U head = OS_EventHead(pevent);
  if (OS_HEAD_UNWAITED(head, OS_EVENT_TYPE_SEM)) {
    // The count one up in the upper half: at 65535 it carries out and leaves the type alone.
    INT32U next;
    INT8U code = OS_SEM_OVF;
    if (!__builtin_add_overflow(head, OS_HEAD_CNT_ONE, &next)) {
      OS_EventHeadSet(pevent, next);
      code = OS_NO_ERR;
    }
    OS_EXIT_CRITICAL();
    return code;
  }
  if (OS_HEAD_TYPE(head) == OS_EVENT_TYPE_SEM) {
    return OS_EventPost(pevent, nullptr, OS_STAT_SEM, cpu_sr);  // leaves the section
  }
  OS_EXIT_CRITICAL();
  return OS_ERR_EVENT_TYPE;
}

INT8U OSSemQuery(OS_EVENT *pevent, OS_SEM_DATA *p_sem_data) {
  OS_CPU_SR cpu_sr;

  if (pevent->OSEventType != OS_EVENT_TYPE_SEM) {
    return OS_ERR_EVENT_TYPE;
  }
  OS_ENTER_CRITICAL();
  {
    OS_EventWaitListGet(pevent, &p_sem_data->OSEventGrp, p_sem_data->OSEventTbl);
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
