// Port stress image: a fast tick preempts register-checking tasks at every possible point
// and switches among them (delays ended by the tick, a semaphore posted from task level,
// nested critical sections). One checker runs in Thumb state. Any corruption stops the core
// on an undefined instruction.
#include "arch_arm.h"
#include "os.h"
#include "s3c2410.h"

#define STRESS_STK 1024

extern "C" {
OS_STK StressStk[7][STRESS_STK];
OS_EVENT *StressSem;
volatile INT32U StressNested;  // nested-section checks passed
volatile INT32U StressJitter;  // timer periods set

void Main(void);
void StressCheck0(INT32U rounds);
void StressCheck1(INT32U rounds);
void StressCheck2(INT32U rounds);
void StressCheck3(INT32U rounds);
void StressCheck4(INT32U rounds);  // Thumb code
}

// Timer 0 at PCLK/2 (25.35 MHz): a tick every 1000 to 2023 counts, about 40 to 80 us. Much
// faster and the tick, with the switches it causes, would take all of the processor: a task
// resumed with a tick pending is preempted again before its frame is fully restored, and
// its stack grows by a frame each time.
static INT32U NextPeriod(void) {
  static INT32U seed = 12345;
  seed = seed * 1103515245u + 12345u;
  return 1000 + ((seed >> 16) & 1023);
}

static void Fail(void) { __builtin_trap(); }

static void Jitter(void *) {
  for (;;) {
    OSTimeDly(1);
    TCNTB0 = NextPeriod();  // taken at the next reload, so periods vary tick by tick
    ++StressJitter;
  }
}

// Nested critical sections around a kernel service, now and then with a tick falling due
// inside: the inner exit must leave interrupts off, the service must not turn them on, and
// the tick must wait for the outer exit.
static void NestedSections(void) {
  OS_CPU_SR cpu_sr;
  OS_ENTER_CRITICAL();
  if (cpu_sr != 0) Fail();
  OS_CPU_SR outer = cpu_sr;
  OS_ENTER_CRITICAL();
  if (cpu_sr != 0x80) Fail();
  INT32U before = OSTimeGet();
  for (volatile int i = 0; i < 50; ++i) {
  }
  OS_EXIT_CRITICAL();
  if (INTS_OFF() != 0x80) Fail();
  if (OSTimeGet() != before) Fail();
  cpu_sr = outer;
  OS_EXIT_CRITICAL();
  OS_ENTER_CRITICAL();
  if (cpu_sr != 0) Fail();
  OS_EXIT_CRITICAL();
  ++StressNested;
}

static void Taker(void *) {
  INT8U err;
  for (;;) {
    OSSemPend(StressSem, 0, &err);
    if (err != OS_NO_ERR) Fail();
    NestedSections();
  }
}

static INT32U Rounds(INT32U salt) { return 1 + ((OSTimeGet() + salt) & 3); }

static void Checker0(void *) {
  for (;;) {
    StressCheck0(Rounds(0));
    OSSemPost(StressSem);  // readies Taker: a task-level switch
    OSTimeDly(1);
  }
}

static void Checker1(void *) {
  for (;;) {
    StressCheck1(Rounds(5));
    OSTimeDly(1);
  }
}

static void Checker2(void *) {
  for (;;) {
    StressCheck2(Rounds(9));
    OSTimeDly(2);
  }
}

static void Checker4(void *) {
  for (;;) {
    StressCheck4(Rounds(7));
    OSTimeDly(1);
  }
}

static void Checker3(void *) {  // never blocks: runs whenever the others wait
  for (;;) {
    StressCheck3(Rounds(3));
  }
}

static void Start(void *) {
  TimerStart();
  TCFG0 = TCFG0 & ~0xFFu;  // timer 0 prescaler 1
  TCFG1 = TCFG1 & ~0xFu;   // and divider 1/2
  TCNTB0 = NextPeriod();
  StressSem = OSSemCreate(0);
  OSTaskCreate(Taker, nullptr, &StressStk[1][STRESS_STK - 1], 6);
  OSTaskCreate(Checker0, nullptr, &StressStk[2][STRESS_STK - 1], 10);
  OSTaskCreate(Checker1, nullptr, &StressStk[3][STRESS_STK - 1], 11);
  OSTaskCreate(Checker2, nullptr, &StressStk[4][STRESS_STK - 1], 12);
  OSTaskCreate(Checker3, nullptr, &StressStk[5][STRESS_STK - 1], 13);
  OSTaskCreate(Checker4, nullptr, &StressStk[6][STRESS_STK - 1], 8);
  Jitter(nullptr);
}

void Main(void) {
  SysInit();
  OSInit();
  OSTaskCreate(Start, nullptr, &StressStk[0][STRESS_STK - 1], 4);
  OSStart();
}
