// Everything that touches processor modes and status registers: the critical section, the
// context switches and the interrupt service routines. Task frame, lowest address first:
// SPSR, CPSR, LR, R0-R12, PC (17 words); its address is the task's OSTCBStkPtr, the first
// word of the task's control block. Interrupt frame: R0-R12 and the resume address
// (14 words), the same layout as the top of a task frame. This code is ARM code and returns
// with BX, so Thumb code calls it as well; a task in Thumb state has the T bit in its CPSR
// word and resumes in Thumb state.
#include "os_cpu_isr.inc"
#include "task_entry.h"

// Default for images without the push-button semaphore: null, so EInt0Isr ignores presses.
// An image's own definition replaces it.
    .section .bss.mysem, "aw", %nobits
    .align 2
    .weak mysem
    .type mysem, %object
    .size mysem, 4
mysem: .space 4

    .section .text.INTS_OFF, "ax"
    .global INTS_OFF
    .type INTS_OFF, %function
// Disables IRQ and FIQ; returns 0x80 if IRQ was disabled already, else 0.
INTS_OFF:
    .cfi_startproc
    mrs     r0, cpsr
    orr     r1, r0, #NOINT
    msr     cpsr_c, r1
    and     r0, r0, #IBIT
    bx      lr
    .cfi_endproc

    .section .text.INTS_ON, "ax"
    .global INTS_ON
    .type INTS_ON, %function
INTS_ON:
    .cfi_startproc
    mrs     r0, cpsr
    bic     r0, r0, #NOINT
    msr     cpsr_c, r0
    bx      lr
    .cfi_endproc

// Where a task's backtrace ends (OS_TASK_OUTERMOST in os_cpu.h): a task has no caller, so
// its entry function returns, for a debugger, to OS_TaskEntry + 4, whose own return address
// is undefined. Call-frame information only: the linker places the section at
// OS_TaskEntryAddress (task_entry.h), and it is never loaded or run. (The address must be
// readable: gdb takes a frame at an address it cannot read for a stub it cannot see through.)
    .global OS_TaskEntryAddress
    .set OS_TaskEntryAddress, OS_TASK_ENTRY_ADDR
    .if OS_TASK_ENTRY_RETURN < 0x80 || OS_TASK_ENTRY_RETURN >= 0x4000
    .error "OS_TASK_ENTRY_CFI encodes OS_TaskEntry + 4 in two bytes: 0x80 to 0x3fff"
    .endif
    .section .task_entry, "ax"
    .global OS_TaskEntry
    .type OS_TaskEntry, %function
OS_TaskEntry:
    .cfi_startproc
    .cfi_undefined lr
    nop
    nop
    .cfi_endproc
    .size OS_TaskEntry, . - OS_TaskEntry

    .section .text.OSStartHighRdy, "ax"
    .global OSStartHighRdy
    .type OSStartHighRdy, %function
// Once SP is at the first task's frame, a debugger unwinds into the task, which resumes at
// its frame's PC as an interrupted task does (os_cpu_isr.inc): nothing returns to OSStart.
OSStartHighRdy:
    CFI_FRAME_BEGIN
    ldr     r0, =OSTCBHighRdy
    ldr     r0, [r0]
    ldr     sp, [r0]
    CFI_TASK_FRAME
    CFI_RETURN_TO_INTERRUPTED
    ldr     r1, =OSRunning
    mov     r2, #1
    strb    r2, [r1]
    ldr     r1, =OSTCBCur
    str     r0, [r1]
    b       OSRestoreFrame
    .cfi_endproc
    .ltorg

// The two switch routines take what the kernel has just chosen in registers (os_cpu.h):
// R0 the incoming task (OSTCBHighRdy), R1 the address of OSTCBCur, R2 the incoming
// priority (OSPrioHighRdy), R3 the address of OSPrioCur.
//
// The switch's common tail and the frame restore, written into both routines (a branch to
// one copy would cost each switch a pipeline refill): supervisor mode, IRQ and FIQ
// disabled, SP at the outgoing task's frame, R0-R3 as above. The incoming task resumes at its frame's PC exactly (not
// after a call): for a debugger, as an interrupted task does, through R0_RESERVE's rules.
.macro SWITCH_TASKS
    ldr     ip, [r1]
    str     sp, [ip]                // OSTCBCur->OSTCBStkPtr, before OSTCBCur changes
    strb    r2, [r3]                // OSPrioCur = OSPrioHighRdy
    str     r0, [r1]                // OSTCBCur = OSTCBHighRdy
    ldr     sp, [r0]
    CFI_RETURN_TO_INTERRUPTED
.endm

// Restores the frame at SP. Interrupts come back with the CPSR word; an interrupt taken
// before the last load runs on the incoming task's stack below the words still to be
// popped, and OSTCBCur already names that task. A Thumb task's frame is finished by
// OSRestoreThumbFrame.
.macro RESTORE_FRAME
    ldmfd   sp!, {r0, r1, lr}       // SPSR, CPSR and LR words
    .cfi_adjust_cfa_offset -12
    .cfi_same_value lr
    msr     spsr_cxsf, r0
    tst     r1, #TBIT
    bne     OSRestoreThumbFrame
    msr     cpsr_cxsf, r1
    ldmfd   sp!, {r0-r12, pc}
.endm

// Task-level switch, called by OS_Sched inside its critical section: build the caller's
// frame so that it resumes at the return address, with the CPSR it has now (interrupts
// disabled); OS_Sched's own exit then restores the caller's interrupt state. Where the
// kernel is Thumb code, a caller's odd return address makes it resume in Thumb state; an ARM
// kernel always returns to ARM code.
    .section .text.OS_TASK_SW, "ax"
    .global OS_TASK_SW
    .type OS_TASK_SW, %function
OS_TASK_SW:
    CFI_FRAME_BEGIN
    stmfd   sp!, {r0-r12, lr}       // R0-R12, and LR as the PC word
    CFI_REGS_SAVED sp, 56
    mrs     r4, spsr
    mrs     r5, cpsr
#if OS_KERNEL_THUMB
    tst     lr, #1
    orrne   r5, r5, #TBIT
#endif
    stmfd   sp!, {r4, r5, lr}       // SPSR word, CPSR word, LR word
    CFI_TASK_FRAME
    SWITCH_TASKS
    RESTORE_FRAME
    .cfi_endproc

// Interrupt-level switch, called by OSIntExit (IRQ mode, IRQ and FIQ disabled). The
// interrupt frame becomes the upper 14 words of the interrupted task's frame in place; only
// LR_svc and the interrupted CPSR (twice: CPSR and SPSR words) are added below it. The frame
// lies right below the interrupted task's stack pointer, which is SP_svc itself (the
// interrupt ran on IRQ mode's stack pointer, set equal to it on entry), so it is found from
// there, whatever OSIntExit and the service routine left on the IRQ stack: that is dropped
// with the IRQ mode.
    .section .text.OSIntCtxSw, "ax"
    .global OSIntCtxSw
    .type OSIntCtxSw, %function
//
// Call-frame information: once in supervisor mode, the code works on the interrupted task's
// frame (the interrupted LR is LR_svc itself until it is pushed), and from _OSCtxSw on on a
// whole task frame, the outgoing task's and then, after the stack pointer changes, the
// incoming one's.
OSIntCtxSw:
    CFI_FRAME_BEGIN
    mrs     r4, spsr                // the interrupted task's CPSR
    mov     r5, r4
    msr     cpsr_c, #(NOINT | SVCMODE)  // IRQ mode to supervisor mode, I and F still set
    CFI_REGS_SAVED sp, 0
    .cfi_same_value lr
    sub     sp, sp, #56             // the interrupt frame's R0 word
    .cfi_def_cfa sp, 56
    stmfd   sp!, {r4, r5, lr}       // SPSR word, CPSR word, LR word
    CFI_TASK_FRAME
    .global _OSCtxSw
_OSCtxSw:
    SWITCH_TASKS
OSRestoreFrame:                     // OSStartHighRdy's way in
    RESTORE_FRAME

// A Thumb task: only an exception return changes the state, so the CPSR word goes to
// SPSR_irq (free: interrupts are disabled and no interrupt is being served past this point)
// and the last load, made in IRQ mode from the task's stack, restores the CPSR with the PC.
// SP_svc is moved past the frame first; interrupts stay disabled until the return. (No
// call-frame rule changes between the branch here and this label: the state holds.)
OSRestoreThumbFrame:
    mov     r0, sp
    .cfi_def_cfa r0, 56
    add     sp, sp, #14 * 4
    msr     cpsr_c, #(NOINT | IRQMODE)
    .cfi_undefined lr               // the task's LR is LR_svc, banked away in IRQ mode
    msr     spsr_cxsf, r1
    ldmfd   r0, {r0-r12, pc}^
    .cfi_endproc
    .ltorg

// System tick (timer 0). The request is cleared after OSTimeTick.
    .section .text.OSTickISR, "ax"
    .global OSTickISR
    .type OSTickISR, %function
OSTickISR:
    ISR_ENTER
    bl      OSTimeTick
    CLEAR_REQUEST BIT_TIMER0
    ISR_EXIT
    ISR_END

// Push-button (external interrupt 0): post mysem and start timer 2 from 0xFFFF; Task1
// reads the timer when it runs. A press that comes before Task1 has created mysem is
// cleared and otherwise ignored: there is nobody to post to yet, and posting through a
// null pointer would write over the vector table.
    .section .text.EInt0Isr, "ax"
    .global EInt0Isr
    .type EInt0Isr, %function
EInt0Isr:
    ISR_ENTER
    CLEAR_REQUEST BIT_EINT0
    ldr     r0, =mysem
    ldr     r0, [r0]
    cmp     r0, #0
    beq     1f
    bl      OSSemPost
    ldr     r0, =TCON
    ldr     r1, [r0]
    bic     r1, r1, #TCON_T2_MASK
    orr     r1, r1, #(TCON_T2_RELOAD | TCON_T2_UPDATE)
    str     r1, [r0]
    ldr     r1, [r0]
    bic     r1, r1, #TCON_T2_MASK
    orr     r1, r1, #(TCON_T2_RELOAD | TCON_T2_START)
    str     r1, [r0]
    bl      OSIntExit
    // Only when no switch happened: the press interrupted Task1 itself.
    ldr     r0, =TCNTO2
    ldr     r0, [r0]
    bl      Uart_SendUWord32
    ISR_RETURN
1:  ISR_EXIT
    ISR_END
