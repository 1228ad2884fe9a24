@ Turns the instruction cache on, invalidates the caches and the TLBs and sets the
@ translation table base, then spins.
        .syntax unified
        .text
        .global _start
        .type   setup, %function
_start:
setup:
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #0x1000
        mcr     p15, 0, r0, c1, c0, 0
        mov     r1, #0
        mcr     p15, 0, r1, c7, c7, 0
        mcr     p15, 0, r1, c8, c7, 0
        mov     r2, #0x30000000
        mcr     p15, 0, r2, c2, c0, 0
        .size   setup, . - setup
spin:
        b       spin
