// Echo image: announces itself, then sends back every byte it receives, the Enter key's CR
// (and a LF) as CR LF. A byte lost to an overrun (bytes arriving faster than it reads) is
// reported as "[overrun]" before the byte that replaced it.
#include "UART.h"
#include "arch_arm.h"
#include "s3c2410.h"

extern "C" void Main(void);

void Main(void) {
  SysInit();
  Uart_SendString("echo ready\n");
  for (;;) {
    const char c = Uart_Getch();
    if (UERSTAT0 & 1u) Uart_SendString("[overrun]");
    Uart_SendByte(c == '\r' ? '\n' : c);  // a '\n' goes out as CR LF
  }
}
