// Register checkers for the port stress image. StressCheck<k>(rounds) fills R0-R12 and LR
// with values of checker k and the condition flags with k's pattern, then checks them over
// and over, `rounds` times, while interrupts preempt it and switch tasks. A wrong value
// runs an undefined instruction at once, so the simulator stops with every register as it
// was found. Between StressPattern<k>Begin and StressPattern<k>End all registers hold the
// pattern, so a saved frame whose PC lies there must hold it too.
#include "s3c2410.h"
#include "stress_pattern.h"

    .arm
    .syntax unified

    .bss
    .align 2
    .global StressLeft, StressLoops, StressSp
StressLeft:  .space 16      // rounds left in the current call, per checker
StressLoops: .space 16      // rounds done in all, per checker
StressSp:    .space 16      // stack pointer the checker must see, per checker

// Condition flags of checker k: N Z C V from bits 3..0 of a per-checker nibble.
#define FLAGS(k) (((k) * 5 + 9) & 0xF)

.macro CHECK_FLAGS k
    .if FLAGS(\k) & 8
    bpl     StressFault
    .else
    bmi     StressFault
    .endif
    .if FLAGS(\k) & 4
    bne     StressFault
    .else
    beq     StressFault
    .endif
    .if FLAGS(\k) & 2
    bcc     StressFault
    .else
    bcs     StressFault
    .endif
    .if FLAGS(\k) & 1
    bvc     StressFault
    .else
    bvs     StressFault
    .endif
.endm

.macro CHECKER k
    .section .text.StressCheck\k, "ax"
    .global StressCheck\k, StressPattern\k\()Begin, StressPattern\k\()End
    .type StressCheck\k, %function
StressCheck\k:
    stmfd   sp!, {r4-r11, lr}
    ldr     r1, =StressLeft + 4 * \k
    str     r0, [r1]
    ldr     r1, =StressSp + 4 * \k
    str     sp, [r1]
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12
    mov     r\i, #STRESS_VALUE(\k, \i)
    .endr
    mov     lr, #STRESS_VALUE(\k, 13)
1:  msr     cpsr_f, #(FLAGS(\k) << 28)
StressPattern\k\()Begin:
    .rept 6
    CHECK_FLAGS \k
    .endr
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12
    cmp     r\i, #STRESS_VALUE(\k, \i)
    bne     StressFault
    .endr
    cmp     lr, #STRESS_VALUE(\k, 13)
    bne     StressFault
StressPattern\k\()End:
    // Bookkeeping on two spilled registers: the stack pointer must be where it was, the
    // task in supervisor mode with interrupts enabled.
    stmfd   sp!, {r0, r1}
    ldr     r0, =StressSp + 4 * \k
    ldr     r0, [r0]
    add     r1, sp, #8
    cmp     r0, r1
    bne     StressFault
    mrs     r1, cpsr
    and     r1, r1, #0xFF
    cmp     r1, #SVCMODE
    bne     StressFault
    ldr     r0, =StressLoops + 4 * \k
    ldr     r1, [r0]
    add     r1, r1, #1
    str     r1, [r0]
    ldr     r0, =StressLeft + 4 * \k
    ldr     r1, [r0]
    subs    r1, r1, #1
    str     r1, [r0]
    ldmfd   sp!, {r0, r1}
    bne     1b
    ldmfd   sp!, {r4-r11, lr}
    bx      lr
    .ltorg
.endm

    CHECKER 0
    CHECKER 1
    CHECKER 2
    CHECKER 3

    .section .text.StressFault, "ax"
    .global StressFault
StressFault:
    .word   0xE7F000F0              // permanently undefined: the simulator stops here
