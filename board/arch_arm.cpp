// Board bring-up and the system tick. SysInit runs with IRQ disabled since reset, so it may
// unmask the push-button before its handler slot is filled; TimerStart runs with interrupts
// enabled and therefore fills the tick's slot before unmasking it.
#include "arch_arm.h"

#include "LEDTEST.h"
#include "UART.h"
#include "clock.h"
#include "os_cpu.h"
#include "s3c2410.h"

static unsigned Address(void (*isr)(void)) { return reinterpret_cast<unsigned>(isr); }

void SysInit(void) {
  ChangeClockDivider(1, 1);    // FCLK:HCLK:PCLK = 4:2:1
  AsyncBusMode();              // else, with HDIVN set, the core would run from HCLK
  ChangeMPllValue(161, 3, 1);  // FCLK = 12 MHz * 169 / 10 = 202.8 MHz
  IntInit();
  Led_Init();
  Led_Display(15);
  EInt0Init();
  CntTimerInt();
  Uart_Init(0, 115200);
}

void IntInit(void) {
  INTMOD = 0;  // every source is an IRQ
  INTMSK = BIT_ALLMSK;
}

void EInt0Init(void) {
  INTMSK = INTMSK & ~BIT_EINT0;
  pISR_EINT0 = Address(EInt0Isr);
  GPFCON = (GPFCON & ~0xFu) | 0x2u;    // GPF0 external interrupt 0, GPF1 input
  GPFUP = GPFUP & ~0xFu;               // pull-ups on GPF0-GPF3
  EXTINT0 = (EXTINT0 & ~0xFu) | 0x2u;  // falling edge
}

// Timer 2 as a free-running down-counter at PCLK/2, loaded and stopped.
void CntTimerInt(void) {
  TCFG0 = 0;
  TCFG1 = 0;
  TCMPB2 = 0;
  TCNTB2 = 0xFFFF;
  TCON = TCON_T2_RELOAD | TCON_T2_UPDATE;  // timer 0 stopped too
}

// Timer 0 at PCLK/256/16 = 12.4 kHz; 310 counts give about 40 ticks a second.
void TimerStart(void) {
  pISR_TIMER0 = Address(OSTickISR);
  INTMSK = INTMSK & ~BIT_TIMER0;
  TCFG0 = TCFG0 | 0xFFu;
  TCFG1 = (TCFG1 & ~0xFu) | 0x3u;
  TCMPB0 = 0;
  TCNTB0 = 310;
  TCON = (TCON & ~TCON_T0_MASK) | TCON_T0_RELOAD | TCON_T0_UPDATE;
  TCON = (TCON & ~TCON_T0_MASK) | TCON_T0_RELOAD | TCON_T0_START;
}

void TimerEnd(void) { TCON = (TCON & ~TCON_T0_MASK) | TCON_T0_RELOAD; }
