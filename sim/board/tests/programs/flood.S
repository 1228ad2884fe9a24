@ Floods UART0 for ever, as fast as the line goes: the bytes 0, 1, 2, ... 255, 0, ... at
@ the reset clock (PCLK 120 MHz) with UBRDIV 0, 750,000 characters a second.
        .include "board.inc"
        VECTORS

reset:  ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        UART0_PINS
        ldr     r0, =UARTBASE
        mov     r1, #3
        str     r1, [r0]
        ldr     r1, =0x245
        str     r1, [r0, #4]
        mov     r1, #0
        str     r1, [r0, #0x28]
        mov     r4, #0
next:   PUTC    r4
        add     r4, r4, #1
        and     r4, r4, #0xFF
        b       next
irq:    b       irq
