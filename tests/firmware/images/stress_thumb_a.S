// The port stress image's checker in Thumb state, StressCheck4(rounds): as the ARM checkers
// of stress_a.S, it fills R0-R12 and LR with its pattern (stress_pattern.h) and checks it
// over and over while interrupts preempt it, so its frames are saved and restored in Thumb
// state. Between StressPattern4Begin and StressPattern4End every register holds the
// pattern and the flags are N set, Z, C and V clear. Thumb has no immediate compare for the
// high registers: they are checked after the span through R0, spilled. Called from ARM or
// Thumb code; a wrong value runs an undefined instruction at once.
#include "stress_pattern.h"

    .syntax unified
    .thumb

    .bss
    .align 2
    .global StressThumbLeft, StressThumbLoops, StressThumbSp
StressThumbLeft:  .space 4
StressThumbLoops: .space 4
StressThumbSp:    .space 4

    .section .text.StressCheck4, "ax"
    .global StressCheck4, StressPattern4Begin, StressPattern4End
    .type StressCheck4, %function
    .thumb_func
StressCheck4:
    push    {r4-r7, lr}
    mov     r4, r8
    mov     r5, r9
    mov     r6, r10
    mov     r7, r11
    push    {r4-r7}
    ldr     r1, =StressThumbLeft
    str     r0, [r1]
    ldr     r1, =StressThumbSp
    mov     r2, sp
    str     r2, [r1]
1:  .irp i, 8,9,10,11,12
    ldr     r0, =STRESS_THUMB_HIGH(\i)
    mov     r\i, r0
    .endr
    ldr     r0, =STRESS_THUMB_HIGH(13)
    mov     lr, r0
    .irp i, 0,1,2,3,4,5,6,7
    movs    r\i, #STRESS_THUMB_LOW(\i)
    .endr
    cmp     r0, r1                  // 0xA0 - 0xA1: N set, Z, C and V clear
StressPattern4Begin:
    .rept 6
    bpl     9f
    beq     9f
    bcs     9f
    bvs     9f
    .endr
    .irp i, 0,1,2,3,4,5,6,7
    cmp     r\i, #STRESS_THUMB_LOW(\i)
    bne     9f
    .endr
StressPattern4End:
    b       2f
9:  .hword  0xDE00                  // undefined: the simulator stops here
2:  push    {r0}
    .irp i, 8,9,10,11,12
    ldr     r0, =STRESS_THUMB_HIGH(\i)
    cmp     r\i, r0
    bne     9b
    .endr
    ldr     r0, =STRESS_THUMB_HIGH(13)
    cmp     lr, r0
    bne     9b
    pop     {r0}
    // Bookkeeping on two spilled registers: the stack pointer must be where it was.
    push    {r0, r1}
    ldr     r0, =StressThumbSp
    ldr     r0, [r0]
    mov     r1, sp
    adds    r1, #8
    cmp     r0, r1
    bne     9b
    ldr     r0, =StressThumbLoops
    ldr     r1, [r0]
    adds    r1, #1
    str     r1, [r0]
    ldr     r0, =StressThumbLeft
    ldr     r1, [r0]
    subs    r1, #1
    str     r1, [r0]
    pop     {r0, r1}
    beq     3f
    b       1b
3:  pop     {r4-r7}
    mov     r8, r4
    mov     r9, r5
    mov     r10, r6
    mov     r11, r7
    pop     {r4-r7}
    pop     {r1}
    bx      r1
    .ltorg
