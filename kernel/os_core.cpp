// Kernel core: the globals, start-up, the ready list and the scheduler, interrupt
// bookkeeping, event wait lists, event names, the byte routines and the clock tick.
//
// All of it runs on one processor, shared between tasks and interrupt service routines;
// shared state is changed only inside critical sections, and OS_Sched is always called
// after the caller has left its own section (it opens one itself). The wait-list routines
// open none: their callers hold one.
#include "os.h"
#include "os_rdy.h"

BOOLEAN OSRunning;
INT8U OSIntNesting;
INT8U OSLockNesting;
INT8U OSPrioCur;
INT8U OSPrioHighRdy;
INT8U OSRdyGrp;
INT8U OSRdyTbl[OS_RDY_TBL_SIZE];
OS_TCB *OSTCBCur;
OS_TCB *OSTCBHighRdy;
OS_TCB *OSTCBList;
OS_TCB *OSTCBFreeList;
OS_TCB *OSTCBPrioTbl[OS_LOWEST_PRIO + 1];
OS_TCB OSTCBTbl[OS_MAX_TASKS + OS_N_SYS_TASKS];
INT8U OSTaskCtr;
INT32U OSCtxSwCtr;
volatile INT32U OSIdleCtr;
volatile INT32U OSTime;
OS_STK OSTaskIdleStk[OS_TASK_IDLE_STK_SIZE];
OS_EVENT *OSEventFreeList;
OS_EVENT OSEventTbl[OS_MAX_EVENTS];
OS_Q *OSQFreeList;
OS_Q OSQTbl[OS_MAX_QS];
OS_FLAG_GRP *OSFlagFreeList;
OS_FLAG_GRP OSFlagTbl[OS_MAX_FLAGS];
OS_MEM *OSMemFreeList;
OS_MEM OSMemTbl[OS_MAX_MEM_PART];

const INT8U OSMapTbl[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Number of the lowest set bit of each byte value (0 for 0): the highest priority first.
// clang-format off
const INT8U OSUnMapTbl[256] = {
    0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    7, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
};
// clang-format on

// ---- Start-up --------------------------------------------------------------------------
// OSInit runs before multitasking with interrupts disabled, so nothing can observe the
// tables half-built.

static void OS_InitMisc(void) {
  OSTime = 0;
  OSIntNesting = 0;
  OSLockNesting = 0;
  OSTaskCtr = 0;
  OSRunning = FALSE;
  OSCtxSwCtr = 0;
  OSIdleCtr = 0;
}

static void OS_InitRdyList(void) {
  OSRdyGrp = 0;
  for (INT8U i = 0; i < OS_RDY_TBL_SIZE; i++) {
    OSRdyTbl[i] = 0;
  }
  OSPrioCur = 0;
  OSPrioHighRdy = 0;
  OSTCBHighRdy = nullptr;
  OSTCBCur = nullptr;
}

// OS_MemClr takes a 16-bit size: the tables it clears must stay below 64 KiB.
static_assert(sizeof(OSTCBTbl) <= 0xFFFF && sizeof(OSEventTbl) <= 0xFFFF,
              "kernel table too large for OS_MemClr");

static void OS_InitTCBList(void) {
  OS_MemClr((INT8U *)&OSTCBTbl[0], sizeof(OSTCBTbl));
  OS_MemClr((INT8U *)&OSTCBPrioTbl[0], sizeof(OSTCBPrioTbl));
  const INT8U n = OS_MAX_TASKS + OS_N_SYS_TASKS;
  for (INT8U i = 0; i < n; i++) {
    OSTCBTbl[i].OSTCBNext = (i < n - 1) ? &OSTCBTbl[i + 1] : nullptr;
    OS_NAME_RESET(OSTCBTbl[i].OSTCBTaskName);
  }
  OSTCBList = nullptr;
  OSTCBFreeList = &OSTCBTbl[0];
}

static void OS_InitEventList(void) {
  OS_MemClr((INT8U *)&OSEventTbl[0], sizeof(OSEventTbl));
  for (INT16U i = 0; i < OS_MAX_EVENTS; i++) {
    OSEventTbl[i].OSEventType = OS_EVENT_TYPE_UNUSED;
    OSEventTbl[i].OSEventPtr = (i < OS_MAX_EVENTS - 1) ? &OSEventTbl[i + 1] : nullptr;
    OS_NAME_RESET(OSEventTbl[i].OSEventName);
  }
  OSEventFreeList = &OSEventTbl[0];
}

static void OS_InitTaskIdle(void) {
  (void)OSTaskCreateExt(OS_TaskIdle, nullptr, &OSTaskIdleStk[OS_TASK_IDLE_STK_SIZE - 1],
                        OS_IDLE_PRIO, OS_TASK_IDLE_ID, &OSTaskIdleStk[0], OS_TASK_IDLE_STK_SIZE,
                        nullptr, OS_TASK_OPT_STK_CHK | OS_TASK_OPT_STK_CLR);
}

void OSInit(void) {
  OSInitHookBegin();
  OS_InitMisc();
  OS_InitRdyList();
  OS_InitTCBList();
  OS_InitEventList();
  OS_FlagInit();
  OS_MemInit();
  OS_QInit();
#if OS_MUTEX_EN > 0
  OS_MutexInit();
#endif
  OS_InitTaskIdle();  // OSRunning is FALSE, so the creation does not schedule
  OSInitHookEnd();
}

// Runs before any interrupt is enabled: the first task's frame enables them.
void OSStart(void) {
  if (OSRunning == FALSE) {
    OSPrioHighRdy = OS_PrioHighest(OSRdyGrp, OSRdyTbl);
    OSPrioCur = OSPrioHighRdy;
    OSTCBHighRdy = OSTCBPrioTbl[OSPrioHighRdy];
    OSTCBCur = OSTCBHighRdy;
    OSStartHighRdy();
  }
}

INT16U OSVersion(void) { return OS_VERSION; }

// ---- Scheduling ------------------------------------------------------------------------

// The decision both scheduling points share, inside their critical section: records the
// highest ready priority and, when it is not the running task's, names its task and counts
// the switch to come. TRUE when there is one to make.
OS_INLINE BOOLEAN OS_SwitchChosen(void) {
  INT32U prio = OS_PrioHighest(OSRdyGrp, OSRdyTbl);
  OSPrioHighRdy = (INT8U)prio;
  if (prio == OSPrioCur) {
    return FALSE;
  }
  OS_TCB *ptcb = OSTCBPrioTbl[prio];
  OSTCBHighRdy = ptcb;
  ptcb->OSTCBCtxSwCtr++;
  OSCtxSwCtr++;
  return TRUE;
}

void OS_Sched(void) {
  OS_CPU_SR cpu_sr;

  OS_ENTER_CRITICAL();
  {
    if (OSIntNesting == 0 && OSLockNesting == 0 && OS_SwitchChosen() == TRUE) {
      OS_TASK_SW();  // returns when this task is switched in again
    }
  }
  OS_EXIT_CRITICAL();
}

// Called only at the start of an interrupt service routine, with IRQ disabled by the
// interrupt entry, so the increment needs no critical section.
void OSIntEnter(void) {
  if (OSRunning == TRUE && OSIntNesting < 255) {
    OSIntNesting++;
  }
}

void OSIntExit(void) {
  OS_CPU_SR cpu_sr;

  if (OSRunning != TRUE) {
    return;
  }
  OS_ENTER_CRITICAL();
  {
    INT32U nesting = OSIntNesting;  // 32 bits: the decrement needs no truncation
    if (nesting > 0) {
      OSIntNesting = (INT8U)--nesting;
    }
    // One test for both counts: the switch waits while either is above 0.
    if ((nesting | OSLockNesting) == 0 && OS_SwitchChosen() == TRUE) {
      OSIntCtxSw();  // does not return for the interrupted task
    }
  }
  OS_EXIT_CRITICAL();
}

void OSSchedLock(void) {
  OS_CPU_SR cpu_sr;

  if (OSRunning != TRUE) {
    return;
  }
  OS_ENTER_CRITICAL();
  {
    if (OSLockNesting < 255) {
      OSLockNesting++;
    }
  }
  OS_EXIT_CRITICAL();
}

void OSSchedUnlock(void) {
  OS_CPU_SR cpu_sr;
  BOOLEAN sched = FALSE;

  if (OSRunning != TRUE) {
    return;
  }
  OS_ENTER_CRITICAL();
  {
    if (OSLockNesting > 0) {
      OSLockNesting--;
      sched = (OSLockNesting == 0 && OSIntNesting == 0) ? TRUE : FALSE;
    }
  }
  OS_EXIT_CRITICAL();
  if (sched == TRUE) {
    OS_Sched();
  }
}

void OS_Dummy(void) {}

void OS_TaskIdle(void *parg) {
  OS_TASK_OUTERMOST();
  OS_CPU_SR cpu_sr;

  (void)parg;
  for (;;) {
    OS_ENTER_CRITICAL();
    OSIdleCtr++;
    OS_EXIT_CRITICAL();
    OSTaskIdleHook();
  }
}

// ---- Event wait lists ------------------------------------------------------------------

// The block is fresh off the free list and unreachable by anyone else.
void OS_EventWaitListInit(OS_EVENT *pevent) {
  pevent->OSEventGrp = 0;
  for (INT8U i = 0; i < OS_EVENT_TBL_SIZE; i++) {
    pevent->OSEventTbl[i] = 0;
  }
}

INT8U OS_EventTaskRdy(OS_EVENT *pevent, void *msg, INT8U msk) {
  return OS_EventReadyHighest(pevent, msg, msk);
}

void OS_EventTaskWait(OS_EVENT *pevent) {
  OSTCBCur->OSTCBEventPtr = pevent;
  OS_RdyRemove(OSTCBCur);
  pevent->OSEventTbl[OSTCBCur->OSTCBY] |= OSTCBCur->OSTCBBitX;
  pevent->OSEventGrp |= OSTCBCur->OSTCBBitY;
}

// The tick only readied the timed-out task; it takes itself off the wait list here.
void OS_EventTO(OS_EVENT *pevent) {
  OS_EventWaitRemove(pevent, OSTCBCur);
  OSTCBCur->OSTCBPendTO = FALSE;
  OSTCBCur->OSTCBStat = OS_STAT_RDY;
  OSTCBCur->OSTCBEventPtr = nullptr;
}

// The block is private between OS_EventAlloc and its creator's return, so it is filled with
// interrupts enabled.
OS_EVENT *OS_EventAlloc(INT8U type) {
  OS_CPU_SR cpu_sr;
  OS_EVENT *pevent;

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
  pevent->OSEventType = type;
  pevent->OSEventCnt = 0;
  pevent->OSEventPtr = nullptr;
  OS_NAME_RESET(pevent->OSEventName);
  OS_EventWaitListInit(pevent);
  return pevent;
}

// Called in the same section as a deletion's readying, so no post or pend sees a
// half-deleted block.
void OS_EventFree(OS_EVENT *pevent) {
  OS_NAME_RESET(pevent->OSEventName);
  pevent->OSEventType = OS_EVENT_TYPE_UNUSED;
  pevent->OSEventPtr = OSEventFreeList;
  pevent->OSEventCnt = 0;
  OSEventFreeList = pevent;
}

// ---- Event names -----------------------------------------------------------------------
// Test and copy share one critical section, so a name is never seen half-written.

static BOOLEAN OS_EventTypeNamed(const OS_EVENT *pevent) {
  return (pevent->OSEventType >= OS_EVENT_TYPE_MBOX && pevent->OSEventType <= OS_EVENT_TYPE_MUTEX)
             ? TRUE
             : FALSE;
}

INT8U OSEventNameGet(OS_EVENT *pevent, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code = OS_ERR_EVENT_TYPE;
  INT8U len = 0;

  OS_ENTER_CRITICAL();
  {
    if (OS_EventTypeNamed(pevent) == TRUE) {
      len = OS_StrCopy(pname, pevent->OSEventName);
      code = OS_NO_ERR;
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
  return len;
}

void OSEventNameSet(OS_EVENT *pevent, char *pname, INT8U *err) {
  OS_CPU_SR cpu_sr;
  INT8U code = OS_ERR_EVENT_TYPE;

  OS_ENTER_CRITICAL();
  {
    if (OS_EventTypeNamed(pevent) == TRUE) {
      code = OS_NameSet(pevent->OSEventName, pname, OS_ERR_EVENT_NAME_TOO_LONG);
    }
  }
  OS_EXIT_CRITICAL();
  *err = code;
}

static_assert(OS_EVENT_NAME_SIZE == OS_FLAG_NAME_SIZE && OS_EVENT_NAME_SIZE == OS_MEM_NAME_SIZE &&
                  OS_EVENT_NAME_SIZE == OS_TASK_NAME_SIZE,
              "OS_NameSet measures every name field against one size");

// OS_StrLen saturates at 255, so any longer name still measures as too long; the old name
// stays when the new one is refused.
INT8U OS_NameSet(char *pdest, char *pname, INT8U too_long) {
  if (OS_StrLen(pname) > OS_EVENT_NAME_SIZE - 1) {
    return too_long;
  }
  (void)OS_StrCopy(pdest, pname);
  return OS_NO_ERR;
}

// ---- Byte and string routines ----------------------------------------------------------

void OS_MemClr(INT8U *pdest, INT16U size) {
  while (size > 0) {
    *pdest++ = 0;
    size--;
  }
}

void OS_MemCopy(INT8U *pdest, INT8U *psrc, INT16U size) {
  while (size > 0) {
    *pdest++ = *psrc++;
    size--;
  }
}

// Unbounded: callers bound the source (stored names are at most 31 characters).
INT8U OS_StrCopy(char *pdest, char *psrc) {
  INT8U len = 0;
  while (*psrc != OS_ASCII_NUL) {
    *pdest++ = *psrc++;
    len++;
  }
  *pdest = OS_ASCII_NUL;
  return len;
}

// Saturates at 255 so that a long name can never look short.
INT8U OS_StrLen(char *psrc) {
  INT8U len = 0;
  while (*psrc != OS_ASCII_NUL) {
    if (len < 255) {
      len++;
    }
    psrc++;
  }
  return len;
}

// ---- Clock tick ------------------------------------------------------------------------
// Runs in the tick interrupt, with IRQ disabled from entry to exit: no task can change
// OSTCBList during the walk, which ends at the idle task, always the last block and always
// OSTCBTbl[0] (the first block OSInit hands out, never deleted or moved). The walk is one
// critical section rather than one per block: inside the interrupt routine each section
// would be entered and left with IRQ already disabled, so the one section is the same
// thing, without the per-task cost.

void OSTimeTick(void) {
  OS_CPU_SR cpu_sr;

  OSTimeTickHook();
  OS_ENTER_CRITICAL();
  OSTime++;
  OS_EXIT_CRITICAL();
  if (OSRunning != TRUE) {
    return;
  }
  OS_TCB *const pidle = &OSTCBTbl[0];
  OS_ENTER_CRITICAL();
  {
    for (OS_TCB *ptcb = OSTCBList; ptcb != pidle; ptcb = ptcb->OSTCBNext) {
      // Counting down from 2 and more is the common case and takes one test.
      INT32U dly = ptcb->OSTCBDly;
      if (dly > 1) {
        ptcb->OSTCBDly = (INT16U)(dly - 1);
      } else if (dly == 1) {
        ptcb->OSTCBDly = 0;
        (void)OS_TaskDlyEnd(ptcb);
      }
    }
  }
  OS_EXIT_CRITICAL();
}
