@ Start-up for the simulator's test programs: vectors in on-chip RAM at 0, everything
@ else in SDRAM. Stops the watchdog, takes one SWI (so traces show an exception), clears
@ .bss and calls main.
        .section .vectors, "ax"
        .arm
        .global _start
_start:
        ldr     pc, =reset
        b       .               @ undefined
        b       swi_handler
        b       .               @ prefetch abort
        b       .               @ data abort
        b       .
        b       .               @ IRQ
        b       .               @ FIQ
swi_handler:
        movs    pc, lr
reset:
        ldr     r0, =0x53000000 @ WTCON
        mov     r1, #0
        str     r1, [r0]
        ldr     sp, =0x33ff0000
        swi     #0
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        ldr     r0, =main       @ SDRAM is out of branch range; main may be Thumb code
        mov     lr, pc
call_main:
        bx      r0
        b       .
        .ltorg
