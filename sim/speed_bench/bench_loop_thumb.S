@ The benchmark loop of bench_loop.S in Thumb code: the same xorshift, table updates and
@ multiply-accumulate, with the shifted operands, MLA and the conditional add spelt out as
@ Thumb has them. Entered from ARM state through BX; the same checksum ends it.
    .syntax unified
    .equ ITERATIONS, 10000000

    .text
    .global _start
    .arm
_start:
    add r0, pc, #1
    bx r0
    .thumb
    ldr r0, =ITERATIONS
    movs r1, #1
    ldr r2, =table
    movs r3, #0
loop:
    lsls r4, r1, #13
    eors r1, r4
    lsrs r4, r1, #17
    eors r1, r4
    lsls r4, r1, #5
    eors r1, r4
    movs r4, #0xFC
    ands r4, r1
    ldr r5, [r2, r4]
    adds r5, r5, r1
    str r5, [r2, r4]
    movs r6, r5
    muls r6, r1
    adds r3, r3, r6
    lsrs r6, r1, #1             @ bit 0 into C
    bcc 1f
    adds r3, #7
1:  subs r0, #1
    bne loop
    movs r0, #0xFF              @ exit status: the checksum's low byte
    ands r0, r3
    movs r7, #1                 @ exit
    svc 0
    .ltorg

    .data
    .balign 4
table:
    .space 256
