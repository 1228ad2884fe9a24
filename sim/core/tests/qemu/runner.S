@ Case runner for the differential test under qemu-arm (Linux user mode).
@ Reads fixed-size cases from stdin; for each, copies its code into `slot` and its data into
@ `window`, loads R0-R14 and the flags, and runs the code, which ends with a branch to
@ `done`. There the registers, CPSR and the window go to stdout. Exits at end of input.
@ Record layouts (little-endian words) match qemu_diff_test.cpp.
    .syntax unified
    .arm

    .equ CODE_WORDS, 64
    .equ WINDOW_BYTES, 4096
    .equ IN_REGS, 0
    .equ IN_FLAGS, 60
    .equ IN_CODE, 64
    .equ IN_WINDOW, IN_CODE + CODE_WORDS * 4
    .equ IN_SIZE, IN_WINDOW + WINDOW_BYTES
    .equ OUT_CPSR, 60
    .equ OUT_WINDOW, 64
    .equ OUT_SIZE, OUT_WINDOW + WINDOW_BYTES

    .section .text.runner, "ax"
    .global _start
_start:
next_case:
    ldr r1, =case_in
    ldr r2, =IN_SIZE
read_more:
    mov r0, #0
    mov r7, #3                  @ read
    svc 0
    cmp r0, #0
    ble finish                  @ end of input (a partial case is dropped)
    add r1, r1, r0
    subs r2, r2, r0
    bne read_more

    ldr r0, =case_in + IN_CODE
    ldr r1, =slot
    mov r2, #CODE_WORDS
1:  ldr r3, [r0], #4
    str r3, [r1], #4
    subs r2, r2, #1
    bne 1b

    ldr r0, =case_in + IN_WINDOW
    ldr r1, =window
    mov r2, #WINDOW_BYTES / 4
2:  ldr r3, [r0], #4
    str r3, [r1], #4
    subs r2, r2, #1
    bne 2b

    ldr r0, =case_in + IN_FLAGS
    ldr r0, [r0]
    msr cpsr_f, r0
    ldr r0, =case_in
    ldmia r0, {r0-r14}
    b slot

finish:
    mov r0, #0
    mov r7, #1                  @ exit
    svc 0
    .ltorg

    .section .slot, "awx"
    .global slot, done
slot:
    .space CODE_WORDS * 4
done:
    str r0, saved_r0
    mrs r0, cpsr
    str r0, saved_cpsr
    ldr r0, =case_out + 4
    stmia r0, {r1-r14}
    ldr r0, =case_out
    ldr r1, saved_r0
    str r1, [r0]
    ldr r1, saved_cpsr
    str r1, [r0, #OUT_CPSR]

    ldr r0, =window
    ldr r1, =case_out + OUT_WINDOW
    mov r2, #WINDOW_BYTES / 4
3:  ldr r3, [r0], #4
    str r3, [r1], #4
    subs r2, r2, #1
    bne 3b

    ldr r1, =case_out
    ldr r2, =OUT_SIZE
write_more:
    mov r0, #1
    mov r7, #4                  @ write
    svc 0
    cmp r0, #0
    ble finish
    add r1, r1, r0
    subs r2, r2, r0
    bne write_more
    ldr pc, =next_case
saved_r0:
    .word 0
saved_cpsr:
    .word 0
    .ltorg

    .section .bss.window, "aw", %nobits
    .balign 4
    .global window
window:
    .space WINDOW_BYTES
case_in:
    .space IN_SIZE
case_out:
    .space OUT_SIZE
