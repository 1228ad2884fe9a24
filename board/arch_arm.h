// Board bring-up: clocks, interrupt controller, LEDs, push-button interrupt, measuring
// timer, UART0; and the system tick on timer 0.
#ifndef ARCH_ARM_H
#define ARCH_ARM_H

extern "C" {
void SysInit(void);
void IntInit(void);
void EInt0Init(void);
void CntTimerInt(void);
void TimerStart(void);
void TimerEnd(void);
}

#endif
