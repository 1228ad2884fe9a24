// Echo image: turns UART0's FIFOs on, announces itself, then sends back every byte it
// receives, the Enter key's CR (and a LF) as CR LF. The FIFO takes bursts of keys; bytes
// lost to an overrun (a burst longer than the FIFO and what the loop reads meanwhile) are
// reported as "[overrun]".
#include "UART.h"
#include "arch_arm.h"
#include "s3c2410.h"

extern "C" void Main(void);

void Main(void) {
  SysInit();
  UFCON0 = 0x01;  // FIFOs on (a byte already received stays); trigger levels unused (polled)
  Uart_SendString("echo ready\n");
  for (;;) {
    const char c = Uart_Getch();
    if (UERSTAT0 & 1u) Uart_SendString("[overrun]");
    Uart_SendByte(c == '\r' ? '\n' : c);  // a '\n' goes out as CR LF
  }
}
