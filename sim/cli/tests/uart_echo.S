@ Echoes every byte UART1 and UART2 receive on the same UART, polled, at the reset clock
@ (PCLK 120 MHz, UBRDIV 64: 115,385 baud); UART0 stays silent.
        .equ    WTCON, 0x53000000
        .equ    GPHCON, 0x56000070
        .equ    UART1, 0x50004000
        .equ    UART2, 0x50008000
        .text
        .arm
        .global _start
_start:
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =GPHCON
        ldr     r1, =0xAA00
        str     r1, [r0]                @ GPH4-GPH7 as TXD1, RXD1, TXD2, RXD2
        ldr     r4, =UART1
        bl      setup
        ldr     r4, =UART2
        bl      setup
loop:   ldr     r4, =UART1
        bl      echo
        ldr     r4, =UART2
        bl      echo
        b       loop

setup:  mov     r1, #3
        str     r1, [r4]                @ ULCON: 8N1
        mov     r1, #64
        str     r1, [r4, #0x28]         @ UBRDIV
        mov     r1, #5
        str     r1, [r4, #4]            @ UCON: receiver and transmitter polled
        bx      lr

echo:   ldr     r1, [r4, #0x10]         @ UTRSTAT
        tst     r1, #1
        bxeq    lr
        ldrb    r1, [r4, #0x24]         @ URXH
        strb    r1, [r4, #0x20]         @ UTXH
        bx      lr
