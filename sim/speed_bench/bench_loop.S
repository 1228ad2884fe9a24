@ Compute-heavy loop for the simulator benchmark: xorshift, table updates through loads and
@ stores, a multiply-accumulate and conditional execution. Runs both under qemu-arm (Linux
@ exit call) and on the simulator (the SWI ends the run there). Linked at SDRAM's base.
    .syntax unified
    .arm
    .equ ITERATIONS, 10000000

    .text
    .global _start
_start:
    ldr r0, =ITERATIONS
    mov r1, #1
    ldr r2, =table
    mov r3, #0
loop:
    eor r1, r1, r1, lsl #13
    eor r1, r1, r1, lsr #17
    eor r1, r1, r1, lsl #5
    and r4, r1, #0xFC
    ldr r5, [r2, r4]
    add r5, r5, r1
    str r5, [r2, r4]
    mla r3, r5, r1, r3
    tst r1, #1
    addne r3, r3, #7
    subs r0, r0, #1
    bne loop
    and r0, r3, #0xFF           @ exit status: the checksum's low byte
    mov r7, #1                  @ exit
    svc 0
    .ltorg

    .data
    .balign 4
table:
    .space 256
