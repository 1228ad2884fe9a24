// S3C2410 chip registers, ARM920T status-word values and the interrupt handler table, under
// the chip manual's names. Usable from C++ and from assembler: in C++ a register name is the
// register itself (a volatile 32-bit lvalue), in assembler it is the register's address, so
// `ldr r0, =TCON` and `TCON |= 1` name the same thing.
#ifndef S3C2410_H
#define S3C2410_H

#ifdef __ASSEMBLER__
#define S3C_REG(addr) (addr)
#else
#define S3C_REG(addr) (*(volatile unsigned int *)(addr))
#endif

// Core status word.
#define USERMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABORTMODE 0x17
#define UNDEFMODE 0x1B
#define MODEMASK 0x1F
#define NOINT 0xC0  // I and F: IRQ and FIQ disabled
#define IBIT 0x80
#define TBIT 0x20  // Thumb state
#define FBIT 0x40

// Interrupt controller.
#define SRCPND S3C_REG(0x4A000000)
#define INTMOD S3C_REG(0x4A000004)
#define INTMSK S3C_REG(0x4A000008)
#define PRIORITY S3C_REG(0x4A00000C)
#define INTPND S3C_REG(0x4A000010)
#define INTOFFSET S3C_REG(0x4A000014)
#define SUBSRCPND S3C_REG(0x4A000018)
#define INTSUBMSK S3C_REG(0x4A00001C)

// Request bit of each interrupt source (source n is bit n of SRCPND, INTMOD, INTMSK, INTPND).
#define BIT_EINT0 0x1
#define BIT_EINT1 0x2
#define BIT_EINT2 0x4
#define BIT_EINT3 0x8
#define BIT_EINT4_7 0x10
#define BIT_EINT8_23 0x20
#define BIT_NOTUSED6 0x40
#define BIT_BAT_FLT 0x80
#define BIT_TICK 0x100
#define BIT_WDT 0x200
#define BIT_TIMER0 0x400
#define BIT_TIMER1 0x800
#define BIT_TIMER2 0x1000
#define BIT_TIMER3 0x2000
#define BIT_TIMER4 0x4000
#define BIT_UART2 0x8000
#define BIT_LCD 0x10000
#define BIT_DMA0 0x20000
#define BIT_DMA1 0x40000
#define BIT_DMA2 0x80000
#define BIT_DMA3 0x100000
#define BIT_SDI 0x200000
#define BIT_SPI0 0x400000
#define BIT_UART1 0x800000
#define BIT_NOTUSED24 0x1000000
#define BIT_USBD 0x2000000
#define BIT_USBH 0x4000000
#define BIT_IIC 0x8000000
#define BIT_UART0 0x10000000
#define BIT_SPI1 0x20000000
#define BIT_RTC 0x40000000
#define BIT_ADC 0x80000000
#define BIT_ALLMSK 0xFFFFFFFF
#define BIT_SUB_ALLMSK 0x3FF

// Clock and power management.
#define LOCKTIME S3C_REG(0x4C000000)
#define MPLLCON S3C_REG(0x4C000004)
#define UPLLCON S3C_REG(0x4C000008)
#define CLKCON S3C_REG(0x4C00000C)
#define CLKSLOW S3C_REG(0x4C000010)
#define CLKDIVN S3C_REG(0x4C000014)

// MPLLCON values of the reset code: FCLK = 12 MHz * (MDIV + 8) / ((PDIV + 2) * 2^SDIV).
#define M_MDIV 0x5C
#define M_PDIV 0x4
#define M_SDIV 0x2

// Memory controller: 13 consecutive words from BWSCON.
#define BWSCON S3C_REG(0x48000000)
#define BANKCON0 S3C_REG(0x48000004)
#define BANKCON1 S3C_REG(0x48000008)
#define BANKCON2 S3C_REG(0x4800000C)
#define BANKCON3 S3C_REG(0x48000010)
#define BANKCON4 S3C_REG(0x48000014)
#define BANKCON5 S3C_REG(0x48000018)
#define BANKCON6 S3C_REG(0x4800001C)
#define BANKCON7 S3C_REG(0x48000020)
#define REFRESH S3C_REG(0x48000024)
#define BANKSIZE S3C_REG(0x48000028)
#define MRSRB6 S3C_REG(0x4800002C)
#define MRSRB7 S3C_REG(0x48000030)

// Memory-controller fields of the board's settings.
#define DW8 0
#define DW16 1
#define DW32 2
#define B1_BWSCON DW32
#define B2_BWSCON DW16
#define B3_BWSCON DW16
#define B4_BWSCON DW16
#define B5_BWSCON DW16
#define B6_BWSCON DW32
#define B7_BWSCON DW32
#define B0_Tacc 0x7
#define B1_Tacc 0x7
#define B2_Tacc 0x7
#define B3_Tacc 0x7
#define B4_Tacc 0x7
#define B5_Tacc 0x7
#define B6_MT 0x3  // synchronous DRAM
#define B6_Trcd 0x1
#define B6_SCAN 0x1
#define B7_MT 0x3
#define B7_Trcd 0x1
#define B7_SCAN 0x1
#define REFEN 0x1
#define TREFMD 0x0
#define Trp 0x0
#define Trc 0x3
#define Tchr 0x2
#define REFCNT 0x459

// UART0.
#define ULCON0 S3C_REG(0x50000000)
#define UCON0 S3C_REG(0x50000004)
#define UFCON0 S3C_REG(0x50000008)
#define UMCON0 S3C_REG(0x5000000C)
#define UTRSTAT0 S3C_REG(0x50000010)
#define UERSTAT0 S3C_REG(0x50000014)
#define UFSTAT0 S3C_REG(0x50000018)
#define UMSTAT0 S3C_REG(0x5000001C)
#define UTXH0 S3C_REG(0x50000020)  // little-endian byte lane
#define URXH0 S3C_REG(0x50000024)
#define UBRDIV0 S3C_REG(0x50000028)

#define UTRSTAT_RX_READY 0x1
#define UTRSTAT_TX_EMPTY 0x2

// PWM timers.
#define TCFG0 S3C_REG(0x51000000)
#define TCFG1 S3C_REG(0x51000004)
#define TCON S3C_REG(0x51000008)
#define TCNTB0 S3C_REG(0x5100000C)
#define TCMPB0 S3C_REG(0x51000010)
#define TCNTO0 S3C_REG(0x51000014)
#define TCNTB1 S3C_REG(0x51000018)
#define TCMPB1 S3C_REG(0x5100001C)
#define TCNTO1 S3C_REG(0x51000020)
#define TCNTB2 S3C_REG(0x51000024)
#define TCMPB2 S3C_REG(0x51000028)
#define TCNTO2 S3C_REG(0x5100002C)
#define TCNTB3 S3C_REG(0x51000030)
#define TCMPB3 S3C_REG(0x51000034)
#define TCNTO3 S3C_REG(0x51000038)
#define TCNTB4 S3C_REG(0x5100003C)
#define TCNTO4 S3C_REG(0x51000040)

// TCON fields: timer 0 in bits 3-0 (bit 4 is its dead zone), timer 1 in bits 11-8, timer 2
// in 15-12, timer 3 in 19-16, each start, manual update, output inverter, auto-reload from
// the lowest bit up; timer 4 in bits 22-20: start, manual update, auto-reload (no output).
#define TCON_T0_MASK 0x000F
#define TCON_T0_START 0x1
#define TCON_T0_UPDATE 0x2
#define TCON_T0_INVERT 0x4
#define TCON_T0_RELOAD 0x8
#define TCON_DEADZONE 0x10
#define TCON_T1_MASK 0x0F00
#define TCON_T1_START 0x100
#define TCON_T1_UPDATE 0x200
#define TCON_T1_INVERT 0x400
#define TCON_T1_RELOAD 0x800
#define TCON_T2_MASK 0xF000
#define TCON_T2_START 0x1000
#define TCON_T2_UPDATE 0x2000
#define TCON_T2_INVERT 0x4000
#define TCON_T2_RELOAD 0x8000
#define TCON_T3_MASK 0xF0000
#define TCON_T3_START 0x10000
#define TCON_T3_UPDATE 0x20000
#define TCON_T3_INVERT 0x40000
#define TCON_T3_RELOAD 0x80000
#define TCON_T4_MASK 0x700000
#define TCON_T4_START 0x100000
#define TCON_T4_UPDATE 0x200000
#define TCON_T4_RELOAD 0x400000

// Watchdog.
#define WTCON S3C_REG(0x53000000)
#define WTDAT S3C_REG(0x53000004)
#define WTCNT S3C_REG(0x53000008)

// I/O ports F and H, external-interrupt control.
#define GPFCON S3C_REG(0x56000050)
#define GPFDAT S3C_REG(0x56000054)
#define GPFUP S3C_REG(0x56000058)
#define GPHCON S3C_REG(0x56000070)
#define GPHDAT S3C_REG(0x56000074)
#define GPHUP S3C_REG(0x56000078)
#define EXTINT0 S3C_REG(0x56000088)

// Interrupt handler table: eight exception slots, then one slot per interrupt source.
#define _ISR_STARTADDRESS 0x32FFFF00
#define pISR_RESET S3C_REG(_ISR_STARTADDRESS + 0x00)
#define pISR_UNDEF S3C_REG(_ISR_STARTADDRESS + 0x04)
#define pISR_SWI S3C_REG(_ISR_STARTADDRESS + 0x08)
#define pISR_PABORT S3C_REG(_ISR_STARTADDRESS + 0x0C)
#define pISR_DABORT S3C_REG(_ISR_STARTADDRESS + 0x10)
#define pISR_RESERVED S3C_REG(_ISR_STARTADDRESS + 0x14)
#define pISR_IRQ S3C_REG(_ISR_STARTADDRESS + 0x18)
#define pISR_FIQ S3C_REG(_ISR_STARTADDRESS + 0x1C)
#define pISR_EINT0 S3C_REG(_ISR_STARTADDRESS + 0x20)
#define pISR_EINT1 S3C_REG(_ISR_STARTADDRESS + 0x24)
#define pISR_EINT2 S3C_REG(_ISR_STARTADDRESS + 0x28)
#define pISR_EINT3 S3C_REG(_ISR_STARTADDRESS + 0x2C)
#define pISR_EINT4_7 S3C_REG(_ISR_STARTADDRESS + 0x30)
#define pISR_EINT8_23 S3C_REG(_ISR_STARTADDRESS + 0x34)
#define pISR_NOTUSED6 S3C_REG(_ISR_STARTADDRESS + 0x38)
#define pISR_BAT_FLT S3C_REG(_ISR_STARTADDRESS + 0x3C)
#define pISR_TICK S3C_REG(_ISR_STARTADDRESS + 0x40)
#define pISR_WDT S3C_REG(_ISR_STARTADDRESS + 0x44)
#define pISR_TIMER0 S3C_REG(_ISR_STARTADDRESS + 0x48)
#define pISR_TIMER1 S3C_REG(_ISR_STARTADDRESS + 0x4C)
#define pISR_TIMER2 S3C_REG(_ISR_STARTADDRESS + 0x50)
#define pISR_TIMER3 S3C_REG(_ISR_STARTADDRESS + 0x54)
#define pISR_TIMER4 S3C_REG(_ISR_STARTADDRESS + 0x58)
#define pISR_UART2 S3C_REG(_ISR_STARTADDRESS + 0x5C)
#define pISR_LCD S3C_REG(_ISR_STARTADDRESS + 0x60)
#define pISR_DMA0 S3C_REG(_ISR_STARTADDRESS + 0x64)
#define pISR_DMA1 S3C_REG(_ISR_STARTADDRESS + 0x68)
#define pISR_DMA2 S3C_REG(_ISR_STARTADDRESS + 0x6C)
#define pISR_DMA3 S3C_REG(_ISR_STARTADDRESS + 0x70)
#define pISR_SDI S3C_REG(_ISR_STARTADDRESS + 0x74)
#define pISR_SPI0 S3C_REG(_ISR_STARTADDRESS + 0x78)
#define pISR_UART1 S3C_REG(_ISR_STARTADDRESS + 0x7C)
#define pISR_NOTUSED24 S3C_REG(_ISR_STARTADDRESS + 0x80)
#define pISR_USBD S3C_REG(_ISR_STARTADDRESS + 0x84)
#define pISR_USBH S3C_REG(_ISR_STARTADDRESS + 0x88)
#define pISR_IIC S3C_REG(_ISR_STARTADDRESS + 0x8C)
#define pISR_UART0 S3C_REG(_ISR_STARTADDRESS + 0x90)
#define pISR_SPI1 S3C_REG(_ISR_STARTADDRESS + 0x94)
#define pISR_RTC S3C_REG(_ISR_STARTADDRESS + 0x98)
#define pISR_ADC S3C_REG(_ISR_STARTADDRESS + 0x9C)

// Memory image: mode stacks (tops; each grows downward).
#define UserStack 0x32FF4800  // lower end of the supervisor stack's area; user mode is unused
#define SVCStack 0x32FF5800
#define UndefStack 0x32FF5C00
#define AbortStack 0x32FF6000
#define IRQStack 0x32FF7000
#define FIQStack 0x32FF8000

#endif
