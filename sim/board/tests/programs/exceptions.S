@ Each exception an instruction raises, entered through the vector table and returned
@ from as a handler that logs and recovers does: undefined instructions (one the ARMv4T
@ lacks, CLZ, among them) resume after the instruction, SWI after the SWI, a data abort
@ (a misaligned load with alignment checks on) after the aborting load. Each handler logs
@ LR, SPSR and, for the abort, the fault status and address; r4-r11 must survive.
        .include "board.inc"

        .text
        .arm
        .global _start
_start: b       reset
        b       undef
        b       swi
        b       unexpected
        b       dabt
        b       unexpected
        b       unexpected
        b       unexpected
unexpected:
        b       unexpected

reset:  ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        msr     cpsr_c, #0xDB           @ Undefined mode stack
        ldr     sp, =0x1000
        msr     cpsr_c, #0xD7           @ Abort mode stack
        ldr     sp, =0xF00
        msr     cpsr_c, #0xD3
        ldr     sp, =0xE00
        ldr     r4, =0x44444444
        ldr     r11, =0xBBBBBBBB
        ldr     r5, =log

        .global undefined_insn, clz_insn, swi_insn, misaligned_load
undefined_insn:
        .word   0xE7F000F0              @ permanently undefined
clz_insn:
        .word   0xE16F0F10              @ clz r0, r0: ARMv5, undefined on this core
swi_insn:
        swi     0x42
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #2              @ alignment checks on
        mcr     p15, 0, r0, c1, c0, 0
        ldr     r1, =words + 2
misaligned_load:
        ldr     r2, [r1]
        bic     r0, r0, #2
        mcr     p15, 0, r0, c1, c0, 0
        ldr     r2, [r1]                @ off again: the rotated word, no abort
        str     r2, [r5, #36]
        str     r4, [r5, #40]
        str     r11, [r5, #44]
        mov     r0, #1
        ldr     r1, =done
        str     r0, [r1]
halt:   b       halt

@ log: 0 undefined count, 4 first LR, 8 second LR, 12 SPSR
undef:  stmfd   sp!, {r0-r3}
        ldr     r0, [r5]
        add     r1, r5, #4
        str     lr, [r1, r0, lsl #2]
        add     r0, r0, #1
        str     r0, [r5]
        mrs     r0, spsr
        str     r0, [r5, #12]
        ldmfd   sp!, {r0-r3}
        movs    pc, lr

@ 16 SWI number, 20 LR
swi:    ldr     r0, [lr, #-4]
        bic     r0, r0, #0xFF000000
        str     r0, [r5, #16]
        str     lr, [r5, #20]
        movs    pc, lr

@ 24 LR, 28 FSR, 32 FAR; returns past the aborting instruction (LR is it + 8)
dabt:   str     lr, [r5, #24]
        mrc     p15, 0, r0, c5, c0, 0
        str     r0, [r5, #28]
        mrc     p15, 0, r0, c6, c0, 0
        str     r0, [r5, #32]
        subs    pc, lr, #4

        .data
log:    .space  48
words:  .word   0x33221100, 0x77665544
done:   .word   0
