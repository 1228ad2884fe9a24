// Task frame of a new task, and the kernel's hooks (all empty on this board).
#include "os.h"

// Frame, lowest address first: SPSR, CPSR, LR, R0-R12, PC. The task starts at its entry in
// supervisor mode with interrupts enabled, R0 = pdata and LR = entry, so an entry function
// that returns starts over. ptos itself is left untouched.
OS_STK *OSTaskStkInit(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT16U opt) {
  (void)opt;  // the frame holds integer and status registers only
  OS_STK *stk = ptos;
  OS_STK entry = reinterpret_cast<OS_STK>(task);
  *--stk = entry;  // PC
  for (OS_STK r = 12; r >= 1; --r) {
    *--stk = r;  // R12 .. R1
  }
  *--stk = reinterpret_cast<OS_STK>(pdata);  // R0
  *--stk = entry;                            // LR
  *--stk = SUPMODE;                          // CPSR
  *--stk = SUPMODE;                          // SPSR
  return stk;
}

void OSInitHookBegin(void) {}
void OSInitHookEnd(void) {}
void OSTCBInitHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTaskCreateHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTaskDelHook(OS_TCB *ptcb) { (void)ptcb; }
void OSTaskIdleHook(void) {}
void OSTimeTickHook(void) {}
void OSTaskSwHook(void) {}
void OSTaskStatHook(void) {}
