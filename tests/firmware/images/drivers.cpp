// Board-driver image: after SysInit, sends a fixed sequence of driver calls on UART0, each
// case framed by '<' and '>', sets the LEDs, starts and stops the tick's timer, echoes two
// received characters, then waits with interrupts off. The test compares the whole
// transcript.
#include "LEDTEST.h"
#include "UART.h"
#include "arch_arm.h"
#include "clock.h"
#include "s3c2410.h"

#include <stdlib.h>

extern "C" {
volatile unsigned DriversDone;
volatile unsigned DriversTconStarted;
void Main(void);
}

void Main(void) {
  SysInit();
  Uart_SendString("<");
  Uart_SendString("");
  Uart_SendString("><");
  Uart_SendByte('\n');
  Uart_SendString("><");
  Uart_SendByte('\r');
  Uart_SendString("><a\nb\n><");
  Uart_SendUWord32(0);
  Uart_SendString("><");
  Uart_SendUWord32(0xFFFFFFFF);
  Uart_SendString("><");
  Uart_SendUWord32(0x1F2);
  Uart_SendString("><");
  Uart_Printf("%d|%s|%04x", -42, "ok", 0xBEEFu);
  Uart_SendString("><");
  // 300 characters of output: the buffer keeps the first 255.
  Uart_Printf("%0300d", 7);
  Uart_SendString(">");
  Uart_SendString(malloc(16) == nullptr ? "<no heap>" : "<heap>");  // _sbrk refuses
  Delay(0);
  Delay(-5);
  Led_Display(0x12);  // LED 1 alone: only bits 3-0 count
  // The tick's timer started and stopped again; interrupts stay off, so no tick is taken.
  TimerStart();
  DriversTconStarted = TCON;
  TimerEnd();
  DriversDone = 1;
  // Echo of two received characters, which the test sends once it has seen the above.
  char first = Uart_Getch();
  char second = Uart_Getch();
  Uart_SendString("<");
  Uart_SendByte(first);
  Uart_SendByte(second);
  Uart_SendString(">");
  DriversDone = 2;
  for (;;) {
  }
}
