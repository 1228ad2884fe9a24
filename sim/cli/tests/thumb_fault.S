@ Enters Thumb state, calls a Thumb routine with BL, and stops on an undefined Thumb
@ instruction there.
        .syntax unified
        .text
        .arm
        .global _start
_start:
        add     r0, pc, #1
        bx      r0
        .thumb
        movs    r1, #1
        lsls    r1, r1, #4
        bl      routine
routine:
        adds    r1, r1, #2
        .hword  0xde00          @ B<cond> with condition 1110: undefined
