// The user image's timer-1 interrupt routine, built from the port's macros outside the
// port. It counts the exits that return to the interrupted task instead of switching.
#include "os_cpu_isr.inc"

    .section .text.Timer1Isr, "ax"
    .global Timer1Isr
    .type Timer1Isr, %function
Timer1Isr:
    ISR_ENTER
    CLEAR_REQUEST BIT_TIMER1
    bl      Timer1Work
    bl      OSIntExit
    // Only when no switch happened.
    ldr     r0, =Timer1Returns
    ldr     r1, [r0]
    add     r1, r1, #1
    str     r1, [r0]
    ISR_RETURN
    ISR_END
