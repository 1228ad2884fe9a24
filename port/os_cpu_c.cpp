// Task frame of a new task, and the kernel's hooks.
#include "os.h"
#include "s3c2410.h"

// Frame, lowest address first: SPSR, CPSR, LR, R0-R12, PC. The task starts at its entry in
// supervisor mode with interrupts enabled, R0 = pdata and LR = entry, so an entry function
// that returns starts over; an entry in Thumb code (bit 0 set) starts in Thumb state. ptos
// itself is left untouched.
OS_STK *OSTaskStkInit(void (*task)(void *pd), void *pdata, OS_STK *ptos, INT16U opt) {
  (void)opt;  // the frame holds integer and status registers only
  OS_STK *stk = ptos;
  OS_STK entry = reinterpret_cast<OS_STK>(task);
  *--stk = entry;  // PC
  for (OS_STK r = 12; r >= 1; --r) {
    *--stk = r;  // R12 .. R1
  }
  *--stk = reinterpret_cast<OS_STK>(pdata);     // R0
  *--stk = entry;                               // LR
  *--stk = SUPMODE | ((entry & 1) ? TBIT : 0);  // CPSR
  *--stk = SUPMODE;                             // SPSR
  return stk;
}

// The hooks are empty and weak: an image that defines one of its own replaces the default.
// OSTaskSwHook and OSTaskStatHook are never called, so replacing them has no effect.
#define OS_HOOK __attribute__((weak))

OS_HOOK void OSInitHookBegin(void) {}
OS_HOOK void OSInitHookEnd(void) {}
OS_HOOK void OSTCBInitHook(OS_TCB *ptcb) { (void)ptcb; }
OS_HOOK void OSTaskCreateHook(OS_TCB *ptcb) { (void)ptcb; }
OS_HOOK void OSTaskDelHook(OS_TCB *ptcb) { (void)ptcb; }
OS_HOOK void OSTaskIdleHook(void) {}
OS_HOOK void OSTimeTickHook(void) {}
OS_HOOK void OSTaskSwHook(void) {}
OS_HOOK void OSTaskStatHook(void) {}
