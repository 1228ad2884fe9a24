// An image of your own tasks: a producer hands five numbers to a consumer through a message
// queue, one every 100 ms, and the consumer prints each on UART0, then "done".
//
//   build/sim/cli/s3c2410-sim build/firmware/examples/tasks.elf --until done --for 5s
#include <stdint.h>

#include "LEDTEST.h"
#include "UART.h"
#include "arch_arm.h"
#include "os.h"

#define STACKSIZE 1024
#define COUNT 5

extern "C" {
OS_STK ConsumerStack[STACKSIZE];
OS_STK ProducerStack[STACKSIZE];
void *QueueSlots[COUNT];
OS_EVENT *queue;

void Main(void);
void Consumer(void *ppdata);
void Producer(void *ppdata);
}

void Main(void) {
  SysInit();
  OSInit();
  // The queue exists before either task runs, so neither needs to wait for the other.
  queue = OSQCreate(QueueSlots, COUNT);
  OSTaskCreate(Consumer, nullptr, &ConsumerStack[STACKSIZE - 1], 5);
  OSTaskCreate(Producer, nullptr, &ProducerStack[STACKSIZE - 1], 10);
  OSStart();
}

void Consumer(void *ppdata) {
  OS_TASK_OUTERMOST();  // for debuggers: the task's backtrace ends here (then OS_TaskEntry)
  (void)ppdata;
  TimerStart();  // the first task to run starts the tick
  Uart_Printf("tasks: waiting for %d numbers\n", COUNT);
  INT8U err;
  for (int received = 0; received < COUNT; ++received) {
    const uintptr_t n = (uintptr_t)OSQPend(queue, 0, &err);
    Led_Display(n & 0xF);
    Uart_Printf("got %u at tick %u\n", (unsigned)n, (unsigned)OSTimeGet());
  }
  Uart_Printf("done\n");
  OSTaskSuspend(OS_PRIO_SELF);
}

void Producer(void *ppdata) {
  OS_TASK_OUTERMOST();
  (void)ppdata;
  for (uintptr_t n = 1; n <= COUNT; ++n) {
    OSTimeDlyHMSM(0, 0, 0, 100);
    OSQPost(queue, (void *)n);
  }
  OSTaskSuspend(OS_PRIO_SELF);
}
