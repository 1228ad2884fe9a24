// Message queues: an event control block for the wait list plus a queue control block
// describing the caller's circular message array.
//
// Messages are pointers handed over as they are; NULL is an ordinary message. A post to a
// queue with waiters gives the message straight to the highest-priority waiter through its
// OSTCBMsg, so a held message and a waiting task never coexist. Every change to the ring,
// the wait list and the free lists happens inside one critical section; blocks just taken
// off their free lists are private to the creator and are filled with interrupts enabled.
#include "os.h"
#include "os_rdy.h"

// ---- Ring buffer, always inside the caller's critical section ----------------------------

// `entries` is OSQEntries as the caller found it; the pointers are moved in registers and
// stored once.
static void OS_QAppend(OS_Q *pq, void *msg, INT32U entries) {
  void **in = pq->OSQIn;
  *in++ = msg;
  pq->OSQEntries = (INT16U)(entries + 1);
  pq->OSQIn = (in == pq->OSQEnd) ? pq->OSQStart : in;
}

static void OS_QInsertFront(OS_Q *pq, void *msg, INT32U entries) {
  void **out = pq->OSQOut;
  if (out == pq->OSQStart) {
    out = pq->OSQEnd;
  }
  *--out = msg;
  pq->OSQOut = out;
  pq->OSQEntries = (INT16U)(entries + 1);
}

static void *OS_QTake(OS_Q *pq, INT32U entries) {
  void **out = pq->OSQOut;
  void *msg = *out++;
  pq->OSQEntries = (INT16U)(entries - 1);
  pq->OSQOut = (out == pq->OSQEnd) ? pq->OSQStart : out;
  return msg;
}

// OSQIn equals OSQOut both when empty and when full; only the count (OSQEntries) tells them
// apart.

// ---- Services ----------------------------------------------------------------------------

// Start-up only: nothing else runs yet, so the table is linked without a critical section.
void OS_QInit(void) {
  OS_MemClr((INT8U *)&OSQTbl[0], sizeof(OSQTbl));
  for (INT16U i = 0; i < OS_MAX_QS - 1; i++) {
    OSQTbl[i].OSQPtr = &OSQTbl[i + 1];
  }
  OSQTbl[OS_MAX_QS - 1].OSQPtr = nullptr;
  OSQFreeList = &OSQTbl[0];
}

OS_EVENT *OSQCreate(void **start, INT16U size) {
  OS_CPU_SR cpu_sr;
  OS_EVENT *pevent;
  OS_Q *pq;

  if (OSIntNesting > 0) {
    return nullptr;
  }
  pevent = OS_EventAlloc(OS_EVENT_TYPE_Q);
  if (pevent == nullptr) {
    return nullptr;
  }
  OS_ENTER_CRITICAL();
  {
    pq = OSQFreeList;
    if (pq == nullptr) {
      OS_EventFree(pevent);  // no queue block: the event block goes back to the head
      OS_EXIT_CRITICAL();
      return nullptr;
    }
    OSQFreeList = pq->OSQPtr;
  }
  OS_EXIT_CRITICAL();

  // Both blocks are off their free lists: nothing else can reach them.
  pq->OSQStart = start;
  pq->OSQEnd = start + size;
  pq->OSQIn = start;
  pq->OSQOut = start;
  pq->OSQSize = size;
  pq->OSQEntries = 0;
  pevent->OSEventPtr = pq;
  return pevent;
}

OS_EVENT *OSQDel(OS_EVENT *pevent, INT8U opt, INT8U *err) {
  OS_CPU_SR cpu_sr;
  BOOLEAN tasks_waiting;
  INT8U code;
  OS_Q *pq;

  if (OSIntNesting > 0) {
    *err = OS_ERR_DEL_ISR;
    return pevent;
  }
  if (pevent->OSEventType != OS_EVENT_TYPE_Q) {
    *err = OS_ERR_EVENT_TYPE;
    return pevent;
  }
  OS_ENTER_CRITICAL();
  {
    tasks_waiting = (pevent->OSEventGrp != 0) ? TRUE : FALSE;
    // Each waiter resumes with a NULL message and OS_NO_ERR, as if NULL had been posted.
    code = OS_EventDelWaiters(pevent, opt, OS_STAT_Q);
    if (code != OS_NO_ERR) {
      OS_EXIT_CRITICAL();
      *err = code;
      return pevent;
    }
    // Held messages are dropped.
    pq = (OS_Q *)pevent->OSEventPtr;
    pq->OSQPtr = OSQFreeList;
    OSQFreeList = pq;
    OS_EventFree(pevent);
  }
  OS_EXIT_CRITICAL();
  if (tasks_waiting == TRUE) {
    OS_Sched();
  }
  *err = OS_NO_ERR;
  return nullptr;
}

// Like OSQFlush, and unlike the other queue services, it trusts the caller to pass a queue:
// it does not look at the block's type.
void *OSQPend(OS_EVENT *pevent, INT16U timeout, INT8U *err) {
  OS_CPU_SR cpu_sr;
  OS_Q *pq;
  void *msg;

  if (OSIntNesting > 0) {
    *err = OS_ERR_PEND_ISR;
    return nullptr;
  }
  OS_ENTER_CRITICAL();
  {
    pq = (OS_Q *)pevent->OSEventPtr;
    INT32U entries = pq->OSQEntries;
    if (entries > 0) {
      msg = OS_QTake(pq, entries);
      OS_EXIT_CRITICAL();
      *err = OS_NO_ERR;
      return msg;
    }
    return OS_EventPend(pevent, timeout, err, cpu_sr);  // leaves the section
  }
}

void *OSQAccept(OS_EVENT *pevent, INT8U *err) {
  OS_CPU_SR cpu_sr;
  void *msg = nullptr;
  INT8U code = OS_Q_EMPTY;

  if (pevent->OSEventType != OS_EVENT_TYPE_Q) {
    *err = OS_ERR_EVENT_TYPE;
    return nullptr;
  }
  OS_ENTER_CRITICAL();
  {
    OS_Q *pq = (OS_Q *)pevent->OSEventPtr;
    INT32U entries = pq->OSQEntries;
    if (entries > 0) {
      msg = OS_QTake(pq, entries);
      code = OS_NO_ERR;
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
  return msg;
}

// The one posting path, written into each post: with OSQPost's constant option the
// broadcast loop and its registers drop out, so a plain post keeps no stack frame. Only the
// broadcast and front bits are looked at; other bits are ignored.
OS_INLINE INT8U OS_QPost(OS_EVENT *pevent, void *msg, INT8U opt) {
  OS_CPU_SR cpu_sr;

  OS_ENTER_CRITICAL();
  INT32U head = OS_EventHead(pevent);
  if (OS_HEAD_UNWAITED(head, OS_EVENT_TYPE_Q)) {
    INT8U code = OS_Q_FULL;
    OS_Q *pq = (OS_Q *)pevent->OSEventPtr;
    INT32U entries = pq->OSQEntries;
    if (entries < pq->OSQSize) {
      if ((opt & OS_POST_OPT_FRONT) != 0) {
        OS_QInsertFront(pq, msg, entries);
      } else {
        OS_QAppend(pq, msg, entries);
      }
      code = OS_NO_ERR;
    }
    OS_EXIT_CRITICAL();
    return code;
  }
  if (OS_HEAD_TYPE(head) != OS_EVENT_TYPE_Q) {
    OS_EXIT_CRITICAL();
    return OS_ERR_EVENT_TYPE;
  }
  // A broadcast readies every waiter but the last here, the last in OS_EventPost, which
  // leaves the section.
  if ((opt & OS_POST_OPT_BROADCAST) != 0) {
    while (OS_EventWaitersBeyondOne(pevent)) {
      (void)OS_EventTaskRdy(pevent, msg, OS_STAT_Q);
    }
  }
  return OS_EventPost(pevent, msg, OS_STAT_Q, cpu_sr);
}

INT8U OSQPostOpt(OS_EVENT *pevent, void *msg, INT8U opt) { return OS_QPost(pevent, msg, opt); }

INT8U OSQPost(OS_EVENT *pevent, void *msg) { return OS_QPost(pevent, msg, OS_POST_OPT_NONE); }

INT8U OSQPostFront(OS_EVENT *pevent, void *msg) {
  return OSQPostOpt(pevent, msg, OS_POST_OPT_FRONT);
}

// Held messages are dropped unseen; waiting tasks (possible only on an empty queue) stay.
// The caller passes a queue; the block's type is not looked at, so the result is always
// OS_NO_ERR.
INT8U OSQFlush(OS_EVENT *pevent) {
  OS_CPU_SR cpu_sr;
  OS_Q *pq;

  OS_ENTER_CRITICAL();
  {
    pq = (OS_Q *)pevent->OSEventPtr;
    pq->OSQIn = pq->OSQStart;
    pq->OSQOut = pq->OSQStart;
    pq->OSQEntries = 0;
  }
  OS_EXIT_CRITICAL();
  return OS_NO_ERR;
}

INT8U OSQQuery(OS_EVENT *pevent, OS_Q_DATA *p_q_data) {
  OS_CPU_SR cpu_sr;
  OS_Q *pq;

  if (pevent->OSEventType != OS_EVENT_TYPE_Q) {
    return OS_ERR_EVENT_TYPE;
  }
  OS_ENTER_CRITICAL();
  {
    OS_EventWaitListGet(pevent, &p_q_data->OSEventGrp, p_q_data->OSEventTbl);
    pq = (OS_Q *)pevent->OSEventPtr;
    p_q_data->OSMsg = (pq->OSQEntries > 0) ? *pq->OSQOut : nullptr;
    p_q_data->OSNMsgs = pq->OSQEntries;
    p_q_data->OSQSize = pq->OSQSize;
  }
  OS_EXIT_CRITICAL();
  return OS_NO_ERR;
}
