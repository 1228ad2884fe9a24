@ Timer 0 interrupts a register- and flag-heavy loop through the IRQ vector; the handler
@ counts ticks and returns with SUBS PC, LR. The loop keeps a 64-bit sum whose carry chain
@ breaks if an interrupt disturbs registers or flags.
        .include "board.inc"
        VECTORS

reset:  ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #0xD2           @ IRQ mode: its stack in on-chip RAM
        ldr     sp, =0x1000
        msr     cpsr_c, #0xD3
        ldr     sp, =0xE00
        BOARD_CLOCKS
        ldr     r0, =INTMOD
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =INTMSK
        ldr     r1, =0xFFFFFBFF         @ timer 0 only
        str     r1, [r0]
        @ Timer 0: prescaler 0, divider 1/2, 1000 counts per period (8000 FCLK cycles).
        ldr     r0, =TIMERBASE
        mov     r1, #0
        str     r1, [r0]
        str     r1, [r0, #4]
        ldr     r1, =999
        str     r1, [r0, #0x0C]
        mov     r1, #0xA
        str     r1, [r0, #8]
        mov     r1, #0x9
        str     r1, [r0, #8]

        mov     r5, #0                  @ addend
        mov     r6, #0                  @ sum, low word
        mov     r7, #0                  @ sum, high word
        mov     r8, #0                  @ iterations
        ldr     r9, =0x10000001
        ldr     r4, =ticks
        msr     cpsr_c, #0x13           @ IRQ on
loop:   adds    r6, r6, r5
        adc     r7, r7, #0
        add     r5, r5, r9
        add     r8, r8, #1
        ldr     r0, [r4]
        cmp     r0, #20
        blo     loop
        msr     cpsr_c, #0xD3           @ IRQ off
        ldr     r0, =result
        stmia   r0, {r6, r7, r8}
        mov     r0, #1
        ldr     r1, =done
        str     r0, [r1]
halt:   b       halt

irq:    sub     lr, lr, #4
        stmfd   sp!, {r0-r3, lr}
        ldr     r0, =INTOFFSET
        ldr     r1, [r0]
        ldr     r2, =last_offset
        str     r1, [r2]
        ldr     r0, =SRCPND
        mov     r1, #0x400
        str     r1, [r0]
        str     r1, [r0, #0x10]         @ INTPND
        ldr     r2, =ticks
        ldr     r3, [r2]
        add     r3, r3, #1
        str     r3, [r2]
        mrs     r3, spsr
        ldr     r2, =last_spsr
        str     r3, [r2]
        ldmfd   sp!, {r0-r3, pc}^

        .data
ticks:          .word 0
last_offset:    .word 0xFFFFFFFF
last_spsr:      .word 0
result:         .word 0, 0, 0
done:           .word 0
