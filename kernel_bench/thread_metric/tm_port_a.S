// The Thread-Metric images' interrupt routine for the trigger's timer 4, built as the board
// builds its own.
#include "os_cpu_isr.inc"

    .section .text.TmTimer4Isr, "ax"
    .global TmTimer4Isr
    .type TmTimer4Isr, %function
TmTimer4Isr:
    ISR_ENTER
    CLEAR_REQUEST BIT_TIMER4
    bl      tm_trigger_isr_work
    ISR_EXIT
    ISR_END
