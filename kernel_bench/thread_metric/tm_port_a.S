// The Thread-Metric images' interrupt routine for the trigger's timer 4, built as the board
// builds its own, and the calls the tests make in their counted loops.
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

// The loops' calls: a handle from its table (R0 the id, a plain index), one service, its
// result as TM_SUCCESS (0) or TM_ERROR (1). In assembler because the compiler keeps the
// stack 8-byte aligned around the call by saving a second register beside LR (push and pop
// of two words); a single store of LR that moves the stack by 8 keeps the alignment at one
// access each way.
.macro LOOP_CALL_BEGIN name, table
    .section .text.\name, "ax"
    .global \name
    .type \name, %function
\name:
    .cfi_startproc
    ldr     r3, =\table
    ldr     r0, [r3, r0, lsl #2]
.endm

.macro LOOP_CALL_END name
    bx      lr
    .cfi_endproc
    .size \name, . - \name
    .ltorg
.endm

// The call itself, with LR alone saved.
.macro CALL_KEEPING_LR service
    str     lr, [sp, #-8]!
    .cfi_adjust_cfa_offset 8
    .cfi_offset lr, -8
    bl      \service
    ldr     lr, [sp], #8
    .cfi_adjust_cfa_offset -8
    .cfi_restore lr
.endm

// A service whose result is an error code: OS_NO_ERR is TM_SUCCESS, any other TM_ERROR.
// R1 goes to the service as it came.
.macro STATUS_CALL name, table, service
    LOOP_CALL_BEGIN \name, \table
    CALL_KEEPING_LR \service
    subs    r0, r0, #0
    movne   r0, #1
    LOOP_CALL_END \name
.endm

    STATUS_CALL tm_thread_resume, tm_port_thread_prio, OSTaskResume
    STATUS_CALL tm_thread_suspend, tm_port_thread_prio, OSTaskSuspend
    STATUS_CALL tm_semaphore_put, tm_port_semaphores, OSSemPost
    STATUS_CALL tm_memory_pool_deallocate, tm_port_pools, OSMemPut

// Available when the count taken was above 0.
    LOOP_CALL_BEGIN tm_semaphore_get, tm_port_semaphores
    CALL_KEEPING_LR OSSemAccept
    rsbs    r0, r0, #1              // 1 - count: 1 for none, 0 for one, a borrow for more
    movcc   r0, #0
    LOOP_CALL_END tm_semaphore_get

// R1 = memory_ptr. A block is never null (nor 1: blocks are word-aligned), so the result
// says it all, and OSMemGet's err goes to the first byte of *memory_ptr, which the block's
// address then overwrites: no sink to address, and memory_ptr is saved with LR.
    LOOP_CALL_BEGIN tm_memory_pool_allocate, tm_port_pools
    stmfd   sp!, {r1, lr}
    .cfi_adjust_cfa_offset 8
    .cfi_offset lr, -4
    bl      OSMemGet
    ldmfd   sp!, {r1, lr}
    .cfi_adjust_cfa_offset -8
    .cfi_restore lr
    str     r0, [r1]
    rsbs    r0, r0, #1              // 1 - block: 1 for null, a borrow for any block
    movcc   r0, #0
    LOOP_CALL_END tm_memory_pool_allocate
