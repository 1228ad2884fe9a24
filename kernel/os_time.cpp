// Delays: a task's delay is the count in its own control block, counted down by the clock
// tick (OSTimeTick, in os_core). Each service changes shared state in one critical section
// and schedules after leaving it.
#include "os.h"
#include "os_rdy.h"

// Acts on OSTCBCur whatever the context: from an interrupt it delays the interrupted task.
void OSTimeDly(INT16U ticks) {
  OS_CPU_SR cpu_sr;

  if (ticks == 0) {
    return;
  }
  OS_ENTER_CRITICAL();
  {
    OS_RdyRemove(OSTCBCur);
    OSTCBCur->OSTCBDly = ticks;
  }
  OS_EXIT_CRITICAL();
  OS_Sched();
}

// Milliseconds are rounded to the nearest tick; nothing is range-checked, and the largest
// request (255 h 255 min 255 s 65535 ms) still fits in 32 bits.
INT8U OSTimeDlyHMSM(INT8U hours, INT8U minutes, INT8U seconds, INT16U milli) {
  INT32U ticks =
      (INT32U)OS_TICKS_PER_SEC * ((INT32U)hours * 3600u + (INT32U)minutes * 60u + (INT32U)seconds) +
      ((INT32U)OS_TICKS_PER_SEC * milli + OS_TICKS_PER_SEC * 12u) / 1000u;
  INT16U loops = (INT16U)(ticks >> 16);

  OSTimeDly((INT16U)(ticks & 0xFFFFu));
  while (loops > 0) {  // OSTCBDly holds at most 65535: split each 65536-tick block
    OSTimeDly(32768);
    OSTimeDly(32768);
    loops--;
  }
  return OS_NO_ERR;
}

INT8U OSTimeDlyResume(INT8U prio) {
  OS_CPU_SR cpu_sr;
  OS_TCB *ptcb;
  BOOLEAN readied;

  if (prio >= OS_LOWEST_PRIO) {
    return OS_PRIO_INVALID;
  }
  OS_ENTER_CRITICAL();
  {
    ptcb = OSTCBPrioTbl[prio];
    if (ptcb == nullptr || ptcb == OS_TCB_RESERVED) {
      OS_EXIT_CRITICAL();
      return OS_TASK_NOT_EXIST;
    }
    if (ptcb->OSTCBDly == 0) {
      OS_EXIT_CRITICAL();
      return OS_TIME_NOT_DLY;
    }
    ptcb->OSTCBDly = 0;  // ends a timed wait exactly as its time-out would
    readied = OS_TaskDlyEnd(ptcb);
  }
  OS_EXIT_CRITICAL();
  if (readied == TRUE) {
    OS_Sched();
  }
  return OS_NO_ERR;
}

INT32U OSTimeGet(void) {
  OS_CPU_SR cpu_sr;
  INT32U ticks;

  OS_ENTER_CRITICAL();
  ticks = OSTime;
  OS_EXIT_CRITICAL();
  return ticks;
}

void OSTimeSet(INT32U ticks) {
  OS_CPU_SR cpu_sr;

  OS_ENTER_CRITICAL();
  OSTime = ticks;
  OS_EXIT_CRITICAL();
}
