// Latency demonstration: a push-button press posts mysem from EInt0Isr and starts timer 2;
// Task1, waiting on mysem, reads the timer as soon as it runs and reports the counts that
// went by, then the cost of one timer read. Task2 keeps LED 0 lit once a second.
#include "LEDTEST.h"
#include "UART.h"
#include "arch_arm.h"
#include "os.h"
#include "s3c2410.h"

#define STACKSIZE 4096

extern "C" {
OS_STK Task1Stack[STACKSIZE];
OS_STK Task2Stack[STACKSIZE];
OS_EVENT *mysem;  // read by EInt0Isr, which ignores presses while it is still null
INT8U err;

void Main(void);
void Task1(void *ppdata);
void Task2(void *ppdata);
}

void Main(void) {
  SysInit();
  OSInit();
  OSTaskCreate(Task1, nullptr, &Task1Stack[STACKSIZE - 1], 2);
  OSTaskCreate(Task2, nullptr, &Task2Stack[STACKSIZE - 1], 3);
  OSStart();
}

void Task1(void *ppdata) {
  OS_TASK_OUTERMOST();
  (void)ppdata;
  TimerStart();
  mysem = OSSemCreate(0);
  for (;;) {
    Led_Display(0);
    OSSemPend(mysem, 0, &err);
    Uart_SendUWord32(0xFFFF - TCNTO2);
    Uart_SendString(",\n ldr instruction time:");
    unsigned first = TCNTO2;
    unsigned second = TCNTO2;
    Uart_SendUWord32(first - second);
    Uart_SendString(",\n");
    TCON = (TCON & ~TCON_T2_MASK) | TCON_T2_RELOAD;  // stop timer 2, keep auto-reload
  }
}

void Task2(void *ppdata) {
  OS_TASK_OUTERMOST();
  (void)ppdata;
  for (;;) {
    Led_Display(1);
    OSTimeDlyHMSM(0, 0, 1, 0);
  }
}
