// UART0, polled: 115200 baud, 8 data bits, no parity, 1 stop bit.
#ifndef UART_H
#define UART_H

extern "C" {
void Uart_Init(int pclk, int baud);  // both ignored: the settings suit SysInit's clock
void Uart_SendByte(int data);        // a line feed goes out as carriage return, line feed
char Uart_Getch(void);
void Uart_SendString(const char *pt);
void Uart_SendUWord32(unsigned value);  // eight upper-case hexadecimal digits
// Formats into a 256-byte buffer; output longer than 255 characters is cut after the 255th.
void Uart_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}

#endif
