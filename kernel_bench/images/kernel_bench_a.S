// The benchmark image's marker and its timer-4 interrupt routine.
#include "os_cpu_isr.inc"

// The host runner keeps a breakpoint here and reads R0 (the mark) and the cycle count.
    .section .text.BenchMark, "ax"
    .global BenchMark
    .type BenchMark, %function
BenchMark:
    bx      lr
    .size BenchMark, . - BenchMark

    .section .text.BenchTimer4Isr, "ax"
    .global BenchTimer4Isr
    .type BenchTimer4Isr, %function
BenchTimer4Isr:
    ISR_ENTER
    CLEAR_REQUEST BIT_TIMER4
    bl      BenchTimer4Work
    ISR_EXIT
    ISR_END
