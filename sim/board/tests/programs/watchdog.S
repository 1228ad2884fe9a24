@ Never stops the watchdog: says "boot" on UART0 (at the reset clock, PCLK 120 MHz,
@ UBRDIV 64), counts its boots in SDRAM, which a watchdog reset keeps, and waits.
        .include "board.inc"
        VECTORS

reset:  UART0_PINS
        ldr     r0, =UARTBASE
        mov     r1, #3
        str     r1, [r0]
        ldr     r1, =0x245
        str     r1, [r0, #4]
        mov     r1, #64
        str     r1, [r0, #0x28]
        ldr     r2, =boots
        ldr     r3, [r2]
        add     r3, r3, #1
        str     r3, [r2]
        adr     r4, text
next:   ldrb    r1, [r4], #1
        cmp     r1, #0
        beq     wait
        PUTC    r1
        b       next
wait:   mcr     p15, 0, r0, c7, c0, 4   @ nothing is unmasked: time runs to the watchdog
        b       wait
irq:    b       irq
text:   .asciz  "boot\n"

        .data
boots:          .word 0
