// Three tasks share UART0 through a mutex: each prints whole lines, and a line is never cut
// by another task's output. The low task prints without pause, so the others, woken by the
// tick, keep finding it in the middle of a line: they wait, the low task runs at the
// mutex's priority inheritance priority (9, above all three) until its line is out, and the
// waiter takes the UART next. The last task to finish prints "done" with the number of
// times a task had to wait.
//
//   build/sim/cli/s3c2410-sim build/firmware/examples/uart_mutex.elf --until done --for 5s
#include "UART.h"
#include "arch_arm.h"
#include "os.h"

#define STACKSIZE 1024
#define UART_PIP 9

struct Printer {
  const char *name;
  INT8U prio;
  INT16U lines;
  INT16U pause;  // ticks between lines
};

static const Printer kPrinters[] = {
    {"high", 10, 8, 1},
    {"mid", 11, 6, 2},
    {"low", 12, 30, 0},
};
#define NPRINTERS (sizeof(kPrinters) / sizeof(kPrinters[0]))

extern "C" {
OS_STK PrinterStack[NPRINTERS][STACKSIZE];
OS_EVENT *uart;
INT32U UartWaits;     // pends that found the UART taken
INT32U PrintersDone;  // both counted under the mutex

void Main(void);
void PrinterTask(void *ppdata);
}

void Main(void) {
  INT8U err;

  SysInit();
  OSInit();
  uart = OSMutexCreate(UART_PIP, &err);
  OSEventNameSet(uart, (char *)"uart", &err);
  for (unsigned i = 0; i < NPRINTERS; ++i) {
    OSTaskCreate(PrinterTask, (void *)&kPrinters[i], &PrinterStack[i][STACKSIZE - 1],
                 kPrinters[i].prio);
  }
  OSStart();
}

// Takes the UART, counting the times it was not free.
static void UartLock(void) {
  INT8U err;
  if (OSMutexAccept(uart, &err) == FALSE) {
    OSMutexPend(uart, 0, &err);
    UartWaits++;
  }
}

void PrinterTask(void *ppdata) {
  OS_TASK_OUTERMOST();
  const Printer *p = (const Printer *)ppdata;
  if (p == &kPrinters[0]) {
    TimerStart();  // the first task to run starts the tick
  }
  for (INT16U n = 1; n <= p->lines; ++n) {
    UartLock();
    Uart_Printf("%-4s %2u: the quick brown fox jumps over the lazy dog\n", p->name, (unsigned)n);
    OSMutexPost(uart);
    if (p->pause > 0) {
      OSTimeDly(p->pause);
    }
  }
  UartLock();
  if (++PrintersDone == NPRINTERS) {
    Uart_Printf("done: %u waits for the UART\n", (unsigned)UartWaits);
  }
  OSMutexPost(uart);
  OSTaskSuspend(OS_PRIO_SELF);
}
