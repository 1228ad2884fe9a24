@ Faults at once: CLZ is an ARMv5 instruction.
        .section .vectors, "ax"
        .arm
        .global _start
_start:
        mov     r0, #0x53000000
        mov     r1, #0
        str     r1, [r0]        @ watchdog off
        mov     r0, #0x1200
        clz     r0, r0
        b       .
