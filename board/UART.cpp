// UART0 driver. Keeps no state and takes no lock: an interrupt service routine that sends
// while a task is sending interleaves with it character by character.
#include "UART.h"

#include <stdarg.h>
#include <stdio.h>

#include "clock.h"
#include "s3c2410.h"
#include "spin.h"

void Uart_Init(int, int) {
  GPHCON = (GPHCON & ~0xFFu) | 0xAAu;  // GPH0-GPH3: nCTS0, nRTS0, TXD0, RXD0
  GPHUP = GPHUP | 0xFFu;
  UFCON0 = 0;     // no FIFOs
  UMCON0 = 0;     // no automatic flow control
  ULCON0 = 3;     // 8N1, normal mode
  UCON0 = 0x245;  // polled transmit and receive, baud clock from PCLK
  UBRDIV0 = 27;   // 115200 baud at PCLK = 50.7 MHz
  Spin(100);
}

static void SendRaw(unsigned char c) {
  while ((UTRSTAT0 & UTRSTAT_TX_EMPTY) == 0) {
  }
  Delay(10);
  UTXH0 = c;
}

void Uart_SendByte(int data) {
  if (data == '\n') {
    SendRaw('\r');
  }
  SendRaw(static_cast<unsigned char>(data));
}

char Uart_Getch(void) {
  while ((UTRSTAT0 & UTRSTAT_RX_READY) == 0) {
  }
  return static_cast<char>(URXH0);
}

void Uart_SendString(const char *pt) {
  for (; *pt != '\0'; ++pt) {
    Uart_SendByte(*pt);
  }
}

void Uart_SendUWord32(unsigned value) {
  for (int shift = 28; shift >= 0; shift -= 4) {
    unsigned n = (value >> shift) & 0xFu;
    Uart_SendByte(static_cast<int>(n < 10 ? '0' + n : 'A' + (n - 10)));
  }
}

void Uart_Printf(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);  // never writes past buf; cuts longer output
  va_end(ap);
  Uart_SendString(buf);
}
