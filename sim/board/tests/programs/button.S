@ EINT0 on GPF0, falling edge: each press enters the IRQ handler, which counts it, sends
@ 'P' on UART0 and returns. The idle loop waits for interrupts (CP15 c7, c0, 4); LED 0 is
@ lit from the start.
        .include "board.inc"
        VECTORS

reset:  ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #0xD2
        ldr     sp, =0x1000
        msr     cpsr_c, #0xD3
        ldr     sp, =0xE00
        BOARD_CLOCKS
        UART_INIT
        ldr     r0, =GPIOBASE
        ldr     r1, [r0, #0x50]         @ GPFCON: GPF4-7 outputs, GPF0 EINT0
        bic     r1, r1, #0xFF00
        bic     r1, r1, #0x000F
        orr     r1, r1, #0x5500
        orr     r1, r1, #0x0002
        str     r1, [r0, #0x50]
        ldr     r1, [r0, #0x54]         @ GPFDAT: LED 0 lit (GPF4 low)
        bic     r1, r1, #0xF0
        orr     r1, r1, #0xE0
        str     r1, [r0, #0x54]
        ldr     r1, [r0, #0x88]         @ EXTINT0: EINT0 falling edge
        bic     r1, r1, #0xF
        orr     r1, r1, #0x2
        str     r1, [r0, #0x88]
        ldr     r0, =INTMSK
        ldr     r1, =0xFFFFFFFE
        str     r1, [r0]
        msr     cpsr_c, #0x13
idle:   mcr     p15, 0, r0, c7, c0, 4
        b       idle

irq:    sub     lr, lr, #4
        stmfd   sp!, {r0-r3, r11, r12, lr}
        ldr     r0, =SRCPND
        mov     r1, #1
        str     r1, [r0]
        str     r1, [r0, #0x10]
        ldr     r2, =presses
        ldr     r3, [r2]
        add     r3, r3, #1
        str     r3, [r2]
        mov     r1, #'P'
        PUTC    r1
        ldmfd   sp!, {r0-r3, r11, r12, pc}^

        .data
presses:        .word 0
