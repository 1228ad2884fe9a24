// Background load for the latency measurement, linked beside main.cpp: the kernel's
// OSInitHookEnd adds two tasks before Main creates its own. LoadTick (priority 1, above
// Task1) wakes on every tick and computes for about 0.5 ms, so a press during that work
// waits for it; LoadChurn (priority 10, below Task2) never blocks and keeps posting to and
// taking from a semaphore of its own, so presses land in the kernel's critical sections.
#include "os.h"

#define LOAD_STK 512

extern "C" {
OS_STK LoadTickStk[LOAD_STK];
OS_STK LoadChurnStk[LOAD_STK];
volatile INT32U LoadWork;
void OSInitHookEnd(void);
}

static void LoadTick(void *) {
  for (;;) {
    OSTimeDly(1);
    for (INT32U i = 0; i < 2000; ++i) LoadWork = LoadWork + i;  // about 0.5 ms at 202.8 MHz
  }
}

static void LoadChurn(void *) {
  OS_EVENT *sem = OSSemCreate(0);
  for (;;) {
    OSSemPost(sem);
    (void)OSSemAccept(sem);
    LoadWork = LoadWork + 1;
  }
}

void OSInitHookEnd(void) {
  OSTaskCreate(LoadTick, nullptr, &LoadTickStk[LOAD_STK - 1], 1);
  OSTaskCreate(LoadChurn, nullptr, &LoadChurnStk[LOAD_STK - 1], 10);
}
