// An image built the way a user builds one: its own timer-1 interrupt routine in its own
// assembler file (user_isr_a.S), its own OSTimeTickHook, and no mysem. Timer 1 interrupts
// about every 0.38 ms; its routine posts a semaphore that a higher-priority task waits on, so
// nearly every one of them ends in a switch out of OSIntExit. The tasks it interrupts
// recurse to a different depth each round and check their stack on the way back, so the
// interrupt frames land at ever different addresses. Any corruption stops the core.
#include "arch_arm.h"
#include "os.h"
#include "s3c2410.h"

#define USER_STK 2048
#define MAX_DEPTH 64
#define TIMER1_COUNTS 37  // TCNTB1: a period of 38 counts at PCLK/256/2

extern "C" {
OS_STK UserStk[3][USER_STK];
OS_EVENT *Timer1Sem;
volatile INT32U HookTicks;       // OSTimeTickHook calls
volatile INT32U Timer1Count;     // timer-1 interrupts served
volatile INT32U Timer1InDepth;   // of those, taken in a depth task
volatile INT32U Timer1Woken;     // returns of the waiting task from its pend
volatile INT32U DepthRounds[2];  // recursions completed, per depth task
volatile INT32U FrameLow[2] = {0xFFFFFFFF, 0xFFFFFFFF};  // interrupt frames taken in the
volatile INT32U FrameHigh[2];                            // depth tasks, per task
volatile INT32U Timer1Returns;  // counted in user_isr_a.S: exits that did not switch

extern INT32U SP_SVC;  // startup.S: the interrupted task's stack pointer
void Main(void);
void Timer1Isr(void);
void Timer1Work(void);
void OSTimeTickHook(void);
}

static void Fail(void) { __builtin_trap(); }

void OSTimeTickHook(void) { ++HookTicks; }

// Device work of Timer1Isr, called between ISR_ENTER and OSIntExit: OSPrioCur is still the
// interrupted task's priority.
void Timer1Work(void) {
  ++Timer1Count;
  if (OSPrioCur == 10 || OSPrioCur == 11) {
    ++Timer1InDepth;
    INT32U k = OSPrioCur - 10;
    INT32U frame = SP_SVC - 14 * 4;  // the frame lies right below the interrupted SP
    if (frame < FrameLow[k]) FrameLow[k] = frame;
    if (frame > FrameHigh[k]) FrameHigh[k] = frame;
  }
  OSSemPost(Timer1Sem);
}

static INT32U Mix(INT32U x) {
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  return x ^ (x >> 12);
}

// Fills a frame of its own with values of (seed, depth), goes one level deeper, then checks
// that the frame is intact.
__attribute__((noinline)) static void Descend(INT32U seed, INT32U depth) {
  volatile INT32U local[4];
  for (INT32U i = 0; i < 4; ++i) local[i] = Mix(seed + 4 * depth + i);
  if (depth > 0) Descend(seed, depth - 1);
  for (INT32U i = 0; i < 4; ++i) {
    if (local[i] != Mix(seed + 4 * depth + i)) Fail();
  }
}

// Priority 10 runs for one tick and sleeps for the next, so priority 11 (which never
// blocks) runs too and ticks switch between them.
static void DepthTask(void *arg) {
  INT32U k = reinterpret_cast<INT32U>(arg);
  INT32U seed = 0x9E3779B9u * (k + 1);
  for (;;) {
    INT32U start = OSTimeGet();
    do {
      seed = Mix(seed);
      Descend(seed, seed % MAX_DEPTH);
      ++DepthRounds[k];
    } while (k == 1 || OSTimeGet() == start);
    OSTimeDly(1);
  }
}

static void Timer1Start(void) {
  pISR_TIMER1 = reinterpret_cast<unsigned>(Timer1Isr);
  TCNTB1 = TIMER1_COUNTS;
  TCMPB1 = 0;
  TCON = (TCON & ~TCON_T1_MASK) | TCON_T1_RELOAD | TCON_T1_UPDATE;
  TCON = (TCON & ~TCON_T1_MASK) | TCON_T1_RELOAD | TCON_T1_START;
  INTMSK = INTMSK & ~BIT_TIMER1;
}

static void Waiter(void *) {
  TimerStart();
  Timer1Sem = OSSemCreate(0);
  OSTaskCreate(DepthTask, reinterpret_cast<void *>(0), &UserStk[1][USER_STK - 1], 10);
  OSTaskCreate(DepthTask, reinterpret_cast<void *>(1), &UserStk[2][USER_STK - 1], 11);
  Timer1Start();
  for (;;) {
    INT8U err;
    OSSemPend(Timer1Sem, 0, &err);
    if (err != OS_NO_ERR) Fail();
    ++Timer1Woken;
  }
}

void Main(void) {
  SysInit();
  OSInit();
  OSTaskCreate(Waiter, nullptr, &UserStk[0][USER_STK - 1], 4);
  OSStart();
}
