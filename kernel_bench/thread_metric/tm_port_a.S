// The Thread-Metric images' interrupt routine for the trigger's timer 4, built as the board
// builds its own; and the core's switch to asynchronous bus mode.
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

// With HDIVN set (SysInit's CLKDIVN = 3) the core runs from FCLK only in asynchronous bus
// mode (CP15 control bits iA and nF); the peer images switch to it right after CLKDIVN too.
    .section .text.TmAsyncBusMode, "ax"
    .global TmAsyncBusMode
    .type TmAsyncBusMode, %function
TmAsyncBusMode:
    mrc     p15, 0, r0, c1, c0, 0
    orr     r0, r0, #0xC0000000
    mcr     p15, 0, r0, c1, c0, 0
    bx      lr
    .size TmAsyncBusMode, . - TmAsyncBusMode
