// Two tasks handing numbers over through a queue, for the debugger tests: Producer posts
// 1, 2, 3, ... one a tick, Consumer adds them up in Total. The task functions are static
// C++ functions, so their symbols are mangled.
#include "arch_arm.h"
#include "os.h"

#define TASK_STK 256

extern "C" {
void Main(void);
volatile INT32U Total;  // sum of the numbers consumed so far
}

static OS_STK ProducerStk[TASK_STK];
static OS_STK ConsumerStk[TASK_STK];
static OS_EVENT *Numbers;
static void *NumberSlots[4];

static void Producer(void *) {
  OS_TASK_OUTERMOST();
  TimerStart();
  for (INT32U n = 1;; ++n) {
    OSQPost(Numbers, reinterpret_cast<void *>(n));
    OSTimeDly(1);
  }
}

static void Consumer(void *) {
  OS_TASK_OUTERMOST();
  INT8U err;
  for (;;) {
    void *n = OSQPend(Numbers, 0, &err);
    Total = Total + reinterpret_cast<INT32U>(n);
  }
}

void Main(void) {
  SysInit();
  OSInit();
  Numbers = OSQCreate(NumberSlots, 4);
  OSTaskCreate(Producer, nullptr, &ProducerStk[TASK_STK - 1], 4);
  OSTaskCreate(Consumer, nullptr, &ConsumerStk[TASK_STK - 1], 5);
  OSStart();
}
