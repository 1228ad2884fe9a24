// Start-up region at address 0: vectors, exception trampolines, the IRQ dispatcher, the reset
// sequence, the mode stacks and the call of Main. Runs from on-chip RAM; the linker script
// places section .startup at 0.
//
// Call-frame information marks where a debugger's backtrace ends: the vectors and the reset
// sequence have no caller, and a trampoline runs between two modes' banked registers.
#include "s3c2410.h"

    .section .startup, "ax"
    .arm
    .cfi_sections .debug_frame
    .global _start
_start:
    .cfi_startproc
    .cfi_undefined lr
    b       ResetHandler
    b       HandlerUndef
    b       HandlerSWI
    b       HandlerPabort
    b       HandlerDabort
    b       .                       // reserved vector: stay here
    b       HandlerIRQ
    b       HandlerFIQ
    .cfi_endproc

// Scratch words after the vectors (0x20, 0x24, 0x28). SP_SVC carries the supervisor stack
// pointer into the exception mode; trampolines run with IRQ and FIQ disabled, so one word
// serves them all. The other two serve debuggers, through the interrupt routines'
// call-frame information (os_cpu_isr.inc): R1_RESERVE keeps the interrupted supervisor LR,
// which no call-frame rule can name in its bank, and R0_RESERVE, never executed, carries
// the rules of the interrupted task's frame. Marked as a signal frame, it makes a debugger
// show the interrupted instruction's own function, not the one before it.
R0_RESERVE:
    .cfi_startproc
    .cfi_signal_frame
    .cfi_return_column pc
    .cfi_offset pc, -4              // the interrupt frame's resume address, below the CFA
    .word 0
    .cfi_endproc
    .global R1_RESERVE
R1_RESERVE: .word 0
    .global SP_SVC
SP_SVC:     .word 0

// Exception trampoline: every one ends in IRQ mode (with the supervisor stack pointer as
// its stack pointer), then jumps through the handler-table slot without changing any
// general register. R0 and the handler address read from the slot borrow the two words
// below the stack pointer; the final LDM leaves the stack pointer where it was.
.macro TRAMPOLINE name, slot
    .global \name
\name:
    .cfi_startproc
    .cfi_undefined lr
    msr     cpsr_cxsf, #(SVCMODE | NOINT)  // whole word: the flags are safe in the SPSR
    str     sp, SP_SVC
    str     lr, R1_RESERVE
    msr     cpsr_cxsf, #(IRQMODE | NOINT)
    ldr     sp, SP_SVC
    sub     sp, sp, #4
    stmfd   sp!, {r0}
    ldr     r0, =\slot
    ldr     r0, [r0]
    str     r0, [sp, #4]
    ldmfd   sp!, {r0, pc}
    .cfi_endproc
.endm

    TRAMPOLINE HandlerUndef, pISR_UNDEF
    TRAMPOLINE HandlerSWI, pISR_SWI
    TRAMPOLINE HandlerPabort, pISR_PABORT
    TRAMPOLINE HandlerDabort, pISR_DABORT
    TRAMPOLINE HandlerIRQ, pISR_IRQ
    TRAMPOLINE HandlerFIQ, pISR_FIQ

// IRQ dispatcher: jump to the slot of the source INTOFFSET names, with R0-R12, SP, LR_irq
// and SPSR_irq as they came. Borrows R8 and R9, using the three words below the stack pointer.
    .global IsrIRQ
IsrIRQ:
    .cfi_startproc
    .cfi_return_column pc
    .cfi_escape 0x16, 15, 2, 0x7e, 0x7c  // the interrupted code resumes at LR - 4
    .cfi_escape 0x10, 14, 2, 0x10, 0x24  // the interrupted LR: R1_RESERVE
    sub     sp, sp, #4
    .cfi_adjust_cfa_offset 4
    stmfd   sp!, {r8, r9}
    .cfi_adjust_cfa_offset 8
    .cfi_offset r8, -12
    .cfi_offset r9, -8
    ldr     r9, =INTOFFSET
    ldr     r9, [r9]
    ldr     r8, =pISR_EINT0
    ldr     r8, [r8, r9, lsl #2]
    str     r8, [sp, #8]
    ldmfd   sp!, {r8, r9, pc}
    .cfi_endproc

    .global ResetHandler
ResetHandler:
    .cfi_startproc
    .cfi_undefined lr
    msr     cpsr_c, #(SVCMODE | NOINT)

    ldr     r0, =INTMSK
    ldr     r1, =BIT_ALLMSK
    str     r1, [r0]
    ldr     r0, =INTSUBMSK
    ldr     r1, =BIT_SUB_ALLMSK
    str     r1, [r0]

    ldr     r0, =WTCON
    mov     r1, #0
    str     r1, [r0]

    ldr     r0, =LOCKTIME
    ldr     r1, =0x00FFFFFF
    str     r1, [r0]
    ldr     r0, =MPLLCON
    ldr     r1, =((M_MDIV << 12) | (M_PDIV << 4) | M_SDIV)
    str     r1, [r0]

    // Memory controller: the 13 words of SMRDATA to BWSCON..MRSRB7, in ascending order.
    adr     r0, SMRDATA
    ldr     r1, =BWSCON
    add     r2, r0, #(13 * 4)
1:  ldr     r3, [r0], #4
    str     r3, [r1], #4
    cmp     r0, r2
    bne     1b

    bl      InitStacks

    ldr     r0, =pISR_IRQ
    ldr     r1, =IsrIRQ
    str     r1, [r0]

    // Data regions: copy initial values of read-write data when they are not already at
    // their run address, then clear the zero-initialised data. Unsigned word loops.
    ldr     r0, =__code_end
    ldr     r1, =__data_start
    ldr     r3, =__bss_start
    cmp     r0, r1
    beq     2f
1:  cmp     r1, r3
    ldrcc   r2, [r0], #4
    strcc   r2, [r1], #4
    bcc     1b
2:  ldr     r1, =__bss_end
    mov     r2, #0
1:  cmp     r3, r1
    strcc   r2, [r3], #4
    bcc     1b

    // Main lives in SDRAM, out of reach of a direct branch, and may be Thumb code.
    ldr     r0, =Main
    mov     lr, pc
    bx      r0
    b       .                       // Main does not return
    .cfi_endproc

// One stack per mode; every mode word keeps IRQ and FIQ disabled. Ends in supervisor mode.
.macro MODE_STACK mode, top
    orr     r1, r0, #(\mode | NOINT)
    msr     cpsr_cxsf, r1
    ldr     sp, =\top
.endm

// In the other modes the return address is banked away: no backtrace there.
InitStacks:
    .cfi_startproc
    mrs     r0, cpsr
    bic     r0, r0, #MODEMASK
    .cfi_remember_state
    MODE_STACK UNDEFMODE, UndefStack
    .cfi_undefined lr
    MODE_STACK ABORTMODE, AbortStack
    MODE_STACK IRQMODE, IRQStack
    MODE_STACK FIQMODE, FIQStack
    MODE_STACK SVCMODE, SVCStack
    .cfi_restore_state
    bx      lr
    .cfi_endproc

    .ltorg

SMRDATA:
    .word   (B1_BWSCON << 4) | (B2_BWSCON << 8) | (B3_BWSCON << 12) | (B4_BWSCON << 16) | (B5_BWSCON << 20) | (B6_BWSCON << 24) | (B7_BWSCON << 28)
    .word   (B0_Tacc << 8)
    .word   (B1_Tacc << 8)
    .word   (B2_Tacc << 8)
    .word   (B3_Tacc << 8)
    .word   (B4_Tacc << 8)
    .word   (B5_Tacc << 8)
    .word   (B6_MT << 15) | (B6_Trcd << 2) | B6_SCAN
    .word   (B7_MT << 15) | (B7_Trcd << 2) | B7_SCAN
    .word   (REFEN << 23) | (TREFMD << 22) | (Trp << 20) | (Trc << 18) | (Tchr << 16) | REFCNT
    .word   0x32                    // SCKE power-down, SCLK only during accesses, 128 MB banks
    .word   0x30                    // MRSRB6: CAS latency 3
    .word   0x30                    // MRSRB7
